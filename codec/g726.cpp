#include "g726.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "codec_path.h"
#include "g726_rates.h"

#if ZV_CODEC_X86
#include <immintrin.h>
#endif
// The histories' vectors stay within functions inlined into their path's code.
#pragma GCC diagnostic ignored "-Wpsabi"

// The per-sample helpers are forced inline: each takes the instruction set of
// the path function it ends up in, and a real call inside the sample loop
// would spill the history's registers around it.
#define ZV_G726_INLINE inline __attribute__((always_inline))

namespace zv {
namespace {

template <int Bits>
using Rate = G726Rate<Bits>;

constexpr int32_t float_zero = 32;  // exponent 0, mantissa 32, positive

constexpr int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// v, or -v when m is -1 (m is 0 or -1).
ZV_G726_INLINE int32_t negate_if(int32_t v, int32_t m) { return (v ^ m) - m; }

// Number of significant bits of x (0 for 0), for 0 <= x < 2^30.
constexpr int32_t bit_length(int32_t x) { return 31 - __builtin_clz(static_cast<uint32_t>(2 * x + 1)); }

// FLOAT A / FLOAT B for a 15-bit magnitude with its sign. A zero magnitude
// keeps its sign: the negative zero of an all-ones code steers FMULT's sign
// and the zero-coefficient update like any other negative DQ.
constexpr int32_t float_of(int32_t negative, int32_t mag) {
    const int32_t e = bit_length(mag);
    const int32_t m = ((mag << 6) >> e) | (static_cast<int32_t>(mag == 0) << 5);
    return (negative << 10) + (e << 6) + m;
}

// FLOAT B for a signed value, limited to +-32767 first: arbitrary codes into a
// decoder can drive SR past 16 bits.
ZV_G726_INLINE int32_t float_of_value(int32_t value) {
    const int32_t v = clamp(value, -32767, 32767);
    return float_of(static_cast<int32_t>(v < 0), v < 0 ? -v : v);
}

// Magnitude of a coefficient as FMULT takes it: 13 bits from the 16-bit
// two's complement value, including G.726's wrap of -32768..-32765 to
// 0. A zero coefficient can leak past 16 bits on degenerate streams (it
// settles at 32768, or up to +-65536 at 40 kbit/s); such a value keeps its
// own sign and enters with the largest 13-bit magnitude.
ZV_G726_INLINE int32_t coef_mag(int32_t a) {
    const int32_t neg = a >> 31;               // 0 or -1
    const int32_t t = ((a >> 2) ^ neg) - neg;  // |a >> 2|, 8192 at most within 16 bits
    return t > 8191 - neg ? 8191 : t & 8191;
}

// FMULT whole, with its 15-bit mask of the product magnitude. The product
// (WAnMANT << 7) shifted by WAnEXP - 26 either way is (WAnMANT << WAnEXP) >> 19.
ZV_G726_INLINE int32_t fmult(int32_t a, int32_t fl) {
    const int32_t amag = coef_mag(a);
    const int32_t aexp = bit_length(amag);
    const int32_t amant = ((amag << 6) >> aexp) | (static_cast<int32_t>(amag == 0) << 5);
    const int32_t wexp = ((fl >> 6) & 15) + aexp;
    const int32_t wmant = ((fl & 63) * amant + 48) >> 4;
    const int32_t wmag = static_cast<int32_t>((static_cast<uint64_t>(wmant) << wexp) >> 19) & 32767;
    const bool negative = (a < 0) != (((fl >> 10) & 1) != 0);
    return negative ? -wmag : wmag;
}

#if ZV_CODEC_X86
// Four FMULTs per vector. The coefficient's exponent and leading six bits come
// from its exact conversion to float; the final variable shift is a multiply
// by 2^(WAnEXP - 19), exact for the 8-bit WAnMANT, truncated like the shift.
ZV_G726_INLINE __m128i fmult4(__m128i a, __m128i fl) {
    const __m128i k8191 = _mm_set1_epi32(8191);
    const __m128i neg = _mm_srai_epi32(a, 31);
    const __m128i t = _mm_sub_epi32(_mm_xor_si128(_mm_srai_epi32(a, 2), neg), neg);
    const __m128i over = _mm_cmpgt_epi32(t, _mm_sub_epi32(k8191, neg));
    const __m128i amag = _mm_and_si128(_mm_or_si128(t, over), k8191);
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(amag));
    const __m128i aexp = _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126)),
                                       _mm_cmpgt_epi32(amag, _mm_setzero_si128()));
    const __m128i amant =
        _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(bits, 18), _mm_set1_epi32(31)), _mm_set1_epi32(32));
    const __m128i fexp = _mm_and_si128(_mm_srli_epi32(fl, 6), _mm_set1_epi32(15));
    const __m128i fmant = _mm_and_si128(fl, _mm_set1_epi32(63));
    // Both mantissas are below 64, so a 16-bit multiply gives the whole product.
    const __m128i wmant = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(fmant, amant), _mm_set1_epi32(48)), 4);
    const __m128i wexp = _mm_add_epi32(fexp, aexp);
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(wexp, _mm_set1_epi32(127 - 19)), 23));
    const __m128i wmag =
        _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(wmant), scale)), _mm_set1_epi32(32767));
    const __m128i sign = _mm_xor_si128(neg, _mm_srai_epi32(_mm_slli_epi32(fl, 21), 31));
    return _mm_sub_epi32(_mm_xor_si128(wmag, sign), sign);
}

