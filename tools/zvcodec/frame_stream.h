// Reading a .vf stream: voice frames back to back, each 4 + 2w bytes, w being
// byte 2 of the frame; or bare payloads (--raw), cut into frames of a fixed
// number of words, each given its header here.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "voice_forms.h"

namespace zv::tool {

constexpr size_t frame_header_bytes = 4;
constexpr size_t frame_length_byte = 2;
// Byte 2 can announce up to 255 words; the encoders write at most 240.
constexpr size_t max_read_frame_bytes = frame_header_bytes + 2 * 255;

inline size_t frame_bytes(std::span<const uint8_t> frame) { return frame_header_bytes + 2u * frame[frame_length_byte]; }

enum class ReadStatus { frame, end, truncated };

// How bare payloads are cut: full frames of `words` payload words; a shorter
// tail becomes the longest frame `accepts` takes, the rest is dropped. With
// `one_byte_per_sample` (G.711) nothing is dropped: a tail is filled up to
// the shortest frame `accepts` takes, and only its own bytes' samples count.
struct RawLayout {
    size_t words = 0;
    std::function<bool(size_t words)> accepts;
    bool one_byte_per_sample = false;
    // Where the payload ends (the data chunk of a WAV file); nullopt: at the end of the file.
    std::optional<unsigned long long> length;
};

class FrameReader {
public:
    // Throws Failure when the file cannot be opened.
    // "-" reads standard input. Frames (not raw) may follow a .vf header.
    explicit FrameReader(std::string path, std::optional<RawLayout> raw = std::nullopt);
    // Reads bare payloads from a file already opened and positioned (a WAV
    // file's data chunk); the reader closes it.
    FrameReader(std::FILE *file, std::string path, unsigned long long offset, RawLayout raw);
    ~FrameReader();
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // Reads the next frame. On truncated, frame() holds what was there.
    ReadStatus next();
    // Like next(), but a truncated frame throws Failure naming its offset.
    bool next_or_fail();

    std::span<const uint8_t> frame() const { return {buffer_.data(), length_}; }
    // How many of the current frame's samples are real (a filled G.711 tail), if not all.
    std::optional<size_t> real_samples() const { return real_samples_; }
    // The type and frame length a .vf header named, when the file has one.
    const std::optional<VoiceFileInfo> &file_info() const { return file_info_; }
    unsigned long long offset() const { return offset_; }  // of the current frame
    std::string truncation_message() const;
    double progress() const;
    const std::string &path() const { return path_; }
    // Raw input: bytes at the end that made no frame, and a note on them.
    unsigned long long dropped_bytes() const { return dropped_; }
    std::string dropped_message() const;

private:
    void open_checked();
    size_t read_bytes(uint8_t *to, size_t count);
    ReadStatus next_raw();

    std::string path_;
    std::FILE *file_ = nullptr;
    unsigned long long file_size_ = 0;
    unsigned long long offset_ = 0;
    unsigned long long next_offset_ = 0;
    size_t length_ = 0;
    size_t wanted_ = 0;
    std::array<uint8_t, max_read_frame_bytes> buffer_{};
    std::optional<RawLayout> raw_;
    unsigned long long dropped_ = 0;
    unsigned long long payload_left_ = ~0ull;
    std::optional<size_t> real_samples_;
    std::optional<VoiceFileInfo> file_info_;
    std::array<uint8_t, 4> lookahead_{};
    size_t lookahead_len_ = 0;
    size_t lookahead_pos_ = 0;
};

}  // namespace zv::tool
