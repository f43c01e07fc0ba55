#include "g711.h"

#include <array>

#include "codec_path.h"
#include "frame.h"
#include "hi_voice.h"

#if ZV_CODEC_X86
#include <immintrin.h>
// The 256-bit lane helpers pass vectors by value between functions that are
// all inlined into AVX2 code; no such value crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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
    if (x > 255) {
        x = static_cast<int16_t>(x >> 4);
        count = 4;
    }
    if (x > 63) {
        x = static_cast<int16_t>(x >> 2);
        count = static_cast<int16_t>(count + 2);
    }
    if (x > 31) {
        x = static_cast<int16_t>(x >> 1);
        count = static_cast<int16_t>(count + 1);
    }
    return count;  // x < 32, except x = 32 for an input of 4096 or more
}

constexpr int16_t alaw_expand(unsigned code) {
    const unsigned v = code ^ 0x55u;
    const unsigned e = (v >> 4) & 7u;
    const unsigned m = v & 0x0Fu;
    const int t = e == 0 ? static_cast<int>((m << 4) + 8) : static_cast<int>(((m << 4) + 0x108) << (e - 1));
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

inline uint8_t alaw_code(int16_t sample) {
    const auto v = static_cast<int16_t>(sample >> 3);     // the 13-bit value
    const auto negative = static_cast<int16_t>(v >> 15);  // 0 or -1
    const auto d = static_cast<int16_t>(v ^ negative);    // one's complement: 0..4095
    const auto mask = static_cast<int16_t>(0xD5 ^ (negative & 0x80));
    // d >= 32: code (s << 4) | ((d >> s) & 15) = (c << 4) + x, since x = 16 + mantissa and
    // s = c + 1. d < 32: s = 0, no shift, and x = d >> 1 is the mantissa itself.
    auto x = static_cast<int16_t>(d >> 1);
    const int16_t c = shift_below_32(x);
    return static_cast<uint8_t>(static_cast<int16_t>((c << 4) + x) ^ mask);
}

inline uint8_t ulaw_code(int16_t sample) {
    const auto v = static_cast<int16_t>(sample >> 2);     // the 14-bit value
    const auto negative = static_cast<int16_t>(v >> 15);  // 0 or -1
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
    return static_cast<uint8_t>(code ^ mask);
}

inline bool is_alaw(int16_t type) { return type == VOICE_TYPE_G711A || type == VOICE_TYPE_G711A_SWAP; }

// Types 65 and 66 exchange the two bytes of every payload word.
inline bool is_swapped(int16_t type) { return type == VOICE_TYPE_G711A_SWAP || type == VOICE_TYPE_G711U_SWAP; }

inline void expand(const std::array<int16_t, 256>& table, const G711CodeBlock* block, int n, int16_t* samples) {
    for (int i = 0; i < n; ++i) samples[i] = table[block->codes[i] & 0xFF];
}

}  // namespace

constinit const std::array<int16_t, 256> g711_alaw_expand_table = make_expand_table<alaw_expand>();
constinit const std::array<int16_t, 256> g711_ulaw_expand_table = make_expand_table<ulaw_expand>();

void g711_alaw_compress(const int16_t* samples, int n, G711CodeBlock* block) {
    for (int i = 0; i < n; ++i) block->codes[i] = alaw_code(samples[i]);
    block->flag = 1;
}

void g711_ulaw_compress(const int16_t* samples, int n, G711CodeBlock* block) {
    for (int i = 0; i < n; ++i) block->codes[i] = ulaw_code(samples[i]);
    block->flag = 1;
}

void g711_alaw_expand(const G711CodeBlock* block, int n, int16_t* samples) {
    expand(g711_alaw_expand_table, block, n, samples);
}

void g711_ulaw_expand(const G711CodeBlock* block, int n, int16_t* samples) {
    expand(g711_ulaw_expand_table, block, n, samples);
}