// The same for eight products at once (AVX2).
ZV_TARGET_AVX2 ZV_G726_INLINE __m256i fmult8(__m256i a, __m256i fl) {
    const __m256i neg = _mm256_srai_epi32(a, 31);
    // |A >> 2| limited to 13 bits, G.726's wrap of -32768..-32765 to 0 apart:
    // two steps shorter than the sign-mask form, on the recurrence through B.
    const __m256i a4 = _mm256_srai_epi32(a, 2);
    const __m256i amag = _mm256_andnot_si256(_mm256_cmpeq_epi32(a4, _mm256_set1_epi32(-8192)),
                                             _mm256_min_epi32(_mm256_abs_epi32(a4), _mm256_set1_epi32(8191)));
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(amag));
    const __m256i aexp = _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(126)),
                                          _mm256_cmpgt_epi32(amag, _mm256_setzero_si256()));
    const __m256i amant =
        _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 18), _mm256_set1_epi32(31)), _mm256_set1_epi32(32));
    const __m256i fexp = _mm256_and_si256(_mm256_srli_epi32(fl, 6), _mm256_set1_epi32(15));
    const __m256i fmant = _mm256_and_si256(fl, _mm256_set1_epi32(63));
    const __m256i wmant =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(fmant, amant), _mm256_set1_epi32(48)), 4);
    const __m256i wexp = _mm256_add_epi32(fexp, aexp);
    const __m256 scale =
        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(wexp, _mm256_set1_epi32(127 - 19)), 23));
    const __m256i wmag = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(wmant), scale)),
                                          _mm256_set1_epi32(32767));
    const __m256i sign = _mm256_xor_si256(neg, _mm256_srai_epi32(_mm256_slli_epi32(fl, 21), 31));
    return _mm256_sub_epi32(_mm256_xor_si256(wmag, sign), sign);
}

ZV_G726_INLINE __m128i load_pair(const int32_t* first) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
}

// SEZI and SEI from the products of B1..B4 (lo) and of B5, B6, A1, A2 (hi).
ZV_G726_INLINE void sum_products(__m128i lo, __m128i hi, int32_t& sezi, int32_t& sei) {
    const __m128i z = _mm_add_epi32(lo, _mm_move_epi64(hi));
    const __m128i z2 = _mm_add_epi32(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i u = _mm_unpacklo_epi64(z2, _mm_srli_si128(hi, 8));
    const __m128i w = _mm_add_epi32(u, _mm_shuffle_epi32(u, _MM_SHUFFLE(2, 3, 0, 1)));
    sezi = _mm_cvtsi128_si32(w);
    sei = sezi + _mm_cvtsi128_si32(_mm_srli_si128(w, 8));
}

inline void predictor_sums(const G726State& s, int32_t& sezi, int32_t& sei) {
    const __m128i b14 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.b1));
    const __m128i b56a = _mm_unpacklo_epi64(load_pair(&s.b5), load_pair(&s.a1));
    const __m128i dq14 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.dq1));
    const __m128i dq56sr = _mm_unpacklo_epi64(load_pair(&s.dq5), load_pair(&s.sr1));
    sum_products(fmult4(b14, dq14), fmult4(b56a, dq56sr), sezi, sei);
}
#else
// ACCUM: the six zero-section products (SEZI) and all eight (SEI), summed in
// 32 bits, each FMULT computed on its own.
inline void predictor_sums(const G726State& s, int32_t& sezi, int32_t& sei) {
    sezi = fmult(s.b1, s.dq1) + fmult(s.b2, s.dq2) + fmult(s.b3, s.dq3) + fmult(s.b4, s.dq4) + fmult(s.b5, s.dq5) +
           fmult(s.b6, s.dq6);
    sei = sezi + fmult(s.a1, s.sr1) + fmult(s.a2, s.sr2);
}
#endif

// The vector loads take neighbouring fields as arrays.
static_assert(offsetof(G726State, b4) == offsetof(G726State, b1) + 12);
static_assert(offsetof(G726State, b6) == offsetof(G726State, b5) + 4);
static_assert(offsetof(G726State, a2) == offsetof(G726State, a1) + 4);
static_assert(offsetof(G726State, dq4) == offsetof(G726State, dq1) + 12);
static_assert(offsetof(G726State, dq6) == offsetof(G726State, dq5) + 4);
static_assert(offsetof(G726State, sr2) == offsetof(G726State, sr1) + 4);

// LOG of |d|, d limited to +-32767 (G.726's 16-bit range).
constexpr int32_t log_of(int32_t d) {
    const int32_t c = clamp(d, -32767, 32767);
    const int32_t m = c < 0 ? -c : c;
    const int32_t e = 31 - __builtin_clz(static_cast<uint32_t>(m | 1));
    return (e << 7) + (((m << 7) >> e) & 127);
}

// ANTILOG: DQ magnitude (15 bits) from DQL; a negative DQL is magnitude 0.
constexpr int32_t antilog(int32_t dql) {
    // DQL lies within -2048..1919, so a non-negative DQL shifts by 0..14; the
    // shift is kept in range for the negative ones, whose result is masked off.
    const int32_t mag = ((128 + (dql & 127)) << 7) >> ((14 - ((dql >> 7) & 15)) & 15);
    return mag & ~(dql >> 31);
}

// The quantizer's and inverse quantizer's tables. The scale factor Y lies in 544..5120 (LIMB and
// FILTE keep YU and YL there, and Y mixes the two), so Y >> 2 takes 1145
// values.
constexpr int32_t y4_min = 544 >> 2;
constexpr int32_t y4_count = (5120 >> 2) - y4_min + 1;

// LOG is non-decreasing in the magnitude, so DLN = LOG(|D|) - (Y >> 2) reaches
// a decision level exactly when |D| reaches the smallest magnitude whose LOG
// is level + (Y >> 2): the quantizer compares |D| with that threshold instead
// of taking the logarithm. Levels plus Y >> 2 lie in 12..1833; from 1920 on
// no 15-bit magnitude qualifies.
constexpr int log_limit = 15 << 7;
constexpr auto log_threshold = [] {
    std::array<uint16_t, log_limit> t{};
    int32_t m = 0;
    for (int l = 0; l < log_limit; ++l) {
        while (log_of(m) < l) ++m;
        t[static_cast<std::size_t>(l)] = static_cast<uint16_t>(m);
    }
    return t;
}();

// At 40 kbit/s the fifteen thresholds of each Y >> 2 lie side by side, less
// one, in 16-bit lanes (padded with 32767, which no magnitude exceeds), and
// two vector compares count the levels a magnitude reaches. At the lower
// rates the scalar compares are quicker: fewer of them, and off the vector
// unit's latency.
using Half8 = int16_t __attribute__((vector_size(16)));

template <int Bits>
struct ThresholdRows {
    static constexpr int width = 16;
    static constexpr auto table = [] {
        constexpr int levels = static_cast<int>(std::size(Rate<Bits>::level));
        std::array<int16_t, static_cast<std::size_t>(y4_count * width)> t{};
        for (int32_t y4 = 0; y4 < y4_count; ++y4) {
            for (int i = 0; i < width; ++i) {
                t[static_cast<std::size_t>(y4 * width + i)] =
                    i < levels ? static_cast<int16_t>(
                                     log_threshold[static_cast<std::size_t>(Rate<Bits>::level[i] + y4 + y4_min)] - 1)
                               : int16_t{32767};
            }
        }
        return t;
    }();
};

