#include "g711.h"

#include <algorithm>
#include <array>
#include <bit>

#include "frame.h"
#include "hi_voice.h"

namespace zv {
namespace {

// norm(d): the leading bits after the sign bit of the 16-bit value d that
// equal the sign bit (15 for 0), and the four bits that follow d's leading
// one. Both come from one int-to-float conversion, exact for 16-bit values:
// the conversion is the normalising shift, and unlike a count-leading-zeros
// instruction it has a vector form on baseline x86-64, so the compress loops
// vectorise. The mantissa equals (d >> (10 - norm)) & 0x0F once d >= 16.
struct Normalised {
    int32_t norm;
    int32_t mantissa;
};

inline Normalised normalise(int32_t d) {  // 0 <= d <= 32767
    const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(d));
    const int32_t exponent = static_cast<int32_t>(bits >> 23) - 127;  // floor(log2 d); -127 for 0
    return {std::min(14 - exponent, 15), static_cast<int32_t>(bits >> 19) & 0x0F};
}

constexpr int16_t alaw_expand(unsigned code) {
    const unsigned v = code ^ 0x55u;
    const unsigned e = (v >> 4) & 7u;
    const unsigned m = v & 0x0Fu;
    const int t = e == 0 ? static_cast<int>((m << 4) + 8)
                         : static_cast<int>(((m << 4) + 0x108) << (e - 1));
    return static_cast<int16_t>((v & 0x80u) ? t : -t);
}

constexpr int16_t ulaw_expand(unsigned code) {
    const unsigned v = ~code & 0xFFu;
    const unsigned e = (v >> 4) & 7u;
    const int t = static_cast<int>((((v & 0x0Fu) << 3) + 0x84) << e);
    return static_cast<int16_t>((v & 0x80u) ? 0x84 - t : t - 0x84);
}

template <int16_t (*Expand)(unsigned)>
constexpr std::array<int16_t, 256> make_expand_table() {
    std::array<int16_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = Expand(c);
    return table;
}

static_assert(alaw_expand(0xD5) == 8 && alaw_expand(0x55) == -8);
static_assert(alaw_expand(0xAA) == 32256 && alaw_expand(0x2A) == -32256);
static_assert(ulaw_expand(0xFF) == 0 && ulaw_expand(0x7F) == 0);
static_assert(ulaw_expand(0x80) == 32124 && ulaw_expand(0x00) == -32124);

inline bool is_alaw(int16_t type) {
    return type == VOICE_TYPE_G711A || type == VOICE_TYPE_G711A_SWAP;
}

// Types 65 and 66 exchange the two bytes of every payload word.
inline bool is_swapped(int16_t type) {
    return type == VOICE_TYPE_G711A_SWAP || type == VOICE_TYPE_G711U_SWAP;
}

inline void expand(const std::array<int16_t, 256>& table, const G711CodeBlock* block, int n, int16_t* samples) {
    for (int i = 0; i < n; ++i) samples[i] = table[block->codes[i] & 0xFF];
}

}  // namespace

constinit const std::array<int16_t, 256> g711_alaw_expand_table = make_expand_table<alaw_expand>();
constinit const std::array<int16_t, 256> g711_ulaw_expand_table = make_expand_table<ulaw_expand>();

void g711_alaw_compress(const int16_t* samples, int n, G711CodeBlock* block) {
    uint16_t* codes = block->codes;
    for (int i = 0; i < n; ++i) {
        const int32_t v = samples[i] >> 3;          // the 13-bit value
        const int32_t negative = v >> 31;           // 0 or -1
        const int32_t d = v ^ negative;             // one's-complement magnitude, 0..4095
        const int32_t mask = 0xD5 ^ (negative & 0x80);
        const Normalised nd = normalise(d);
        const bool first_segment = d < 32;
        const int32_t s = first_segment ? 0 : 10 - nd.norm;
        const int32_t m = first_segment ? (d >> 1) & 0x0F : nd.mantissa;
        codes[i] = static_cast<uint16_t>(((s << 4) | m) ^ mask);
    }
    block->flag = 1;
}

void g711_ulaw_compress(const int16_t* samples, int n, G711CodeBlock* block) {
    uint16_t* codes = block->codes;
    for (int i = 0; i < n; ++i) {
        const int32_t v = samples[i] >> 2;          // the 14-bit value
        const int32_t negative = v >> 31;           // 0 or -1
        // Two's-complement magnitude for negative samples: peers expect -1..-4 to give 0x7E.
        const int32_t magnitude = (v ^ negative) - negative;
        const int32_t mask = 0xFF ^ (negative & 0x80);
        const int32_t d = std::min(magnitude, 8159) + 33;  // 33..8192
        const Normalised nd = normalise(d);
        const int32_t s = 10 - nd.norm;             // 1..9; 9 only for 8192, mantissa 0
        // For s = 9 the formula gives 0x80; the code there is 0x7F.
        const int32_t code = std::min(((s - 1) << 4) | nd.mantissa, 0x7F);
        codes[i] = static_cast<uint16_t>(code ^ mask);
    }
    block->flag = 1;
}

void g711_alaw_expand(const G711CodeBlock* block, int n, int16_t* samples) {
    expand(g711_alaw_expand_table, block, n, samples);
}

void g711_ulaw_expand(const G711CodeBlock* block, int n, int16_t* samples) {
    expand(g711_ulaw_expand_table, block, n, samples);
}

void g711_encode_frame(const int16_t* samples, uint8_t* frame, int n, int16_t type) {
    G711CodeBlock block;
    if (is_alaw(type)) {
        g711_alaw_compress(samples, n, &block);
    } else {
        g711_ulaw_compress(samples, n, &block);
    }
    const unsigned w = static_cast<unsigned>(n) / 2;
    write_frame_header(frame, w);

    uint8_t* payload = frame + kFramePayloadOffset;
    const uint16_t* codes = block.codes;
    if (is_swapped(type)) {
        for (unsigned j = 0; j < w; ++j) {
            payload[2 * j] = static_cast<uint8_t>(codes[2 * j + 1]);
            payload[2 * j + 1] = static_cast<uint8_t>(codes[2 * j]);
        }
    } else {
        for (unsigned i = 0; i < 2 * w; ++i) payload[i] = static_cast<uint8_t>(codes[i]);
    }
}

void g711_decode_frame(const uint8_t* frame, int16_t* samples, int16_t type) {
    const unsigned w = frame_payload_words(frame);
    const uint8_t* payload = frame + kFramePayloadOffset;
    G711CodeBlock block;
    block.flag = static_cast<uint16_t>(frame_type(frame));
    if (is_swapped(type)) {
        for (unsigned j = 0; j < w; ++j) {
            block.codes[2 * j] = payload[2 * j + 1];
            block.codes[2 * j + 1] = payload[2 * j];
        }
    } else {
        for (unsigned i = 0; i < 2 * w; ++i) block.codes[i] = payload[i];
    }
    const int n = static_cast<int>(2 * w);
    if (is_alaw(type)) {
        g711_alaw_expand(&block, n, samples);
    } else {
        g711_ulaw_expand(&block, n, samples);
    }
}

}  // namespace zv
