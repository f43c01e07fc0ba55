// The library's encoder and decoder wrapped for streams of frames: records
// owned here, blocks of samples cut and padded, refusals explained.
#pragma once

#include <hi_voice.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv::tool {

// Throws Failure when this library refuses the type (a codec not built in).
void require_codec_type(int16_t type);
void require_selector(int16_t selector);
bool codec_type_available(int16_t type);

class FrameEncoder {
public:
    // block: the samples the frame was made of, without any filling silence.
    using Sink = std::function<void(std::span<const int16_t> block, std::span<const uint8_t> frame)>;

    FrameEncoder(int16_t type, int samples_per_frame, Sink sink);

    // Encodes every complete block of samples_per_frame samples.
    void push(std::span<const int16_t> samples);
    // Encodes what is left as a shorter frame; with `whole_block`, as a frame
    // of the full length, filled with silence (for files of fixed blocks).
    void finish(bool whole_block = false);

    unsigned long long frames() const { return frames_; }

private:
    void encode_block(std::span<const int16_t> block, size_t real);

    int16_t type_;
    size_t block_;
    Sink sink_;
    VoiceCodecState state_{};
    std::vector<int16_t> pending_;
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame_{};
    unsigned long long frames_ = 0;
};

class FrameDecoder {
public:
    explicit FrameDecoder(int16_t type);

    // 0 or the library's result code; on 0, samples() holds the frame's samples.
    int32_t decode(std::span<const uint8_t> frame);
    std::span<const int16_t> samples() const { return {samples_.data(), count_}; }

private:
    VoiceCodecState state_{};
    std::array<uint8_t, 4 + 2 * 255> frame_{};
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> samples_{};
    size_t count_ = 0;
};

// What n samples of a type come back as: decoded count, or the refusal.
struct DecodedSize {
    int32_t rc;
    int samples;
};
DecodedSize decoded_size(int16_t type, int n);

// How a G.726 type lays its codes into the payload; nullopt for other types.
struct CodeLayout {
    int bits;
    bool msb_first;
};
std::optional<CodeLayout> g726_layout(int16_t type);
// The G.726 type of a code width and order.
int16_t g726_type(int bits, bool msb_first);

// Payload words the encoder writes for n samples of a type.
size_t payload_words(int16_t type, int n);
// Whether a fresh decoder of the type takes a frame of this many words.
bool decoder_accepts(int16_t type, size_t words);

// A note for the user when frames of n samples do not decode to n samples.
std::optional<std::string> frame_size_warning(int16_t type, int n);

// "frame refused by the decoder: HI_ERR_... (0x...): why"
std::string describe_refusal(int32_t rc, std::span<const uint8_t> frame, int16_t type);

}  // namespace zv::tool