// Magnitude index for the magnitude m (0..32767) and Y >> 2.
template <int Bits>
ZV_G726_INLINE int32_t quantize_by_thresholds(int32_t m, int32_t y4) {
    if constexpr (Bits == 5) {
        using Rows = ThresholdRows<Bits>;
        const int16_t* row = Rows::table.data() + static_cast<std::size_t>((y4 - y4_min) * Rows::width);
        Half8 lo, hi;
        std::memcpy(&lo, row, sizeof lo);
        std::memcpy(&hi, row + 8, sizeof hi);
        const Half8 mv = Half8{} + static_cast<int16_t>(m);
        Half8 reached = (lo < mv) + (hi < mv);  // -1 in each lane whose level m reaches
        reached += __builtin_shufflevector(reached, reached, 4, 5, 6, 7, 0, 1, 2, 3);
        reached += __builtin_shufflevector(reached, reached, 2, 3, 0, 1, 6, 7, 4, 5);
        reached += __builtin_shufflevector(reached, reached, 1, 0, 3, 2, 5, 4, 7, 6);
        return -reached[0];
    } else {
        // The thresholds of this Y >> 2 at fixed offsets from one pointer, the
        // levels as constants: no address to work out per level. Levels plus
        // Y >> 2 stay inside the table.
        const uint16_t* thresholds = log_threshold.data() + y4;
        return [&]<std::size_t... L>(std::index_sequence<L...>) {
            return (static_cast<int32_t>(m >= thresholds[Rate<Bits>::level[L]]) + ...);
        }
        (std::make_index_sequence<std::size(Rate<Bits>::level)>{});
    }
}

#if ZV_CODEC_X86
// The same at 40 kbit/s for the AVX2 path: the levels m reaches are a prefix
// of the row (the thresholds rise along it, and the padding is never
// reached), so the length of the compare mask counts them, in fewer steps
// than adding the lanes up. Below 40 kbit/s the scalar compares stay: the
// trip through the vector unit and back would lengthen the recurrence.
template <int Bits>
ZV_G726_INLINE int32_t quantize_by_mask(int32_t m, int32_t y4) {
    if constexpr (Bits == 5) {
        using Rows = ThresholdRows<Bits>;
        const auto* row = reinterpret_cast<const __m128i*>(Rows::table.data() +
                                                           static_cast<std::size_t>((y4 - y4_min) * Rows::width));
        const __m128i mv = _mm_set1_epi16(static_cast<int16_t>(m));
        const __m128i reached =
            _mm_packs_epi16(_mm_cmpgt_epi16(mv, _mm_loadu_si128(row)), _mm_cmpgt_epi16(mv, _mm_loadu_si128(row + 1)));
        return bit_length(_mm_movemask_epi8(reached));
    } else {
        return quantize_by_thresholds<Bits>(m, y4);
    }
}
#endif

// The inverse quantizer's output for every Y >> 2 and magnitude index: the
// DQ magnitude (ANTILOG) in the low 16 bits and its FLOAT A form, sign apart,
// in the high 16 bits. Not at 40 kbit/s, where the table would outgrow the
// first-level cache.
template <int Bits>
struct DqTable {
    static constexpr int index_count = 1 << (Bits - 1);
    static constexpr auto table = [] {
        std::array<uint32_t, static_cast<std::size_t>(y4_count * index_count)> t{};
        for (int32_t y4 = 0; y4 < y4_count; ++y4) {
            for (int idx = 0; idx < index_count; ++idx) {
                const int32_t mag = antilog(Rate<Bits>::dqln[idx] + y4 + y4_min);
                t[static_cast<std::size_t>(y4 * index_count + idx)] =
                    static_cast<uint32_t>(mag) | (static_cast<uint32_t>(float_of(0, mag)) << 16);
            }
        }
        return t;
    }();
};

// Zero-coefficient update (UPB, XOR): leak, then +-128 by the agreement of
// the signs of DQ and the delayed DQn; no step when DQ's magnitude is 0.
template <int Leak>
ZV_G726_INLINE int32_t update_b(int32_t b, int32_t dqn, int32_t step_same) {
    return b - (b >> Leak) + negate_if(step_same, -((dqn >> 10) & 1));
}

// The scalar part of the state, held in locals across a block.
struct Scalars {
    int32_t a1, a2, ap, dml, dms, pk1, pk2, td, yl, yu;

    explicit Scalars(const G726State& s)
        : a1(s.a1), a2(s.a2), ap(s.ap), dml(s.dml), dms(s.dms), pk1(s.pk1), pk2(s.pk2), td(s.td), yl(s.yl), yu(s.yu) {}
    ZV_G726_INLINE void store(G726State& s) const {
        s.a1 = a1;
        s.a2 = a2;
        s.ap = ap;
        s.dml = dml;
        s.dms = dms;
        s.pk1 = pk1;
        s.pk2 = pk2;
        s.td = td;
        s.yl = yl;
        s.yu = yu;
    }
};

// The predictor's history one local per field, each FMULT computed on its
// own: the sample coders' form, which the block coders' lanes must agree with.
struct ScalarHistory {
    static constexpr bool mask_quantizer = false;
    int32_t b1, b2, b3, b4, b5, b6, dq1, dq2, dq3, dq4, dq5, dq6, sr1, sr2;

