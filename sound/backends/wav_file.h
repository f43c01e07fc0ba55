// wav_file.h - PCM WAV files for the real-time backend: read a whole clip,
// write a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sound.h"

namespace zv::sound {

// The canonical 44-byte header that WavWriter writes.
struct WavHeader {
    char riff_id[4];      // "RIFF"
    uint32_t riff_size;   // file size - 8
    char wave_id[4];      // "WAVE"
    char fmt_id[4];       // "fmt "
    uint32_t fmt_size;    // 16
    uint16_t format_tag;  // WAVE_FORMAT_PCM
    uint16_t channels;
    uint32_t sample_rate;
    uint32_t byte_rate;
    uint16_t block_align;
    uint16_t bits_per_sample;
    char data_id[4];  // "data"
    uint32_t data_size;
};
static_assert(sizeof(WavHeader) == 44);
static_assert(offsetof(WavHeader, riff_size) == 4);
static_assert(offsetof(WavHeader, fmt_size) == 16);
static_assert(offsetof(WavHeader, format_tag) == 20);
static_assert(offsetof(WavHeader, sample_rate) == 24);
static_assert(offsetof(WavHeader, block_align) == 32);
static_assert(offsetof(WavHeader, data_size) == 40);

struct WavClip {
    WaveFormat format{};
    std::vector<uint8_t> data;  // whole blocks only
};

// Reads a PCM WAV file (8 or 16 bits, 1 or 2 channels). Chunks other than
// "fmt " and "data" are skipped; a data chunk that claims more than the file
// holds is cut to what is there. False when the file cannot be read or is
// not such a file.
bool wav_read(const std::string& path, WavClip* out);

// Writes a PCM WAV file as data arrive. The header's sizes are brought up to
// date every `header_interval` bytes and at close, so that a file cut short
// by a crash still reads up to its last update.
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter() { close(); }

    bool open(const std::string& path, const WaveFormat& format);
    // Data past the 4 GiB that the header can count are dropped.
    bool write(const uint8_t* data, std::size_t bytes);
    bool close();
    bool is_open() const { return file_ != nullptr; }
    uint32_t data_bytes() const { return data_bytes_; }

private:
    bool update_header();

    std::FILE* file_ = nullptr;
    uint32_t data_bytes_ = 0;
    uint32_t since_update_ = 0;
    uint32_t header_interval_ = 0;
};

}  // namespace zv::sound
