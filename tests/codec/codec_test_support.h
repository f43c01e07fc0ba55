// Small fixtures shared by the codec tests: frames in heap buffers of exactly
// their own size, sentinel-filled buffers, and records at any alignment.
#ifndef ZV_TESTS_CODEC_TEST_SUPPORT_H
#define ZV_TESTS_CODEC_TEST_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "hi_voice.h"

namespace zv::test {

inline constexpr uint8_t kSentinel = 0xA5;
inline constexpr int16_t kSampleSentinel = 0x5A5A;

// The codec types these tests cover: G.711 and IMA ADPCM in all their forms.
inline constexpr int16_t kCoveredTypes[] = {1, 2, 3, 35, 65, 66, 67};
// Values that are no codec type at all.
inline constexpr int16_t kNotTypes[] = {0, -1, 8, 9, 34, 40, 64, 69, 97, 100, 32767, -32768};

inline int record_bytes_of(int16_t type) {
    switch (type) {
    case 3: case 35: case 67: return HI_VOICE_STATE_BYTES_ADPCM;
    default: return HI_VOICE_STATE_BYTES_G711;
    }
}

// Payload words an encoder writes for n samples.
inline unsigned encoded_words(int16_t type, int n) {
    switch (type) {
    case 3: return static_cast<unsigned>(n / 4 + 2);
    case 35: return static_cast<unsigned>((n - 1) / 4 + 2);
    case 67: return static_cast<unsigned>(n / 4);
    default: return static_cast<unsigned>(n / 2);
    }
}

inline std::size_t frame_size(unsigned w) { return 4 + 2 * std::size_t{w}; }

inline uint16_t word_at(const std::vector<uint8_t>& frame, unsigned j) {
    return static_cast<uint16_t>(frame[4 + 2 * j] | (frame[5 + 2 * j] << 8));
}

// A frame in a heap buffer of exactly 4 + 2w bytes (so a read past it is an
// AddressSanitizer report), with a seeded random payload.
inline std::vector<uint8_t> make_frame(unsigned w, uint16_t header_word = 0x0100, uint32_t seed = 1) {
    std::vector<uint8_t> frame(frame_size(w));
    frame[0] = static_cast<uint8_t>(header_word & 0xFF);
    frame[1] = static_cast<uint8_t>(header_word >> 8);
    frame[2] = static_cast<uint8_t>(w);
    frame[3] = 0;
    std::mt19937 rng(seed);
    for (std::size_t i = 4; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(rng());
    return frame;
}

inline std::vector<int16_t> random_samples(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> out(n);
    for (auto& s : out) s = static_cast<int16_t>(rng());
    return out;
}

// A state record inside a larger sentinel-filled block, at a chosen offset
// from an 8-byte boundary, so tests see every byte a call touches.
class RecordBuffer {
public:
    explicit RecordBuffer(std::size_t offset = 0) : offset_(offset) {
        std::fill(std::begin(storage_), std::end(storage_), kSentinel);
    }
    void* get() { return storage_ + offset_; }
    unsigned char* bytes() { return storage_ + offset_; }
    int16_t type() const {
        int16_t t;
        std::memcpy(&t, storage_ + offset_, sizeof t);
        return t;
    }
    // True when no byte from `from` on (relative to the record) was written.
    bool untouched_from(std::size_t from) const {
        for (std::size_t i = offset_ + from; i < sizeof storage_; ++i) {
            if (storage_[i] != kSentinel) return false;
        }
        return true;
    }
    std::vector<unsigned char> snapshot() const {
        return {std::begin(storage_), std::end(storage_)};
    }

private:
    alignas(8) unsigned char storage_[256];
    std::size_t offset_;
};

}  // namespace zv::test

#endif  // ZV_TESTS_CODEC_TEST_SUPPORT_H