    ZV_G726_INLINE explicit ScalarHistory(const G726State& s)
        : b1(s.b1),
          b2(s.b2),
          b3(s.b3),
          b4(s.b4),
          b5(s.b5),
          b6(s.b6),
          dq1(s.dq1),
          dq2(s.dq2),
          dq3(s.dq3),
          dq4(s.dq4),
          dq5(s.dq5),
          dq6(s.dq6),
          sr1(s.sr1),
          sr2(s.sr2) {}
    ZV_G726_INLINE void store(G726State& s) const {
        s.b1 = b1;
        s.b2 = b2;
        s.b3 = b3;
        s.b4 = b4;
        s.b5 = b5;
        s.b6 = b6;
        s.dq1 = dq1;
        s.dq2 = dq2;
        s.dq3 = dq3;
        s.dq4 = dq4;
        s.dq5 = dq5;
        s.dq6 = dq6;
        s.sr1 = sr1;
        s.sr2 = sr2;
    }
    ZV_G726_INLINE void sums(int32_t a1, int32_t a2, int32_t& sezi, int32_t& sei) const {
        sezi = fmult(b1, dq1) + fmult(b2, dq2) + fmult(b3, dq3) + fmult(b4, dq4) + fmult(b5, dq5) + fmult(b6, dq6);
        sei = sezi + fmult(a1, sr1) + fmult(a2, sr2);
    }
    template <int Leak>
    ZV_G726_INLINE void update_zeros(int32_t step) {
        b1 = update_b<Leak>(b1, dq1, step);
        b2 = update_b<Leak>(b2, dq2, step);
        b3 = update_b<Leak>(b3, dq3, step);
        b4 = update_b<Leak>(b4, dq4, step);
        b5 = update_b<Leak>(b5, dq5, step);
        b6 = update_b<Leak>(b6, dq6, step);
    }
    ZV_G726_INLINE void clear_zeros() { b1 = b2 = b3 = b4 = b5 = b6 = 0; }
    ZV_G726_INLINE void push(int32_t dq_float, int32_t sr_float) {
        dq6 = dq5;
        dq5 = dq4;
        dq4 = dq3;
        dq3 = dq2;
        dq2 = dq1;
        dq1 = dq_float;
        sr2 = sr1;
        sr1 = sr_float;
    }
};

// The plain path's predictor in lanes of the compiler's generic vectors, which
// it lowers to whatever the target has (plain scalar code where it has
// nothing): B1..B4 against DQ1..DQ4, and B5, B6, A1, A2 against DQ5, DQ6,
// SR1, SR2, four FMULTs a vector.
using Lanes4 = int32_t __attribute__((vector_size(16)));
using ULanes4 = uint32_t __attribute__((vector_size(16)));
using FLanes4 = float __attribute__((vector_size(16)));

// FMULT in every lane, as fmult() computes it. The coefficient's exponent and
// leading six bits come from its exact conversion to float; the final
// variable shift is a multiply by 2^(WAnEXP - 19), exact for the 8-bit WAnMANT,
// truncated like the shift.
ZV_G726_INLINE Lanes4 fmult_lanes(Lanes4 a, Lanes4 fl) {
    const Lanes4 neg = a >> 31;
    const Lanes4 t = ((a >> 2) ^ neg) - neg;
    const Lanes4 amag = (t | (t > 8191 - neg)) & 8191;
    const ULanes4 bits = std::bit_cast<ULanes4>(__builtin_convertvector(amag, FLanes4));
    const Lanes4 aexp = (std::bit_cast<Lanes4>(bits >> 23) - 126) & (amag > 0);
    const Lanes4 amant = std::bit_cast<Lanes4>((bits >> 18) & 31) + 32;
    // Both mantissas are below 64: a 16-bit multiply gives the whole product.
    const Half8 p16 = std::bit_cast<Half8>(amant) * std::bit_cast<Half8>(fl & 63);
    const Lanes4 wmant = (std::bit_cast<Lanes4>(p16) + 48) >> 4;
    const FLanes4 scale = std::bit_cast<FLanes4>(((((fl >> 6) & 15) + aexp) + (127 - 19)) << 23);
    const Lanes4 wmag = __builtin_convertvector(__builtin_convertvector(wmant, FLanes4) * scale, Lanes4) & 32767;
    const Lanes4 sign = neg ^ ((fl << 21) >> 31);
    return (wmag ^ sign) - sign;
}

// B - (B >> leak) + (step, negated where the paired DQ is negative).
template <int Leak>
ZV_G726_INLINE Lanes4 update_lanes(Lanes4 b, Lanes4 fl, int32_t step) {
    const Lanes4 negative = (fl << 21) >> 31;
    return b - (b >> Leak) + ((step ^ negative) - negative);
}

struct PlainHistory {
    static constexpr bool mask_quantizer = false;
    Lanes4 b14, b56;      // B1..B4; B5, B6 (lanes 2 and 3 are 0)
    Lanes4 dq14, dq56sr;  // DQ1..DQ4; DQ5, DQ6, SR1, SR2

    ZV_G726_INLINE explicit PlainHistory(const G726State& s)
        : b14{s.b1, s.b2, s.b3, s.b4},
          b56{s.b5, s.b6, 0, 0},
          dq14{s.dq1, s.dq2, s.dq3, s.dq4},
          dq56sr{s.dq5, s.dq6, s.sr1, s.sr2} {}
    ZV_G726_INLINE void store(G726State& s) const {
        s.b1 = b14[0];
        s.b2 = b14[1];
        s.b3 = b14[2];
        s.b4 = b14[3];
        s.b5 = b56[0];
        s.b6 = b56[1];
        s.dq1 = dq14[0];
        s.dq2 = dq14[1];
        s.dq3 = dq14[2];
        s.dq4 = dq14[3];
        s.dq5 = dq56sr[0];
        s.dq6 = dq56sr[1];
        s.sr1 = dq56sr[2];
        s.sr2 = dq56sr[3];
    }
    ZV_G726_INLINE void sums(int32_t a1, int32_t a2, int32_t& sezi, int32_t& sei) const {
        Lanes4 coef = b56;
        coef[2] = a1;
        coef[3] = a2;
        const Lanes4 lo = fmult_lanes(b14, dq14);
        const Lanes4 hi = fmult_lanes(coef, dq56sr);
        const Lanes4 zero{};
        const Lanes4 z = lo + __builtin_shufflevector(hi, zero, 0, 1, 4, 4);
        const Lanes4 z2 = z + __builtin_shufflevector(z, z, 2, 3, 0, 1);
        sezi = z2[0] + z2[1];
        sei = sezi + hi[2] + hi[3];
    }
    template <int Leak>
    ZV_G726_INLINE void update_zeros(int32_t step) {
        constexpr Lanes4 kept = {-1, -1, 0, 0};
        b14 = update_lanes<Leak>(b14, dq14, step);
        b56 = update_lanes<Leak>(b56, dq56sr, step) & kept;
    }
    ZV_G726_INLINE void clear_zeros() { b14 = b56 = Lanes4{}; }
    ZV_G726_INLINE void push(int32_t dq_float, int32_t sr_float) {
        const Lanes4 in = {dq_float, sr_float, 0, 0};
        const Lanes4 moved = __builtin_shufflevector(dq14, dq56sr, 3, 4, 6, 6);  // DQ4, DQ5, SR1, SR1
        dq56sr = __builtin_shufflevector(moved, in, 0, 1, 5, 2);
        dq14 = __builtin_shufflevector(dq14, in, 4, 0, 1, 2);
    }
};