namespace {

// ---------------------------------------------------------------- plain path
//
// Codes go straight into the frame, byte by byte; samples straight out of the
// expansion table. `count` codes from payload byte `from` on.

// `from` and `count` are even: codes go in pairs, one payload word each. The
// loops are written so that compilers vectorise them on their own.
template <bool Alaw, bool Swapped>
void encode_plain(const int16_t* samples, uint8_t* payload, unsigned from, unsigned count) {
    if constexpr (!Swapped) {
        for (unsigned i = from; i < count; ++i) payload[i] = Alaw ? alaw_code(samples[i]) : ulaw_code(samples[i]);
    } else {
        uint8_t codes[max_samples];
        for (unsigned i = from; i < count; ++i) codes[i] = Alaw ? alaw_code(samples[i]) : ulaw_code(samples[i]);
        for (unsigned i = from; i < count; i += 2) {
            payload[i] = codes[i + 1];
            payload[i + 1] = codes[i];
        }
    }
}

template <bool Swapped>
void decode_plain(const std::array<int16_t, 256>& table, const uint8_t* payload, int16_t* samples, unsigned from,
                  unsigned count) {
    constexpr unsigned first = Swapped ? 1 : 0;
    for (unsigned i = from; i < count; i += 2) {
        samples[i] = table[payload[i + first]];
        samples[i + 1] = table[payload[i + 1 - first]];
    }
}

#if ZV_CODEC_X86
// ---------------------------------------------------------------- vector paths
//
// Both laws find the segment and mantissa from the exact conversion of the
// biased magnitude to float: the exponent field and the four mantissa bits
// after the leading one, read together as (bits >> 19), are the code less a
// constant. Expansion builds the float whose value is the decoder output
// plus a bias: (33 + 2m) * 2^(e + 2) has exponent e + 134 and mantissa field
// (2m + 1) << 18, that is high half ((e << 4 | m) << 3) + 17156.
//
// SSE2 and AVX2 share the code through this thin layer of lane operations.

struct V128 {
    using I = __m128i;
    static constexpr unsigned lanes16 = 8;
    static I load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, I v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static I set16(int16_t v) { return _mm_set1_epi16(v); }
    static I set32(int v) { return _mm_set1_epi32(v); }
    static I set8(char v) { return _mm_set1_epi8(v); }
    static I abs16(I v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
    static I blend_odd(I even, I odd) { return _mm_or_si128(even, _mm_and_si128(odd, _mm_set1_epi32(-65536))); }
    static I packs16(I a, I b) { return _mm_packs_epi16(a, b); }
    static I packus16(I a, I b) { return _mm_packus_epi16(a, b); }
    static I in_order(I v) { return v; }
    static I zero() { return _mm_setzero_si128(); }
    static I srai16(I v, int n) { return _mm_srai_epi16(v, n); }
    static I srli16(I v, int n) { return _mm_srli_epi16(v, n); }
    static I slli16(I v, int n) { return _mm_slli_epi16(v, n); }
    static I add16(I a, I b) { return _mm_add_epi16(a, b); }
    static I sub16(I a, I b) { return _mm_sub_epi16(a, b); }
    static I min16(I a, I b) { return _mm_min_epi16(a, b); }
    static I max16(I a, I b) { return _mm_max_epi16(a, b); }
    static I gt16(I a, I b) { return _mm_cmpgt_epi16(a, b); }
    static I and_(I a, I b) { return _mm_and_si128(a, b); }
    static I or_(I a, I b) { return _mm_or_si128(a, b); }
    static I xor_(I a, I b) { return _mm_xor_si128(a, b); }
    static I unpacklo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
    static I unpackhi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
    static I float_bits(I v) { return _mm_castps_si128(_mm_cvtepi32_ps(v)); }
    static I float_value(I bits) { return _mm_cvttps_epi32(_mm_castsi128_ps(bits)); }
    static I srli32(I v, int n) { return _mm_srli_epi32(v, n); }
    static I packs32(I a, I b) { return _mm_packs_epi32(a, b); }
    // Exchanges the two bytes of every 16-bit word.
    static I swap_bytes(I v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
    // lanes16 code bytes from p, in order, each sign-extended into a 16-bit lane.
    template <bool Swapped>
    static I load_codes(const uint8_t* p) {
        I v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        if (Swapped) v = swap_bytes(v);
        return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
    }
    // v, negated where s is negative (s is never 0 where v is not).
    static I with_sign(I v, I s) {
        const I negative = _mm_srai_epi16(s, 15);
        return _mm_sub_epi16(_mm_xor_si128(v, negative), negative);
    }
};

struct V256 {
    using I = __m256i;
    static constexpr unsigned lanes16 = 16;
    ZV_TARGET_AVX2 static I load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    ZV_TARGET_AVX2 static void store(void* p, I v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    ZV_TARGET_AVX2 static I set16(int16_t v) { return _mm256_set1_epi16(v); }
    ZV_TARGET_AVX2 static I set32(int v) { return _mm256_set1_epi32(v); }
    ZV_TARGET_AVX2 static I set8(char v) { return _mm256_set1_epi8(v); }
    ZV_TARGET_AVX2 static I abs16(I v) { return _mm256_abs_epi16(v); }
    ZV_TARGET_AVX2 static I blend_odd(I even, I odd) { return _mm256_blend_epi16(even, odd, 0xAA); }
    // Byte packs work within each 128-bit half; in_order puts the halves right.
    ZV_TARGET_AVX2 static I packs16(I a, I b) { return _mm256_packs_epi16(a, b); }
    ZV_TARGET_AVX2 static I packus16(I a, I b) { return _mm256_packus_epi16(a, b); }
    ZV_TARGET_AVX2 static I in_order(I v) { return _mm256_permute4x64_epi64(v, 0xD8); }
    ZV_TARGET_AVX2 static I zero() { return _mm256_setzero_si256(); }
    ZV_TARGET_AVX2 static I srai16(I v, int n) { return _mm256_srai_epi16(v, n); }
    ZV_TARGET_AVX2 static I srli16(I v, int n) { return _mm256_srli_epi16(v, n); }
    ZV_TARGET_AVX2 static I slli16(I v, int n) { return _mm256_slli_epi16(v, n); }
    ZV_TARGET_AVX2 static I add16(I a, I b) { return _mm256_add_epi16(a, b); }
    ZV_TARGET_AVX2 static I sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
    ZV_TARGET_AVX2 static I min16(I a, I b) { return _mm256_min_epi16(a, b); }
    ZV_TARGET_AVX2 static I max16(I a, I b) { return _mm256_max_epi16(a, b); }
    ZV_TARGET_AVX2 static I gt16(I a, I b) { return _mm256_cmpgt_epi16(a, b); }
    ZV_TARGET_AVX2 static I and_(I a, I b) { return _mm256_and_si256(a, b); }
    ZV_TARGET_AVX2 static I or_(I a, I b) { return _mm256_or_si256(a, b); }
    ZV_TARGET_AVX2 static I xor_(I a, I b) { return _mm256_xor_si256(a, b); }
    // Within each 128-bit half, like the pack below: the pair keeps lane order.
    ZV_TARGET_AVX2 static I unpacklo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
    ZV_TARGET_AVX2 static I unpackhi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
    ZV_TARGET_AVX2 static I float_bits(I v) { return _mm256_castps_si256(_mm256_cvtepi32_ps(v)); }
    ZV_TARGET_AVX2 static I float_value(I bits) { return _mm256_cvttps_epi32(_mm256_castsi256_ps(bits)); }
    ZV_TARGET_AVX2 static I srli32(I v, int n) { return _mm256_srli_epi32(v, n); }
    ZV_TARGET_AVX2 static I packs32(I a, I b) { return _mm256_packs_epi32(a, b); }
    ZV_TARGET_AVX2 static I swap_bytes(I v) {
        const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                               7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        return _mm256_shuffle_epi8(v, order);
    }
    template <bool Swapped>
    ZV_TARGET_AVX2 static I load_codes(const uint8_t* p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (Swapped) v = _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
        return _mm256_cvtepi8_epi16(v);
    }
    ZV_TARGET_AVX2 static I with_sign(I v, I s) { return _mm256_sign_epi16(v, s); }
};

// Every helper is forced inline, and carries its path's instruction set.
#define ZV_LANES_INLINE inline __attribute__((always_inline))

namespace lanes_sse2 {
#define ZV_LANES_ATTR
#include "g711_lanes.inc"
#undef ZV_LANES_ATTR
}  // namespace lanes_sse2

namespace lanes_avx2 {
#define ZV_LANES_ATTR ZV_TARGET_AVX2
#include "g711_lanes.inc"
#undef ZV_LANES_ATTR
}  // namespace lanes_avx2

template <bool Alaw, bool Swapped>
ZV_VECTOR_ENTRY void encode_sse2(const int16_t* samples, uint8_t* payload, unsigned count) {
    lanes_sse2::encode_lanes<V128, Alaw, Swapped>(samples, payload, count);
}

template <bool Alaw, bool Swapped>
ZV_VECTOR_ENTRY ZV_TARGET_AVX2 void encode_avx2(const int16_t* samples, uint8_t* payload, unsigned count) {
    lanes_avx2::encode_lanes<V256, Alaw, Swapped>(samples, payload, count);
}

template <bool Alaw, bool Swapped>
ZV_VECTOR_ENTRY void decode_sse2(const uint8_t* payload, int16_t* samples, unsigned count) {
    lanes_sse2::decode_lanes<V128, Alaw, Swapped>(payload, samples, count);
}

template <bool Alaw, bool Swapped>
ZV_VECTOR_ENTRY ZV_TARGET_AVX2 void decode_avx2(const uint8_t* payload, int16_t* samples, unsigned count) {
    lanes_avx2::decode_lanes<V256, Alaw, Swapped>(payload, samples, count);
}
#endif  // ZV_CODEC_X86

using EncodeFn = void (*)(const int16_t*, uint8_t*, unsigned);
using DecodeFn = void (*)(const uint8_t*, int16_t*, unsigned);

template <bool Alaw, bool Swapped>
void encode_plain_all(const int16_t* samples, uint8_t* payload, unsigned count) {
    encode_plain<Alaw, Swapped>(samples, payload, 0, count);
}

template <bool Alaw, bool Swapped>
void decode_plain_all(const uint8_t* payload, int16_t* samples, unsigned count) {
    decode_plain<Swapped>(Alaw ? g711_alaw_expand_table : g711_ulaw_expand_table, payload, samples, 0, count);
}

// Index: path * 4 + form, form = A-law (0, 1) or mu-law (2, 3), swapped odd.
// The AVX-512 path runs the AVX2 code.
#if ZV_CODEC_X86
#define ZV_G711_FORMS(stem) stem<true, false>, stem<true, true>, stem<false, false>, stem<false, true>
constexpr EncodeFn encoders[codec_path_count * 4] = {ZV_G711_FORMS(encode_plain_all), ZV_G711_FORMS(encode_sse2),
                                                     ZV_G711_FORMS(encode_avx2), ZV_G711_FORMS(encode_avx2)};
constexpr DecodeFn decoders[codec_path_count * 4] = {ZV_G711_FORMS(decode_plain_all), ZV_G711_FORMS(decode_sse2),
                                                     ZV_G711_FORMS(decode_avx2), ZV_G711_FORMS(decode_avx2)};
#else
#define ZV_G711_FORMS(stem) stem<true, false>, stem<true, true>, stem<false, false>, stem<false, true>
constexpr EncodeFn encoders[codec_path_count * 4] = {ZV_G711_FORMS(encode_plain_all), ZV_G711_FORMS(encode_plain_all),
                                                     ZV_G711_FORMS(encode_plain_all), ZV_G711_FORMS(encode_plain_all)};
constexpr DecodeFn decoders[codec_path_count * 4] = {ZV_G711_FORMS(decode_plain_all), ZV_G711_FORMS(decode_plain_all),
                                                     ZV_G711_FORMS(decode_plain_all), ZV_G711_FORMS(decode_plain_all)};
#endif
#undef ZV_G711_FORMS

inline unsigned form_of(int16_t type) { return (is_alaw(type) ? 0u : 2u) + (is_swapped(type) ? 1u : 0u); }

}  // namespace

void g711_encode_frame_on(CodecPath path, const int16_t* samples, uint8_t* frame, int n, int16_t type) {
    // Only the samples that are carried are coded: an odd last one changes nothing.
    const unsigned w = static_cast<unsigned>(n) / 2;
    write_frame_header(frame, w);
    encoders[static_cast<unsigned>(path) * 4 + form_of(type)](samples, frame + frame_payload_offset, 2 * w);
}

void g711_decode_frame_on(CodecPath path, const uint8_t* frame, int16_t* samples, int16_t type) {
    const unsigned w = frame_payload_words(frame);
    decoders[static_cast<unsigned>(path) * 4 + form_of(type)](frame + frame_payload_offset, samples, 2 * w);
}

void g711_encode_frame(const int16_t* samples, uint8_t* frame, int n, int16_t type) {
    g711_encode_frame_on(codec_path(), samples, frame, n, type);
}

void g711_decode_frame(const uint8_t* frame, int16_t* samples, int16_t type) {
    g711_decode_frame_on(codec_path(), frame, samples, type);
}

}  // namespace zv
