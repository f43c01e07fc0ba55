#include "batch_lanes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec_path.h"
#include "g726_rates.h"

// The lanes hold one stream each in a 256- or 512-bit vector; they are built
// for 64-bit x86, whose vector paths have the registers to keep a state.
#if ZV_CODEC_X86 && defined(__x86_64__)
#define ZV_BATCH_LANES 1
#include <immintrin.h>
// The lane vectors stay within functions inlined into their path's code.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define ZV_BATCH_LANES 0
#endif

namespace zv {

#if ZV_BATCH_LANES
namespace {

// IMA ADPCM's step sizes, widened to 32 bits for the lookups, and padded to
// three whole 32-entry pieces (indexes stay within 0..88).
alignas(64) constexpr std::array<int32_t, 96> ima_step_sizes = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

namespace lanes_avx2 {
constexpr int lane_count = 8;
using I = int32_t __attribute__((vector_size(32)));
using U = uint32_t __attribute__((vector_size(32)));
using F = float __attribute__((vector_size(32)));
using H = int16_t __attribute__((vector_size(16)));
using H2 = int16_t __attribute__((vector_size(32)));
#define ZV_LANES_ATTR ZV_TARGET_AVX2

// v, negated where s is negative: one instruction where the shift and the
// two steps of a sign mask would take three (s | 1 is never 0, for which the
// instruction would give 0).
ZV_LANES_ATTR inline __attribute__((always_inline)) I with_sign_of(I v, I s) {
    return reinterpret_cast<I>(_mm256_sign_epi32(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(s | 1)));
}

// Entry `index` of a table of Size (at most 16) entries: one in-register
// permute per eight entries.
template <int Size>
ZV_LANES_ATTR inline __attribute__((always_inline)) I lookup(const int32_t* table, I index) {
    const __m256i i = reinterpret_cast<__m256i>(index);
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(table)), i);
    if constexpr (Size <= 8) {
        return reinterpret_cast<I>(lo);
    } else {
        const __m256i hi =
            _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(table + 8)), i);
        return reinterpret_cast<I>(_mm256_blendv_epi8(lo, hi, reinterpret_cast<__m256i>((index & 8) != 0)));
    }
}

// b where the sign bit of m is set, else a.
ZV_LANES_ATTR inline __attribute__((always_inline)) __m256i pick(__m256i a, __m256i b, __m256 m) {
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), m));
}

// IMA ADPCM's step sizes. The encoder's next step index waits for this
// one's step size: there twelve 8-entry pieces, each picked by a permute and
// the right one chosen by the index's upper bits, are quicker than a gather.
// The decoder's indexes do not wait for the sizes, and there the gather, with
// fewer instructions, is quicker.
ZV_LANES_ATTR inline __attribute__((always_inline)) I steps_on_chain(const int32_t* table, I index) {
    const __m256i i = reinterpret_cast<__m256i>(index);
    __m256i piece[12];
    for (int b = 0; b < 12; ++b)
        piece[b] = _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(table + 8 * b)), i);
    // Bit 3 of the index, then 4, 5 and 6, each moved to the sign bit that
    // the blend reads.
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(i, 28));
    const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(i, 27));
    const __m256 bit5 = _mm256_castsi256_ps(_mm256_slli_epi32(i, 26));
    const __m256 bit6 = _mm256_castsi256_ps(_mm256_slli_epi32(i, 25));
    __m256i p16[6], p32[3];
    for (int b = 0; b < 6; ++b) p16[b] = pick(piece[2 * b], piece[2 * b + 1], bit3);
    for (int b = 0; b < 3; ++b) p32[b] = pick(p16[2 * b], p16[2 * b + 1], bit4);
    const __m256i p64 = pick(p32[0], p32[1], bit5);
    return reinterpret_cast<I>(pick(p64, p32[2], bit6));
}

ZV_LANES_ATTR inline __attribute__((always_inline)) I steps(const int32_t* table, I index) {
    return reinterpret_cast<I>(_mm256_i32gather_epi32(table, reinterpret_cast<__m256i>(index), 4));
}

ZV_LANES_ATTR inline __attribute__((always_inline)) bool any_nonzero(I v) {
    const auto m = reinterpret_cast<__m256i>(v);
    return _mm256_testz_si256(m, m) == 0;
}

#include "batch_lanes.inc"
#undef ZV_LANES_ATTR
}  // namespace lanes_avx2