// One sample through G.726's blocks. Encode: `in` is the 16-bit
// sample and the code is returned. Decode: `in` is the code (already masked)
// and the output sample is returned.
// Forced inline, like the block coders below: each takes the instruction set
// of the path function it is instantiated in.
template <int Bits, bool Encode, class History>
ZV_G726_INLINE int32_t code_step(Scalars& s, History& h, int32_t in) {
    using R = Rate<Bits>;
    constexpr int32_t mask = (1 << Bits) - 1;

    // LIMA, MIX: the product is divided by 64 truncating towards zero.
    const int32_t al = s.ap >= 256 ? 64 : s.ap >> 2;
    const int32_t yl6 = s.yl >> 6;
    const int32_t prod = al * (s.yu - yl6);
    const int32_t y = yl6 + ((prod + ((prod >> 31) & 63)) >> 6);

    // FMULT, ACCUM in 32 bits: the sums are not wrapped.
    int32_t sezi, sei;
    h.sums(s.a1, s.a2, sezi, sei);
    const int32_t sez = sezi >> 1;
    const int32_t se = sei >> 1;

    // Signs travel as masks (0 or -1) so that speech, whose signs flip at
    // random, costs no mispredicted branches.
    // code, its sign bit DQS and its magnitude index.
    int32_t code, dqs, idx;
    if constexpr (Encode) {
        // SUBTA, LOG, SUBTB, QUAN. Above 16 kbit/s magnitude index 0 is always
        // the all-ones code, so the all-zero code never leaves the encoder.
        // The sign and the index go on from here, not taken back out of the
        // code: that would put two more steps on the loop's recurrence.
        const int32_t d = (in >> 2) - se;
        const int32_t c = clamp(d, -32767, 32767);
#if ZV_CODEC_X86
        if constexpr (History::mask_quantizer) {
            idx = quantize_by_mask<Bits>(c < 0 ? -c : c, y >> 2);
        } else {
            idx = quantize_by_thresholds<Bits>(c < 0 ? -c : c, y >> 2);
        }
#else
        idx = quantize_by_thresholds<Bits>(c < 0 ? -c : c, y >> 2);
#endif
        int32_t flip = d >> 31;
        if constexpr (Bits > 2) flip |= -static_cast<int32_t>(idx == 0);
        code = idx ^ (flip & mask);
        dqs = flip & 1;
    } else {
        code = in;
        dqs = (code >> (Bits - 1)) & 1;
        idx = code ^ (mask & -dqs);
    }

    // RECONST, ADDA, ANTILOG.
    int32_t dqmag, dq_float;
    if constexpr (Bits < 5) {
        const uint32_t entry =
            DqTable<Bits>::table[static_cast<std::size_t>(((y >> 2) - y4_min) * (1 << (Bits - 1)) + idx)];
        dqmag = static_cast<int32_t>(entry & 0xFFFF);
        dq_float = static_cast<int32_t>(entry >> 16) + (dqs << 10);
    } else {
        dqmag = antilog(R::dqln[idx] + (y >> 2));
        dq_float = float_of(dqs, dqmag);
    }
    const int32_t dq = negate_if(dqmag, -dqs);

    // ADDB, ADDC.
    const int32_t sr = se + dq;
    const int32_t dqsez = sez + dq;

    // TRANS, on the TD and YL of the previous sample.
    int32_t tr = 0;
    // TD is 1 only after a tone: the threshold is rarely needed.
    if (__builtin_expect(s.td != 0, 0)) {
        const int32_t ylint = s.yl >> 15;
        const int32_t thr = ylint > 9 ? (31 << 10) : ((32 + ((s.yl >> 10) & 31)) << ylint);
        tr = s.td & static_cast<int32_t>(dqmag > ((thr + (thr >> 1)) >> 1));
    }

    // UPA2, LIMC, UPA1, LIMD: only the signs of DQSEZ enter, taken from the
    // unwrapped sum (which a limit to +-32767 would leave as they are); a zero
    // DQSEZ gives no gradient terms.
    const int32_t pk0 = dqsez >> 31;
    const int32_t nonzero = -static_cast<int32_t>(dqsez != 0);
    const int32_t pks1 = pk0 ^ s.pk1;  // -1 when the signs differ
    const int32_t pks2 = pk0 ^ s.pk2;
    const int32_t fa1 = clamp(s.a1, -8191, 8191) * 4;
    const int32_t uga2 = ((negate_if(16384, pks2) + negate_if(fa1, ~pks1)) >> 7) & nonzero;
    const int32_t a2p = clamp(s.a2 - (s.a2 >> 7) + uga2, -12288, 12288);
    const int32_t uga1 = negate_if(192, pks1) & nonzero;
    const int32_t a1p = clamp(s.a1 - (s.a1 >> 8) + uga1, a2p - 15360, 15360 - a2p);

    // TONE.
    const int32_t tdp = static_cast<int32_t>(a2p < -11776);

    // UPB, TRIGB. The step is signed by DQ; a zero DQ magnitude gives none.
    constexpr int leak = Bits == 5 ? 9 : 8;
    // DQ's magnitude is 0 exactly for magnitude index 0 above 16 kbit/s (its
    // DQLN marks it; every other DQLN plus Y >> 2 is at least 0), and never
    // at 16 kbit/s: the index says so before the table is read.
    const int32_t nonzero_dq = Bits == 2 ? -1 : -static_cast<int32_t>(idx != 0);
    const int32_t step = negate_if(128, -dqs) & nonzero_dq;
    if (tr) {
        s.a1 = s.a2 = 0;
        h.clear_zeros();
    } else {
        s.a1 = a1p;
        s.a2 = a2p;
        h.template update_zeros<leak>(step);
    }

    // FLOAT A, FLOAT B and the delays.
    h.push(dq_float, float_of_value(sr));
    s.pk2 = s.pk1;
    s.pk1 = pk0;
    s.td = tr ? 0 : tdp;

    // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA.
    const int32_t fi = R::f[idx];
    s.dms += (fi * 512 - s.dms) >> 5;
    s.dml += (fi * 2048 - s.dml) >> 7;
    const int32_t diff = 4 * s.dms - s.dml;
    const int32_t ax = static_cast<int32_t>(y < 1536 || (diff < 0 ? -diff : diff) >= (s.dml >> 3) || tdp != 0);
    s.ap = tr ? 256 : s.ap + ((ax * 512 - s.ap) >> 4);

    // FUNCTW, FILTD, LIMB, FILTE.
    s.yu = clamp(y + ((R::w[idx] * 32 - y) >> 5), 544, 5120);
    s.yl += (s.yu * 64 - s.yl) >> 6;

    if constexpr (Encode) {
        return code;
    } else {
        return clamp(sr, -8192, 8191) * 4;
    }
}

