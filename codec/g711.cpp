#include "g711.h"

#include <array>

#include "frame.h"
#include "hi_voice.h"

namespace zv {
namespace {

// The segment of both laws is s = 10 - norm(d), norm(d) being the 16-bit
// normalisation count of the magnitude d: the number of right shifts that
// bring d into 16..31. Counted here as shifts of x = d >> 1 by a three-step
// binary search (4, 2, 1) that leaves x below 32 and returns the count c, so
// s = c + 1 and x = d >> s = 16 + mantissa. Everything stays in 16-bit lanes
// and free of branches, so the compress loops vectorise on baseline x86-64.
inline int16_t shift_below_32(int16_t& x) {  // 0 <= x <= 4096
    int16_t count = 0;
    if (x > 255) { x = static_cast<int16_t>(x >> 4); count = 4; }
    if (x > 63) { x = static_cast<int16_t>(x >> 2); count = static_cast<int16_t>(count + 2); }
    if (x > 31) { x = static_cast<int16_t>(x >> 1); count = static_cast<int16_t>(count + 1); }
    return count;  // x < 32, except x = 32 for an input of 4096 or more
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
        const auto v = static_cast<int16_t>(samples[i] >> 3);          // the 13-bit value
        const auto negative = static_cast<int16_t>(v >> 15);           // 0 or -1
        const auto d = static_cast<int16_t>(v ^ negative);             // one's complement: 0..4095
        const auto mask = static_cast<int16_t>(0xD5 ^ (negative & 0x80));
        // d >= 32: code (s << 4) | ((d >> s) & 15) = (c << 4) + x, since x = 16 + mantissa and
        // s = c + 1. d < 32: s = 0, no shift, and x = d >> 1 is the mantissa itself.
        auto x = static_cast<int16_t>(d >> 1);
        const int16_t c = shift_below_32(x);
        codes[i] = static_cast<uint16_t>(static_cast<int16_t>((c << 4) + x) ^ mask);
    }
    block->flag = 1;
}

void g711_ulaw_compress(const int16_t* samples, int n, G711CodeBlock* block) {
    uint16_t* codes = block->codes;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(samples[i] >> 2);          // the 14-bit value
        const auto negative = static_cast<int16_t>(v >> 15);           // 0 or -1
        // Two's-complement magnitude for negative samples: peers expect -1..-4 to give 0x7E.
        const auto magnitude = static_cast<int16_t>((v ^ negative) - negative);  // 0..8192
        const auto mask = static_cast<int16_t>(0xFF ^ (negative & 0x80));
        const auto d = static_cast<int16_t>((magnitude < 8159 ? magnitude : 8159) + 33);  // 33..8192
        // s = c + 1 for d < 8192: code ((s - 1) << 4) | mantissa = (c << 4) + x - 16. For
        // d = 8192 (s = 9) this gives 0x80, and the code there is 0x7F.
        auto x = static_cast<int16_t>(d >> 1);
        const int16_t c = shift_below_32(x);
        auto code = static_cast<int16_t>((c << 4) + x - 16);
        code = code < 0x7F ? code : int16_t{0x7F};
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
