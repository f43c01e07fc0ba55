// wave_format.h - checks of the PCM formats the layer and its backends accept.
#pragma once

#include <cstdint>

#include "sound.h"

namespace zv::sound {

// PCM, 1 or 2 channels of 8 or 16 bits, a sane rate, and block align and byte
// rate that agree with them (cbSize is ignored, as it is for PCM).
inline bool pcm_format_valid(const WaveFormat& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels < 1 || f.nChannels > 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nSamplesPerSec < SNDBFREQUENCY_MIN || f.nSamplesPerSec > SNDBFREQUENCY_MAX) return false;
    const uint32_t align = uint32_t{f.nChannels} * f.wBitsPerSample / 8u;
    return f.nBlockAlign == align && f.nAvgBytesPerSec == f.nSamplesPerSec * align;
}

// The same sample layout: what a file must have to feed a buffer.
inline bool same_pcm_layout(const WaveFormat& a, const WaveFormat& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// Unsigned 8-bit PCM is silent at 0x80, signed 16-bit at 0.
inline uint8_t silence_byte(const WaveFormat& f) { return f.wBitsPerSample == 8 ? 0x80 : 0x00; }

}  // namespace zv::sound