// The rate's tables, chosen from the width; a width outside 2..5 (a record
// that was never reset) still selects a table and never reads past one.
inline int rate_of(const G726State* s) { return static_cast<int>((static_cast<uint32_t>(s->code_bits) - 2u) & 3u); }

// A record that was never reset, or was damaged, may hold anything. The
// fields whose arithmetic could overflow or shift out of range are limited to
// the ranges the coder keeps them in. Every value reachable from a reset lies
// inside, so no stream changes, and one step of the coder never leaves them:
// the block coders do this once on entry. The coefficients, the floating
// delays and TD need no limit; every value of theirs is safe where it enters.
ZV_G726_INLINE void limit_to_coder_ranges(G726State& s) {
    s.ap = clamp(s.ap, 0, 512);
    s.dms = clamp(s.dms, 0, 7 * 512);  // F(I) is at most 7
    s.dml = clamp(s.dml, 0, 7 * 2048);
    s.pk1 >>= 31;  // sign masks, 0 or -1
    s.pk2 >>= 31;
    s.yu = clamp(s.yu, 544, 5120);            // LIMB
    s.yl = clamp(s.yl, 544 * 64, 5120 * 64);  // FILTE follows 64 * YU
}

#if ZV_CODEC_X86
// The predictor's history held in registers across a block: B1..B4 with
// DQ1..DQ4, and B5, B6 with DQ5, DQ6, SR1, SR2, four lanes a vector, as the
// FMULTs take them. A1 and A2 stay in the state's scalars. The six zero
// coefficients are updated as one vector step.
struct VectorHistory {
    static constexpr bool mask_quantizer = false;
    __m128i b14, b56, dq14, dq56sr;

    ZV_G726_INLINE explicit VectorHistory(const G726State& s) {
        b14 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.b1));
        b56 = load_pair(&s.b5);
        dq14 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.dq1));
        dq56sr = _mm_unpacklo_epi64(load_pair(&s.dq5), load_pair(&s.sr1));
    }
    ZV_G726_INLINE void store(G726State& s) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&s.b1), b14);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&s.b5), b56);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&s.dq1), dq14);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&s.dq5), dq56sr);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&s.sr1), _mm_srli_si128(dq56sr, 8));
    }
    ZV_G726_INLINE void sums(int32_t a1, int32_t a2, int32_t& sezi, int32_t& sei) const {
        const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a1), _mm_cvtsi32_si128(a2));
        sum_products(fmult4(b14, dq14), fmult4(_mm_unpacklo_epi64(b56, a), dq56sr), sezi, sei);
    }
    // B - (B >> leak) + (step, negated where the paired DQ is negative).
    template <int Leak>
    ZV_G726_INLINE static __m128i update(__m128i b, __m128i dq, __m128i step) {
        const __m128i negative = _mm_srai_epi32(_mm_slli_epi32(dq, 21), 31);
        const __m128i signed_step = _mm_sub_epi32(_mm_xor_si128(step, negative), negative);
        return _mm_add_epi32(_mm_sub_epi32(b, _mm_srai_epi32(b, Leak)), signed_step);
    }
    template <int Leak>
    ZV_G726_INLINE void update_zeros(int32_t step) {
        const __m128i st = _mm_set1_epi32(step);
        b14 = update<Leak>(b14, dq14, st);
        b56 = update<Leak>(b56, dq56sr, st);  // lanes 2 and 3 are not kept
    }
    ZV_G726_INLINE void clear_zeros() {
        b14 = _mm_setzero_si128();
        b56 = _mm_setzero_si128();
    }
    ZV_G726_INLINE void push(int32_t dq_float, int32_t sr_float) {
        // (DQ4, DQ5) and (new SR, SR1) become lanes 0-1 and 2-3 of the second vector.
        const __m128i dq45 = _mm_unpacklo_epi32(_mm_srli_si128(dq14, 12), dq56sr);
        const __m128i sr = _mm_unpacklo_epi32(_mm_cvtsi32_si128(sr_float), _mm_srli_si128(dq56sr, 8));
        dq56sr = _mm_unpacklo_epi64(dq45, sr);
        dq14 = _mm_or_si128(_mm_slli_si128(dq14, 4), _mm_cvtsi32_si128(dq_float));
    }
};

// On AVX2 the whole predictor in one vector each: B1..B6 with A1, A2 (from
// the state's scalars) against DQ1..DQ6 with SR1, SR2, eight FMULTs at once.
struct Avx2History {
    static constexpr bool mask_quantizer = true;
    __m256i b;   // B1..B6; lanes 6 and 7 are not used
    __m256i dq;  // DQ1..DQ6; lanes 6 and 7 are not used
    int32_t sr1, sr2;