namespace lanes_avx512 {
constexpr int lane_count = 16;
using I = int32_t __attribute__((vector_size(64)));
using U = uint32_t __attribute__((vector_size(64)));
using F = float __attribute__((vector_size(64)));
using H = int16_t __attribute__((vector_size(32)));
using H2 = int16_t __attribute__((vector_size(64)));
#define ZV_LANES_ATTR ZV_TARGET_AVX512

// v, negated where s is negative, by the sign mask: a masked subtraction
// measured no quicker here.
ZV_LANES_ATTR inline __attribute__((always_inline)) I with_sign_of(I v, I s) {
    const I m = s >> 31;
    return (v ^ m) - m;
}

// The masked forms with every lane selected: the unmasked ones start from an
// undefined vector, which the compiler reports as maybe uninitialised.
template <int Size>
ZV_LANES_ATTR inline __attribute__((always_inline)) I lookup(const int32_t* table, I index) {
    return reinterpret_cast<I>(_mm512_mask_permutexvar_epi32(
        _mm512_setzero_si512(), 0xFFFF, reinterpret_cast<__m512i>(index), _mm512_load_si512(table)));
}

// IMA ADPCM's step sizes from three 32-entry table pieces, each picked by
// two-register permutes: quicker than a gather for the encoder, whose next
// step index waits for the size, and for the decoder alike.
ZV_LANES_ATTR inline __attribute__((always_inline)) I steps(const int32_t* table, I index) {
    const __m512i i = reinterpret_cast<__m512i>(index);
    const __m512i* t = reinterpret_cast<const __m512i*>(table);
    const __m512i low = _mm512_permutex2var_epi32(_mm512_load_si512(t), i, _mm512_load_si512(t + 1));
    const __m512i mid = _mm512_permutex2var_epi32(_mm512_load_si512(t + 2), i, _mm512_load_si512(t + 3));
    const __m512i high = _mm512_permutex2var_epi32(_mm512_load_si512(t + 4), i, _mm512_load_si512(t + 5));
    const __m512i lower = _mm512_mask_blend_epi32(_mm512_cmpge_epi32_mask(i, _mm512_set1_epi32(32)), low, mid);
    return reinterpret_cast<I>(_mm512_mask_blend_epi32(_mm512_cmpge_epi32_mask(i, _mm512_set1_epi32(64)), lower, high));
}

ZV_LANES_ATTR inline __attribute__((always_inline)) I steps_on_chain(const int32_t* table, I index) {
    return steps(table, index);
}

ZV_LANES_ATTR inline __attribute__((always_inline)) bool any_nonzero(I v) {
    const auto m = reinterpret_cast<__m512i>(v);
    return _mm512_test_epi32_mask(m, m) != 0;
}

#include "batch_lanes.inc"
#undef ZV_LANES_ATTR
}  // namespace lanes_avx512

}  // namespace

int batch_lanes(CodecPath path, CodecFamily family) {
    int lanes = 0;
    switch (path) {
    case CodecPath::avx512: lanes = lanes_avx512::lane_count; break;
    case CodecPath::avx2: lanes = lanes_avx2::lane_count; break;
    default: return 0;
    }
    static_assert(lanes_avx512::adpcm_sets == lanes_avx2::adpcm_sets);
    switch (family) {
    case CodecFamily::g711: return 0;  // coded as fast as its bytes move
    case CodecFamily::adpcm: return lanes * lanes_avx2::adpcm_sets;
    default: return lanes;
    }
}
static_assert(lanes_avx512::lane_count * lanes_avx512::adpcm_sets <= batch_max_group);

void g726_encode_lanes(CodecPath path, int bits, G726State* states, const int16_t* const samples[],
                       uint8_t* const payloads[], int n) {
    if (path == CodecPath::avx512) {
        lanes_avx512::g726_encode(bits, states, samples, payloads, n);
    } else {
        lanes_avx2::g726_encode(bits, states, samples, payloads, n);
    }
}

void g726_decode_lanes(CodecPath path, int bits, G726State* states, const uint8_t* const payloads[],
                       int16_t* const samples[], int count) {
    if (path == CodecPath::avx512) {
        lanes_avx512::g726_decode(bits, states, payloads, samples, count);
    } else {
        lanes_avx2::g726_decode(bits, states, payloads, samples, count);
    }
}

void adpcm_encode_lanes(CodecPath path, AdpcmState* states, const int16_t* const samples[], uint8_t* const codes[],
                        int n) {
    if (path == CodecPath::avx512) {
        lanes_avx512::adpcm_encode(states, samples, codes, n);
    } else {
        lanes_avx2::adpcm_encode(states, samples, codes, n);
    }
}

void adpcm_decode_lanes(CodecPath path, AdpcmState* states, const uint8_t* const codes[], int16_t* const samples[],
                        int n, bool low_nibble_first) {
    if (path == CodecPath::avx512) {
        lanes_avx512::adpcm_decode(states, codes, samples, n, low_nibble_first);
    } else {
        lanes_avx2::adpcm_decode(states, codes, samples, n, low_nibble_first);
    }
}

void g726w_encode_lanes(CodecPath path, G726WordState* states, const int16_t* const samples[],
                        uint8_t* const payloads[], int n) {
    if (path == CodecPath::avx512) {
        lanes_avx512::word_encode(states, samples, payloads, n);
    } else {
        lanes_avx2::word_encode(states, samples, payloads, n);
    }
}

void g726w_decode_lanes(CodecPath path, G726WordState* states, const uint8_t* const payloads[],
                        int16_t* const samples[], int words) {
    if (path == CodecPath::avx512) {
        lanes_avx512::word_decode(states, payloads, samples, words);
    } else {
        lanes_avx2::word_decode(states, payloads, samples, words);
    }
}

#else  // no lanes in this build: the batch calls code every entry singly

int batch_lanes(CodecPath, CodecFamily) { return 0; }

void g726_encode_lanes(CodecPath, int, G726State*, const int16_t* const[], uint8_t* const[], int) {}
void g726_decode_lanes(CodecPath, int, G726State*, const uint8_t* const[], int16_t* const[], int) {}
void adpcm_encode_lanes(CodecPath, AdpcmState*, const int16_t* const[], uint8_t* const[], int) {}
void adpcm_decode_lanes(CodecPath, AdpcmState*, const uint8_t* const[], int16_t* const[], int, bool) {}
void g726w_encode_lanes(CodecPath, G726WordState*, const int16_t* const[], uint8_t* const[], int) {}
void g726w_decode_lanes(CodecPath, G726WordState*, const uint8_t* const[], int16_t* const[], int) {}

#endif

}  // namespace zv
