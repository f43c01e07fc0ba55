// WAV files of coded voice (G.711, IMA ADPCM, G.726): the header written
// before the payload and finished after it, and read back.
#pragma once

#include "voice_forms.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zv::tool {

// RIFF, fmt (with the extra bytes of its tag), fact and the data chunk's
// head, for 8000 Hz mono. Lengths of all ones stand for "open", as a
// stream's writer leaves them.
std::vector<uint8_t> wav_codec_header(const WavCodec &codec, uint32_t data_bytes, uint32_t samples);
inline constexpr uint32_t wav_open_length = 0xFFFFFFFFu;

// A codec WAV as read: the fmt fields and where the data chunk lies.
struct WavInput {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    unsigned long long data_offset = 0;
    unsigned long long data_bytes = 0;  // to the end of the file when the length is open
};

// Reads the chunks up to the data chunk's head, leaving `file` there.
// Throws Failure naming the path when the bytes are no WAV file.
WavInput read_wav_codec_header(std::FILE *file, const std::string &path);

// "mu-law (format tag 7)"
std::string wav_tag_name(uint16_t tag);

}  // namespace zv::tool