    ZV_TARGET_AVX2 explicit Avx2History(const G726State& s) {
        alignas(32) int32_t lanes[8] = {s.b1, s.b2, s.b3, s.b4, s.b5, s.b6, 0, 0};
        b = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        alignas(32) int32_t d[8] = {s.dq1, s.dq2, s.dq3, s.dq4, s.dq5, s.dq6, 0, 0};
        dq = _mm256_load_si256(reinterpret_cast<const __m256i*>(d));
        sr1 = s.sr1;
        sr2 = s.sr2;
    }
    ZV_TARGET_AVX2 void store(G726State& s) const {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), b);
        s.b1 = lanes[0];
        s.b2 = lanes[1];
        s.b3 = lanes[2];
        s.b4 = lanes[3];
        s.b5 = lanes[4];
        s.b6 = lanes[5];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), dq);
        s.dq1 = lanes[0];
        s.dq2 = lanes[1];
        s.dq3 = lanes[2];
        s.dq4 = lanes[3];
        s.dq5 = lanes[4];
        s.dq6 = lanes[5];
        s.sr1 = sr1;
        s.sr2 = sr2;
    }
    // The pole products stay scalar: in the vector they would put its
    // latency on the recurrence through SR.
    ZV_TARGET_AVX2 void sums(int32_t a1, int32_t a2, int32_t& sezi, int32_t& sei) const {
        // Lanes 6 and 7 of b are 0, and FMULT of a zero coefficient is 0.
        const __m256i p = fmult8(_mm256_blend_epi32(b, _mm256_setzero_si256(), 0xC0), dq);
        const __m128i z = _mm_add_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
        const __m128i z2 = _mm_add_epi32(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(1, 0, 3, 2)));
        sezi = _mm_cvtsi128_si32(_mm_add_epi32(z2, _mm_shuffle_epi32(z2, _MM_SHUFFLE(2, 3, 0, 1))));
        sei = sezi + fmult(a1, sr1) + fmult(a2, sr2);
    }
    template <int Leak>
    ZV_TARGET_AVX2 void update_zeros(int32_t step) {
        const __m256i st = _mm256_set1_epi32(step);
        const __m256i negative = _mm256_srai_epi32(_mm256_slli_epi32(dq, 21), 31);
        const __m256i signed_step = _mm256_sub_epi32(_mm256_xor_si256(st, negative), negative);
        b = _mm256_add_epi32(_mm256_sub_epi32(b, _mm256_srai_epi32(b, Leak)), signed_step);
    }
    ZV_TARGET_AVX2 void clear_zeros() { b = _mm256_setzero_si256(); }
    ZV_TARGET_AVX2 void push(int32_t dq_float, int32_t sr_float) {
        const __m256i moved = _mm256_permutevar8x32_epi32(dq, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 6, 7));
        dq = _mm256_blend_epi32(moved, _mm256_castsi128_si256(_mm_cvtsi32_si128(dq_float)), 0x01);
        sr2 = sr1;
        sr1 = sr_float;
    }
};
#endif

template <int Bits, class History>
ZV_G726_INLINE void encode_block_at(G726State* s, const int16_t* samples, uint8_t* payload, int n) {
    // A local copy: stores through the byte pointer could otherwise alias it.
    G726State st = *s;
    limit_to_coder_ranges(st);
    Scalars sc(st);
    History h(st);
    // Eight codes fill Bits whole bytes: the payload is written a group at a time.
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t group = 0;
        for (int j = 0; j < 8; ++j) {
            group |= static_cast<uint64_t>(code_step<Bits, true>(sc, h, samples[k + j])) << (Bits * j);
        }
        for (int j = 0; j < Bits; ++j) payload[j] = static_cast<uint8_t>(group >> (8 * j));
        payload += Bits;
    }
    uint32_t acc = 0;
    int nbits = 0;
    for (; k < n; ++k) {
        acc |= static_cast<uint32_t>(code_step<Bits, true>(sc, h, samples[k])) << nbits;
        nbits += Bits;
        if (nbits >= 8) {
            *payload++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            nbits -= 8;
        }
    }
    // The partial last byte is written whole, its bits above the last code 0.
    if (nbits > 0) *payload = static_cast<uint8_t>(acc);
    sc.store(st);
    h.store(st);
    *s = st;
}

template <int Bits, class History>
ZV_G726_INLINE void decode_block_at(G726State* s, const uint8_t* payload, int16_t* samples, int count) {
    constexpr uint32_t mask = (1u << Bits) - 1;
    G726State st = *s;
    limit_to_coder_ranges(st);
    Scalars sc(st);
    History h(st);
    // Eight codes fill Bits whole bytes: the payload is read a group at a time.
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        uint64_t group = 0;
        for (int j = 0; j < Bits; ++j) group |= static_cast<uint64_t>(payload[j]) << (8 * j);
        payload += Bits;
        for (int j = 0; j < 8; ++j) {
            samples[k + j] = static_cast<int16_t>(code_step<Bits, false>(sc, h, static_cast<int32_t>(group & mask)));
            group >>= Bits;
        }
    }
    // The codes of a last, partial group.
    uint32_t acc = 0;
    int nbits = 0;
    for (; k < count; ++k) {
        if (nbits < Bits) {
            acc |= static_cast<uint32_t>(*payload++) << nbits;
            nbits += 8;
        }
        samples[k] = static_cast<int16_t>(code_step<Bits, false>(sc, h, static_cast<int32_t>(acc & mask)));
        acc >>= Bits;
        nbits -= Bits;
    }
    sc.store(st);
    h.store(st);
    *s = st;
}

bool whole_codes(int code_bits, int16_t bytes) {
    return code_bits >= 2 && code_bits <= 5 && bytes >= 0 && (8 * bytes) % code_bits == 0;
}

}  // namespace

void g726_state_reset(G726State* s, int code_bits) {
    *s = G726State{};
    s->sample_form = 2;
    s->code_bits = code_bits;
    s->dq1 = s->dq2 = s->dq3 = s->dq4 = s->dq5 = s->dq6 = float_zero;
    s->sr1 = s->sr2 = float_zero;
    s->yl = 34816;
    s->yu = 544;
}

namespace {

// The sample coders: one step, the state in and out.
template <bool Encode>
int32_t step_sample(G726State* s, int32_t in) {
    limit_to_coder_ranges(*s);
    Scalars sc(*s);
    ScalarHistory h(*s);
    int32_t out;
    switch (rate_of(s)) {
    case 0: out = code_step<2, Encode>(sc, h, Encode ? in : in & 3); break;
    case 1: out = code_step<3, Encode>(sc, h, Encode ? in : in & 7); break;
    case 2: out = code_step<4, Encode>(sc, h, Encode ? in : in & 15); break;
    default: out = code_step<5, Encode>(sc, h, Encode ? in : in & 31); break;
    }
    sc.store(*s);
    h.store(*s);
    return out;
}

}  // namespace

void g726_limit_to_coder_ranges(G726State* s) { limit_to_coder_ranges(*s); }

int g726_encode_sample(G726State* s, int16_t sample) { return step_sample<true>(s, sample); }

int16_t g726_decode_sample(G726State* s, int code) { return static_cast<int16_t>(step_sample<false>(s, code)); }

