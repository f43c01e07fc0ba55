// Small fixtures shared by the codec tests: what each type writes and resets,
// frames in heap buffers of exactly their own size, sentinel-filled buffers,
// records at any alignment, and a bit-by-bit reading of G.726 code streams.
#ifndef ZV_TESTS_CODEC_TEST_SUPPORT_H
#define ZV_TESTS_CODEC_TEST_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hi_voice.h"

namespace zv::test {

inline constexpr uint8_t byte_sentinel = 0xA5;
inline constexpr int16_t sample_sentinel = 0x5A5A;

// Every codec type of the interface.
inline constexpr int16_t covered_types[] = {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68};
// Values that are no codec type at all.
inline constexpr int16_t not_types[] = {0, -1, 8, 9, 34, 40, 64, 69, 97, 100, 32767, -32768};

// Bits per code of the G.726 types that pack codes into a bit stream (4 to 7
// and 36 to 39); 0 for every other type.
inline int g726_code_bits(int16_t type) {
    if (type >= 4 && type <= 7) return type - 2;
    if (type >= 36 && type <= 39) return type - 34;
    return 0;
}

inline bool g726_msb_first(int16_t type) { return type >= 36 && type <= 39; }

// The LSB-first type whose codes an MSB-first type carries (36 -> 4 ...).
inline int16_t g726_lsb_partner(int16_t type) { return g726_msb_first(type) ? static_cast<int16_t>(type - 32) : type; }

inline int record_bytes_of(int16_t type) {
    switch (type) {
    case 3:
    case 35:
    case 67: return HI_VOICE_STATE_BYTES_ADPCM;
    case 68: return HI_VOICE_STATE_BYTES_G726_WORD;
    default: return g726_code_bits(type) != 0 ? HI_VOICE_STATE_BYTES_G726 : HI_VOICE_STATE_BYTES_G711;
    }
}

// Payload words an encoder writes for n samples.
inline unsigned encoded_words(int16_t type, int n) {
    if (const int bits = g726_code_bits(type); bits != 0) return static_cast<unsigned>(n * bits / 16);
    switch (type) {
    case 3: return static_cast<unsigned>(n / 4 + 2);
    case 35: return static_cast<unsigned>((n - 1) / 4 + 2);
    case 67: return static_cast<unsigned>(n / 4);
    case 68: return static_cast<unsigned>(n / 8);
    default: return static_cast<unsigned>(n / 2);
    }
}

// What a reset leaves in bytes 2 .. record_bytes_of(type) - 1 of a record,
// written out field by field; bytes that hold no field (the padding behind the
// G.726 type field) are "any". G.711 records have no such bytes at all.
struct ResetImage {
    std::vector<uint8_t> bytes;  // index 0 is record byte 0
    std::vector<bool> defined;
};

inline ResetImage reset_image(int16_t type) {
    const auto size = static_cast<std::size_t>(record_bytes_of(type));
    ResetImage image{std::vector<uint8_t>(size, 0), std::vector<bool>(size, true)};
    image.defined[0] = image.defined[1] = false;  // the type field, checked on its own
    auto put = [&image](std::size_t offset, uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) image.bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    if (const int bits = g726_code_bits(type); bits != 0) {
        // Two bytes of padding, then 26 signed 32-bit fields from byte 4 on.
        image.defined[2] = image.defined[3] = false;
        put(4, 2, 4);                                                // sample_form: 16-bit linear
        put(8, static_cast<uint32_t>(bits), 4);                      // code_bits
        for (std::size_t k = 0; k < 6; ++k) put(56 + 4 * k, 32, 4);  // dq1..dq6: positive zero
        put(88, 32, 4);                                              // sr1
        put(92, 32, 4);                                              // sr2
        put(100, 34816, 4);                                          // yl
        put(104, 544, 4);                                            // yu
    } else if (type == 68) {
        // Signed 16-bit fields directly behind the type field, yl 32-bit at 48.
        put(2, 16, 2);                                               // sr1_half
        put(4, 16, 2);                                               // sr2_half
        for (std::size_t k = 0; k < 6; ++k) put(22 + 2 * k, 32, 2);  // dq6..dq1
        put(40, 544, 2);                                             // yu
        put(48, 34816, 4);                                           // yl
    }
    return image;
}

// Empty when bytes 2 .. record_bytes_of(type) - 1 of the record hold the reset
// values, else a list of the bytes that differ.
inline std::string reset_mismatch(const unsigned char* record, int16_t type) {
    const ResetImage image = reset_image(type);
    std::string out;
    for (std::size_t i = 0; i < image.bytes.size(); ++i) {
        if (image.defined[i] && record[i] != image.bytes[i]) {
            out += "byte " + std::to_string(i) + " is " + std::to_string(record[i]) + ", not " +
                   std::to_string(image.bytes[i]) + "; ";
        }
    }
    return out;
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

// Codes of a packed G.726 payload, read bit by bit: code k starts at bit
// k * bits of the stream; LSB-first puts stream bit i in byte i / 8 at weight
// 2^(i % 8) and each code's low bit first, MSB-first at weight 2^(7 - i % 8)
// and each code's top bit first. Leftover bits are ignored.
inline std::vector<int> unpack_codes(const uint8_t* bytes, std::size_t count, int bits, bool msb_first) {
    const auto width = static_cast<std::size_t>(bits);
    std::vector<int> codes(count * 8 / width, 0);
    for (std::size_t k = 0; k < codes.size(); ++k) {
        for (std::size_t j = 0; j < width; ++j) {
            const std::size_t i = k * width + j;
            const int bit = (bytes[i / 8] >> (msb_first ? 7 - i % 8 : i % 8)) & 1;
            codes[k] |= bit << (msb_first ? width - 1 - j : j);
        }
    }
    return codes;
}

inline std::vector<uint8_t> pack_codes(const std::vector<int>& codes, int bits, bool msb_first) {
    const auto width = static_cast<std::size_t>(bits);
    std::vector<uint8_t> out((codes.size() * width + 7) / 8, 0);
    for (std::size_t k = 0; k < codes.size(); ++k) {
        for (std::size_t j = 0; j < width; ++j) {
            const std::size_t i = k * width + j;
            const int bit = (codes[k] >> (msb_first ? width - 1 - j : j)) & 1;
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | bit << (msb_first ? 7 - i % 8 : i % 8));
        }
    }
    return out;
}

// A frame with its payload rewritten from one code order into the other; only
// whole-code payloads are rewritten, others come back as they were.
inline std::vector<uint8_t> with_code_order(const std::vector<uint8_t>& frame, int bits, bool to_msb_first) {
    const std::size_t payload = 2 * std::size_t{frame[2]};
    if ((8 * payload) % static_cast<std::size_t>(bits) != 0) return frame;
    const std::vector<int> codes = unpack_codes(frame.data() + 4, payload, bits, !to_msb_first);
    std::vector<uint8_t> out(frame.begin(), frame.begin() + 4);
    const std::vector<uint8_t> packed = pack_codes(codes, bits, to_msb_first);
    out.insert(out.end(), packed.begin(), packed.end());
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(4 + payload), frame.end());
    return out;
}

// A state record inside a larger sentinel-filled block, at a chosen offset
// from an 8-byte boundary, so tests see every byte a call touches.
class RecordBuffer {
public:
    explicit RecordBuffer(std::size_t offset = 0) : offset_(offset) {
        std::fill(std::begin(storage_), std::end(storage_), byte_sentinel);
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
            if (storage_[i] != byte_sentinel) return false;
        }
        return true;
    }
    std::vector<unsigned char> snapshot() const { return {std::begin(storage_), std::end(storage_)}; }

private:
    alignas(8) unsigned char storage_[256];
    std::size_t offset_;
};

}  // namespace zv::test

#endif  // ZV_TESTS_CODEC_TEST_SUPPORT_H
