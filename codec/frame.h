// The voice frame: a 4-byte header followed by w little-endian 16-bit payload
// words, exactly 4 + 2w bytes, nothing after it. This is a wire format; every
// unit that builds or reads a frame goes through the definitions here.
//
// The codec layer (codec/): the HI_VOICE_ interface and the codecs behind it.
// It includes include/hi_voice.h and its own headers only, and its units meet
// only through interface.cpp. It promises pure functions over caller-owned
// bytes: no allocation, no globals that change, no platform calls, no logging.
#ifndef ZV_CODEC_FRAME_H
#define ZV_CODEC_FRAME_H

#include <cstddef>
#include <cstdint>

#include "hi_voice.h"

namespace zv {

struct FrameHeader {
    uint8_t header_word[2];  // little-endian; bits 8-9 hold the frame type
    uint8_t payload_words;   // w, the only length a reader looks at
    uint8_t length_high;     // high byte of the length word: written 0, never read
};
static_assert(sizeof(FrameHeader) == 4);
static_assert(offsetof(FrameHeader, header_word) == 0);
static_assert(offsetof(FrameHeader, payload_words) == 2);
static_assert(offsetof(FrameHeader, length_high) == 3);

inline constexpr std::size_t frame_header_bytes = sizeof(FrameHeader);
inline constexpr std::size_t frame_length_offset = offsetof(FrameHeader, payload_words);
inline constexpr std::size_t frame_payload_offset = frame_header_bytes;

// Encoders write exactly this header word: frame type 01, all other bits 0.
inline constexpr uint16_t frame_header_word = 0x0100;
inline constexpr unsigned frame_type_data = 1;

inline constexpr int max_samples = HI_VOICE_MAX_SAMPLES;  // per encode and per decode
inline constexpr unsigned max_encoded_words = 240;        // G.711 at 480 or 481 samples
inline constexpr std::size_t max_frame_bytes = HI_VOICE_MAX_FRAME_BYTES;
// Scratch frame of an encode: the header and 480 words, room for any codec's
// intermediate output before the 4 + 2w bytes are handed out.
inline constexpr std::size_t scratch_frame_bytes = 964;
static_assert(max_frame_bytes == frame_header_bytes + 2 * max_encoded_words);
static_assert(scratch_frame_bytes == frame_header_bytes + 2 * 480);

constexpr std::size_t frame_bytes(unsigned payload_words) {
    return frame_header_bytes + 2 * std::size_t{payload_words};
}

// The largest frame a decoder reads: byte 2 can say 255 words.
inline constexpr std::size_t max_read_frame_bytes = frame_bytes(255);

// The payload length comes from byte 2 alone; byte 3 is ignored.
inline unsigned frame_payload_words(const uint8_t* frame) { return frame[frame_length_offset]; }

// Bits 8-9 of the little-endian header word are bits 0-1 of byte 1.
inline unsigned frame_type(const uint8_t* frame) {
    const unsigned header_word = frame[0] | (unsigned{frame[1]} << 8);
    return (header_word >> 8) & 3u;
}

inline void write_frame_header(uint8_t* frame, unsigned payload_words) {
    frame[0] = static_cast<uint8_t>(frame_header_word & 0xFF);
    frame[1] = static_cast<uint8_t>(frame_header_word >> 8);
    frame[frame_length_offset] = static_cast<uint8_t>(payload_words);
    frame[frame_length_offset + 1] = 0;
}

inline uint16_t read_payload_word(const uint8_t* frame, unsigned j) {
    const uint8_t* p = frame + frame_payload_offset + 2 * std::size_t{j};
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void write_payload_word(uint8_t* frame, unsigned j, uint16_t word) {
    uint8_t* p = frame + frame_payload_offset + 2 * std::size_t{j};
    p[0] = static_cast<uint8_t>(word & 0xFF);
    p[1] = static_cast<uint8_t>(word >> 8);
}

// How many samples a frame of w payload words decodes to, and whether a
// decoder takes it: n = numerator * w / denominator + offset (truncating),
// accepted when w >= 1, 0 <= n <= 481 and, for the block codecs, n is a whole
// number of 80-sample blocks.
struct DecodeLengthRule {
    int numerator;
    int denominator;
    int offset;
    bool whole_blocks;
};

inline constexpr int decode_block_samples = 80;

constexpr int decode_sample_count(const DecodeLengthRule& rule, unsigned payload_words) {
    return rule.numerator * static_cast<int>(payload_words) / rule.denominator + rule.offset;
}

constexpr bool decode_length_accepted(const DecodeLengthRule& rule, unsigned payload_words) {
    if (payload_words == 0) return false;
    const int n = decode_sample_count(rule, payload_words);
    if (n < 0 || n > max_samples) return false;
    return !rule.whole_blocks || n % decode_block_samples == 0;
}

}  // namespace zv

#endif  // ZV_CODEC_FRAME_H