namespace {

template <class History>
ZV_VECTOR_ENTRY __attribute__((noinline)) void encode_block_with(G726State* s, const int16_t* samples, uint8_t* payload,
                                                                 int n) {
    switch (rate_of(s)) {
    case 0: encode_block_at<2, History>(s, samples, payload, n); break;
    case 1: encode_block_at<3, History>(s, samples, payload, n); break;
    case 2: encode_block_at<4, History>(s, samples, payload, n); break;
    default: encode_block_at<5, History>(s, samples, payload, n); break;
    }
}

template <class History>
ZV_VECTOR_ENTRY __attribute__((noinline)) void decode_block_with(G726State* s, const uint8_t* payload, int16_t* samples,
                                                                 int count) {
    switch (rate_of(s)) {
    case 0: decode_block_at<2, History>(s, payload, samples, count); break;
    case 1: decode_block_at<3, History>(s, payload, samples, count); break;
    case 2: decode_block_at<4, History>(s, payload, samples, count); break;
    default: decode_block_at<5, History>(s, payload, samples, count); break;
    }
}

#if ZV_CODEC_X86
ZV_VECTOR_ENTRY ZV_TARGET_AVX2 __attribute__((flatten)) void encode_block_avx2(G726State* s, const int16_t* samples,
                                                                               uint8_t* payload, int n) {
    switch (rate_of(s)) {
    case 0: encode_block_at<2, Avx2History>(s, samples, payload, n); break;
    case 1: encode_block_at<3, Avx2History>(s, samples, payload, n); break;
    case 2: encode_block_at<4, Avx2History>(s, samples, payload, n); break;
    default: encode_block_at<5, Avx2History>(s, samples, payload, n); break;
    }
}

ZV_VECTOR_ENTRY ZV_TARGET_AVX2 __attribute__((flatten)) void decode_block_avx2(G726State* s, const uint8_t* payload,
                                                                               int16_t* samples, int count) {
    switch (rate_of(s)) {
    case 0: decode_block_at<2, Avx2History>(s, payload, samples, count); break;
    case 1: decode_block_at<3, Avx2History>(s, payload, samples, count); break;
    case 2: decode_block_at<4, Avx2History>(s, payload, samples, count); break;
    default: decode_block_at<5, Avx2History>(s, payload, samples, count); break;
    }
}
#endif

}  // namespace

void g726_encode_block_on(CodecPath path, G726State* s, const int16_t* samples, uint8_t* payload, int16_t n) {
    const int even = n & ~1;
    if (even <= 0) return;
    path = single_stream_path(path);
#if ZV_CODEC_X86
    if (path == CodecPath::avx2) {
        encode_block_avx2(s, samples, payload, even);
        return;
    }
    if (path == CodecPath::sse2) {
        encode_block_with<VectorHistory>(s, samples, payload, even);
        return;
    }
#endif
    (void)path;
    encode_block_with<PlainHistory>(s, samples, payload, even);
}

void g726_decode_block_on(CodecPath path, G726State* s, const uint8_t* payload, int16_t* samples, int16_t bytes) {
    if (bytes <= 0) return;
    const int count = 8 * bytes / (rate_of(s) + 2);
    path = single_stream_path(path);
#if ZV_CODEC_X86
    if (path == CodecPath::avx2) {
        decode_block_avx2(s, payload, samples, count);
        return;
    }
    if (path == CodecPath::sse2) {
        decode_block_with<VectorHistory>(s, payload, samples, count);
        return;
    }
#endif
    (void)path;
    decode_block_with<PlainHistory>(s, payload, samples, count);
}

void g726_encode_block(G726State* s, const int16_t* samples, uint8_t* payload, int16_t n) {
    g726_encode_block_on(codec_path(), s, samples, payload, n);
}

void g726_decode_block(G726State* s, const uint8_t* payload, int16_t* samples, int16_t bytes) {
    g726_decode_block_on(codec_path(), s, payload, samples, bytes);
}

// Both rewrites run a reader and a writer over the same bytes. The writer
// emits a byte only once the codes covering all of its bits have been read,
// and the reader has by then loaded that byte, so no second buffer is needed.
int g726_to_msb_first(uint8_t* payload, int code_bits, int16_t bytes) {
    if (!whole_codes(code_bits, bytes)) return -1;
    const uint32_t mask = (1u << code_bits) - 1;
    const int count = 8 * bytes / code_bits;
    const uint8_t* in = payload;
    uint32_t racc = 0, wacc = 0;
    int rbits = 0, wbits = 0;
    for (int k = 0; k < count; ++k) {
        if (rbits < code_bits) {
            racc |= static_cast<uint32_t>(*in++) << rbits;
            rbits += 8;
        }
        wacc = (wacc << code_bits) | (racc & mask);
        racc >>= code_bits;
        rbits -= code_bits;
        wbits += code_bits;
        if (wbits >= 8) {
            wbits -= 8;
            *payload++ = static_cast<uint8_t>(wacc >> wbits);
            wacc &= (1u << wbits) - 1;
        }
    }
    return 0;
}

int g726_to_lsb_first(uint8_t* payload, int code_bits, int16_t bytes) {
    if (!whole_codes(code_bits, bytes)) return -1;
    const uint32_t mask = (1u << code_bits) - 1;
    const int count = 8 * bytes / code_bits;
    const uint8_t* in = payload;
    uint32_t racc = 0, wacc = 0;
    int rbits = 0, wbits = 0;
    for (int k = 0; k < count; ++k) {
        if (rbits < code_bits) {
            racc = ((racc << 8) | *in++) & 0xFFFF;
            rbits += 8;
        }
        rbits -= code_bits;
        wacc |= ((racc >> rbits) & mask) << wbits;
        wbits += code_bits;
        if (wbits >= 8) {
            *payload++ = static_cast<uint8_t>(wacc);
            wacc >>= 8;
            wbits -= 8;
        }
    }
    return 0;
}

int32_t g726_fmult(int32_t coef, int32_t fl) { return fmult(coef, fl); }

void g726_predictor_sums(const G726State* s, int32_t* sezi, int32_t* sei) { predictor_sums(*s, *sezi, *sei); }

int32_t g726_to_float(int32_t value) { return float_of_value(value); }

int32_t g726_log(int32_t d) { return log_of(d); }

}  // namespace zv
