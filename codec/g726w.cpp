// Word-packed 16 kbit/s ADPCM coder.
//
// The stream is defined by its 16-bit wraps: each wrap below sits exactly
// where the stream needs it and nowhere else. Everything else is computed
// exactly; for every state the coder itself can reach, every intermediate
// fits 32 bits. The records are caller-owned bytes, though, so the
// few spots that a corrupted record could push past 32 bits (the prediction
// sums, the locked scale factor, the inverse quantizer's shift) are written to
// stay defined for any field values without changing any reachable result.
#include "g726w.h"

#include <array>
#include <bit>
#include <cstddef>

#include "codec_path.h"

#if ZV_CODEC_X86
#include <emmintrin.h>
#endif

namespace zv {
namespace {

constexpr int32_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Two's-complement 32-bit addition; equal to the exact sum whenever it fits.
constexpr int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr int32_t decision_level = 261;

// The six zero coefficients and the six DQ values they pair with, one per
// lane (lanes 6 and 7 of the coefficients stay 0). Eight 16-bit lanes make the
// zero section a single multiply-add and its update a handful of lane
// operations, which GCC and Clang emit on any target; lane arithmetic is done
// unsigned, where the 16-bit wrap is defined.
using Lanes = int16_t __attribute__((vector_size(16)));
using ULanes = uint16_t __attribute__((vector_size(16)));

constexpr Lanes zero_lanes = {-1, -1, -1, -1, -1, -1, 0, 0};

// The state unpacked into full-width locals, so a block runs in registers.
// Every 16-bit field holds its wrapped value.
struct Work {
    int32_t sr1, sr2, a1, a2;
    Lanes b;   // b1 .. b6
    Lanes dq;  // dq1 .. dq6, newest first
    int32_t dms, dml, ap, yu, td, dqsez1, dqsez2;
    int32_t yl;
};

Work load(const G726WordState* s) {
    Work w{};
    w.sr1 = s->sr1_half;
    w.sr2 = s->sr2_half;
    w.a1 = s->a1;
    w.a2 = s->a2;
    w.b = Lanes{s->b1, s->b2, s->b3, s->b4, s->b5, s->b6, 0, 0};
    w.dq = Lanes{s->dq1, s->dq2, s->dq3, s->dq4, s->dq5, s->dq6, 0, 0};
    w.dms = s->dms;
    w.dml = s->dml;
    w.ap = s->ap;
    w.yu = s->yu;
    w.td = s->td;
    w.dqsez1 = s->dqsez1;
    w.dqsez2 = s->dqsez2;
    w.yl = s->yl;
    return w;
}

void store(const Work& w, G726WordState* s) {
    auto h = [](int32_t v) { return static_cast<int16_t>(v); };  // values are already wrapped
    s->sr1_half = h(w.sr1);
    s->sr2_half = h(w.sr2);
    s->a1 = h(w.a1);
    s->a2 = h(w.a2);
    s->b1 = w.b[0];
    s->b2 = w.b[1];
    s->b3 = w.b[2];
    s->b4 = w.b[3];
    s->b5 = w.b[4];
    s->b6 = w.b[5];
    s->dq1 = w.dq[0];
    s->dq2 = w.dq[1];
    s->dq3 = w.dq[2];
    s->dq4 = w.dq[3];
    s->dq5 = w.dq[4];
    s->dq6 = w.dq[5];
    s->dms = h(w.dms);
    s->dml = h(w.dml);
    s->ap = h(w.ap);
    s->yu = h(w.yu);
    s->td = h(w.td);
    s->dqsez1 = h(w.dqsez1);
    s->dqsez2 = h(w.dqsez2);
    s->yl = w.yl;
}

// The zero section's eight products summed, wrapping at 32 bits.
inline int32_t dot(Lanes b, Lanes dq) {
#if ZV_CODEC_X86
    __m128i p = _mm_madd_epi16(reinterpret_cast<__m128i>(b), reinterpret_cast<__m128i>(dq));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0x4E));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0xB1));
    return _mm_cvtsi128_si32(p);
#else
    uint32_t z = 0;
    for (int i = 0; i < 8; ++i) z += static_cast<uint32_t>(int32_t{b[i]} * int32_t{dq[i]});
    return static_cast<int32_t>(z);
#endif
}

struct Prediction {
    int32_t z;  // zero section, 2^13 times its estimate
    int32_t g;  // zeros and poles, 2^13 times the signal estimate
};

// The prediction sums. Each product of two 16-bit values fits. For any state
// the coder reaches the sums are exact: the coefficients' limits (zeros
// +-16384, poles 27648 and 12288) against DQ's 7584 and the 16-bit SR history
// bound them by about 2.06e9. For other states they wrap.
inline Prediction predict(const Work& w) {
    const int32_t zs = dot(w.b, w.dq);
    int32_t g = add32(zs, w.a1 * w.sr1);
    g = add32(g, w.a2 * w.sr2);
    return {zs, g};
}

// The six zero coefficients' update: leak, then `step` when the paired DQ
// is not negative and -`step` when it is; keep is 0 (reset) or -1.
inline Lanes update_zeros(Lanes b, Lanes paired_dq, int32_t step, int32_t keep) {
    const Lanes m = paired_dq >> 15;  // -1 where the paired DQ is negative
    const ULanes signed_step = (ULanes)(static_cast<int16_t>(step) ^ m) - (ULanes)m;
    const ULanes next = (ULanes)b - (ULanes)(b >> 8) + signed_step;
    return (Lanes)next & (zero_lanes & static_cast<int16_t>(keep));
}

// The DQ history moves up one lane and the newest DQ enters as dq1.
inline Lanes shift_in(Lanes dq, int32_t newest) {
    const Lanes zero = {};
    Lanes out = __builtin_shufflevector(zero, dq, 0, 8, 9, 10, 11, 12, 13, 14);
    out[0] = static_cast<int16_t>(newest);
    return out;
}

// The scale factor, mixed between the unlocked and the locked one.
inline int32_t scale_factor(const Work& w) {
    const int32_t al = w.ap >= 256 ? 64 : (w.ap >> 2);
    return add32(al * wrap16(w.yu - (w.yl >> 6)), w.yl) >> 6;
}

// The codes' signs and magnitudes are data, so the selects on them below are
// written as mask arithmetic: a mispredicted branch costs more than the sample.
constexpr int32_t sign_mask(int32_t v) { return v >> 31; }  // -1 when negative, else 0
constexpr int32_t negate_if(int32_t v, int32_t mask) { return (v ^ mask) - mask; }
constexpr int32_t pick(int32_t mask, int32_t if_set, int32_t if_clear) {
    return if_clear ^ ((if_set ^ if_clear) & mask);
}

// A code split into its sign (1: negative) and its step (1: large).
struct Code {
    int32_t negative;
    int32_t large;
    int value() const { return large ^ (negative * 3); }  // 0, 1, 2, 3
};

constexpr Code split(int code) { return {(code >> 1) & 1, (code ^ (code >> 1)) & 1}; }

// The difference d, as its 16-bit form's sign and 15-bit magnitude.
struct Difference {
    int32_t negative;
    int32_t m;
};

inline Difference difference(int32_t x, int32_t g) {
    // (x * 8192 - g) >> 13 is x - ceil(g / 8192); this form cannot overflow.
    const int32_t d = x - (g >> 13) - ((g & 8191) != 0 ? 1 : 0);
    const int32_t negative = (d >> 15) & 1;
    return {negative, negate_if(d, -negative) & 0x7FFF};  // 32768 falls to 0, as it should
}

// Log with 7 fraction bits; m = 0 (and 32768) gives -128.
constexpr int32_t log_of(int32_t m) {
    const int32_t e = std::bit_width(static_cast<uint32_t>(m | 1)) - 1;
    return m != 0 ? (e << 7) + (((m << 7) >> e) & 127) : -128;
}

// The log is non-decreasing in the magnitude, so it reaches a level l exactly
// when the magnitude reaches the smallest one whose log is l: comparing with
// that threshold takes the log off the path from prediction to code. Levels
// 1..1919 (the largest log) cover every scale factor the coder reaches.
constexpr int level_limit = 15 << 7;
constexpr auto large_thresholds = [] {
    std::array<uint16_t, level_limit> t{};
    int32_t m = 1;
    for (int l = 1; l < level_limit; ++l) {
        while (log_of(m) < l) ++m;
        t[static_cast<std::size_t>(l)] = static_cast<uint16_t>(m);
    }
    return t;
}();

// The magnitude from which a difference is coded with the large step, for
// scale factor y; 0 where the table does not hold the level (only a corrupted
// record's scale factor), and the log is taken instead.
inline int32_t large_threshold(int32_t y) {
    const int32_t level = decision_level + (y >> 2);
    return level >= 1 && level < level_limit ? large_thresholds[static_cast<std::size_t>(level)] : 0;
}

// The code for sample x.
inline Code quantize(int32_t x, int32_t g, int32_t y, int32_t threshold) {
    const Difference d = difference(x, g);
    if (__builtin_expect(threshold != 0, 1)) return {d.negative, d.m >= threshold ? 1 : 0};
    const int32_t large = wrap16(log_of(d.m) - (y >> 2)) >= decision_level ? 1 : 0;
    return {d.negative, large};
}

// The inverse quantizer's output for one of the two steps.
struct Step {
    int32_t dql;        // log of the step, scale factor added
    int32_t magnitude;  // the step itself
};

// Reachable DQL lies in 252..1645, a shift of 2..13; the mask only keeps a
// corrupted record's shift defined (and costs nothing where shifts mask anyway).
constexpr Step inverse_quantize(int32_t y, int32_t dqln) {
    const int32_t dql = wrap16((y >> 2) + dqln);
    const int32_t shift = (14 - (dql >> 7)) & 31;
    return {dql, (((dql & 127) + 128) << 7) >> shift};
}

constexpr int32_t dqln_small = 116;
constexpr int32_t dqln_large = 365;

// Both steps for every scale factor the coder reaches (y in 544..5120, so
// y >> 2 in 136..1280), precomputed: DQL in the high half, the magnitude in
// the low half, the small step before the large one.
constexpr int32_t y4_min = 544 >> 2;
constexpr int32_t y4_count = (5120 >> 2) - y4_min + 1;
constexpr auto step_table = [] {
    std::array<uint32_t, 2 * y4_count> t{};
    for (int32_t i = 0; i < y4_count; ++i) {
        for (int32_t large = 0; large < 2; ++large) {
            const Step st = inverse_quantize(4 * (i + y4_min), large ? dqln_large : dqln_small);
            t[static_cast<std::size_t>(2 * i + large)] =
                (static_cast<uint32_t>(st.dql) << 16) | static_cast<uint32_t>(st.magnitude);
        }
    }
    return t;
}();

// The step for scale factor y and the code's step; a corrupted record's
// scale factor outside the table computes it.
inline Step step_for(int32_t y, int32_t large) {
    const uint32_t i = static_cast<uint32_t>((y >> 2) - y4_min);
    if (__builtin_expect(i < static_cast<uint32_t>(y4_count), 1)) {
        const uint32_t e = step_table[2 * i + static_cast<uint32_t>(large)];
        return {static_cast<int32_t>(e >> 16), static_cast<int32_t>(e & 0xFFFF)};
    }
    return inverse_quantize(y, large ? dqln_large : dqln_small);
}

// Everything that follows the code: the adaptation for code c, whose inverse
// quantized step is iq. Returns DQ.
inline int32_t adapt(Work& w, Code c, Step iq, const Prediction& p, int32_t y) {
    // Table entries of the two steps: scale factor multiplier, speed control value.
    const int32_t wi = pick(-c.large, 439, -22);
    const int32_t fi = 7 * c.large;

    const int32_t dql = iq.dql;
    const int32_t dq = negate_if(iq.magnitude, -c.negative);

    // Speed averages.
    w.dms = wrap16(w.dms + (wrap16(fi * 512 - w.dms) >> 5));
    w.dml = wrap16(w.dml + (wrap16(fi * 2048 - w.dml) >> 7));

    // Scale factors. yl - (yl >> 6) first, so no order of terms overflows.
    w.yu = limit(wrap16(y + (wrap16(wi * 32 - y) >> 5)), 544, 5120);
    const int32_t yl0 = w.yl;
    w.yl = (w.yl - (w.yl >> 6)) + w.yu;

    // Transition detector, from the tone flag of the previous sample.
    const int32_t keep = ((w.td == 1) & (dql * 7147 > yl0)) ? 0 : -1;  // 0 resets the predictor

    // DQSEZ and SR histories.
    const int32_t p1 = w.dqsez1;
    const int32_t p2 = w.dqsez2;
    const int32_t dqsez = wrap16((p.z >> 13) + dq);
    w.dqsez2 = p1;
    w.dqsez1 = dqsez;
    const int32_t sg = (dqsez > 0) - (dqsez < 0);
    w.sr2 = w.sr1;
    w.sr1 = wrap16(((p.g >> 13) + dq) >> 1);

    // Second pole, with A1 limited to +-8192 for its cross term.
    const int32_t a1l = limit(w.a1, -8192, 8192);
    const int32_t base = 4096 - (8192 & sign_mask(p2));
    const int32_t e = base + negate_if(a1l, ~sign_mask(p1));  // base - A1L when P1 >= 0
    const int32_t a2p = limit(wrap16(w.a2 - (w.a2 >> 7) + (wrap16(e * sg) >> 5)), -12288, 12288);

    // First pole, limited by the new second pole.
    const int32_t a1t = wrap16(w.a1 - (w.a1 >> 8) + sg * negate_if(192, sign_mask(p1)));
    const int32_t a1_bound = 15360 - a2p;
    const int32_t a1p = limit(a1t, -a1_bound, a1_bound);

    w.a2 = a2p & keep;
    w.a1 = a1p & keep;

    // Tone detector.
    const int32_t tdp = a2p < -11776 ? 1 : 0;
    w.td = tdp & keep;

    // Speed control, from the new averages.
    const int32_t spread = 4 * w.dms - w.dml;
    const int32_t ax = ((spread < 0 ? -spread : spread) >= (w.dml >> 3)) | (y < 1536) | tdp;
    w.ap = keep ? wrap16(w.ap - (w.ap >> 4) + 32 * ax) : 256;

    // Zero coefficients, against the history before this sample.
    const int32_t step = ((dq > 0) - (dq < 0)) * 64;
    w.b = update_zeros(w.b, w.dq, step, keep);

    // DQ history.
    w.dq = shift_in(w.dq, wrap16(dq));

    return dq;
}

inline int encode_sample(Work& w, int32_t x) {
    const Prediction p = predict(w);
    const int32_t y = scale_factor(w);
    // Both steps depend on the scale factor alone: fetching both before the
    // code is known keeps the lookup off the sample-to-sample path.
    const Step small = step_for(y, 0);
    const Step big = step_for(y, 1);
    const Code c = quantize(x, p.g, y, large_threshold(y));
    const int32_t use_big = -c.large;
    adapt(w, c, {pick(use_big, big.dql, small.dql), pick(use_big, big.magnitude, small.magnitude)}, p, y);
    return c.value();
}

inline int16_t decode_sample(Work& w, int code) {
    const Prediction p = predict(w);
    const int32_t y = scale_factor(w);
    const Code c = split(code);
    const int32_t dq = adapt(w, c, step_for(y, c.large), p, y);
    return static_cast<int16_t>(limit((p.g >> 13) + dq, -32768, 32767));
}

void write_u16le(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void pack_words(const uint8_t* codes, uint8_t* payload, int words) {
    for (int k = 0; k < words; ++k) {
        uint32_t word = 0;
        for (int j = 0; j < 8; ++j) word = (word << 2) | (codes[8 * k + j] & 3u);
        write_u16le(payload + 2 * k, word);
    }
}

void unpack_words(const uint8_t* payload, int words, uint8_t* codes) {
    for (int k = 0; k < words; ++k) {
        const uint32_t word = payload[2 * k] | (static_cast<uint32_t>(payload[2 * k + 1]) << 8);
        for (int j = 0; j < 8; ++j) codes[8 * k + j] = static_cast<uint8_t>((word >> (14 - 2 * j)) & 3u);
    }
}

void write_header(uint8_t* frame, int words) {
    write_u16le(frame, 0x0100);
    write_u16le(frame + 2, static_cast<uint32_t>(words));
}

constexpr int chunk_codes = 480;  // whole words, within the code buffer

}  // namespace

void g726w_state_reset(G726WordState* s) {
    *s = G726WordState{};
    s->sr1_half = 16;
    s->sr2_half = 16;
    s->dq1 = s->dq2 = s->dq3 = s->dq4 = s->dq5 = s->dq6 = 32;
    s->yu = 544;
    s->yl = 34816;
}

namespace {

// The block loops, compiled once per path: the coder's source is the same on
// every path, and only the instructions the compiler may choose differ.
inline __attribute__((always_inline)) void encode_loop(const int16_t* samples, uint8_t* codes, int n,
                                                       G726WordState* s) {
    Work w = load(s);
    for (int i = 0; i < n; ++i) codes[i] = static_cast<uint8_t>(encode_sample(w, samples[i]));
    store(w, s);
}

inline __attribute__((always_inline)) void decode_loop(const uint8_t* codes, int16_t* samples, int n,
                                                       G726WordState* s) {
    Work w = load(s);
    for (int i = 0; i < n; ++i) samples[i] = decode_sample(w, codes[i] & 3);
    store(w, s);
}

void encode_plain(const int16_t* samples, uint8_t* codes, int n, G726WordState* s) {
    encode_loop(samples, codes, n, s);
}

void decode_plain(const uint8_t* codes, int16_t* samples, int n, G726WordState* s) {
    decode_loop(codes, samples, n, s);
}

#if ZV_CODEC_X86
ZV_VECTOR_ENTRY ZV_TARGET_AVX2 void encode_avx2(const int16_t* samples, uint8_t* codes, int n, G726WordState* s) {
    encode_loop(samples, codes, n, s);
}

ZV_VECTOR_ENTRY ZV_TARGET_AVX2 void decode_avx2(const uint8_t* codes, int16_t* samples, int n, G726WordState* s) {
    decode_loop(codes, samples, n, s);
}
#endif

}  // namespace

void g726w_encode_on(CodecPath path, const int16_t* samples, uint8_t* codes, int16_t n, G726WordState* s) {
    if (n <= 0) return;
#if ZV_CODEC_X86
    if (single_stream_path(path) == CodecPath::avx2) {
        encode_avx2(samples, codes, n, s);
        return;
    }
#endif
    (void)path;
    encode_plain(samples, codes, n, s);
}

void g726w_decode_on(CodecPath path, const uint8_t* codes, int16_t* samples, int16_t n, G726WordState* s) {
    if (n <= 0) return;
#if ZV_CODEC_X86
    if (single_stream_path(path) == CodecPath::avx2) {
        decode_avx2(codes, samples, n, s);
        return;
    }
#endif
    (void)path;
    decode_plain(codes, samples, n, s);
}

void g726w_encode(const int16_t* samples, uint8_t* codes, int16_t n, G726WordState* s) {
    g726w_encode_on(codec_path(), samples, codes, n, s);
}

void g726w_decode(const uint8_t* codes, int16_t* samples, int16_t n, G726WordState* s) {
    g726w_decode_on(codec_path(), codes, samples, n, s);
}

void g726w_pack(const uint8_t* codes, uint8_t* frame, int16_t n) {
    const int words = n > 0 ? n / 8 : 0;
    write_header(frame, words);
    pack_words(codes, frame + 4, words);
}

void g726w_unpack(const uint8_t* frame, uint8_t* codes) { unpack_words(frame + 4, frame[2], codes); }

// The codes pass through a fixed buffer; a count beyond it is taken in
// chunks of whole words instead of running past the buffer.
void g726w_encode_frame(G726WordState* s, const int16_t* samples, uint8_t* frame, int16_t n) {
    uint8_t codes[g726_word_code_buffer];
    const int total = n > 0 ? n : 0;
    write_header(frame, total / 8);
    for (int done = 0; done < total;) {
        const int chunk = total - done <= g726_word_code_buffer ? total - done : chunk_codes;
        g726w_encode(samples + done, codes, static_cast<int16_t>(chunk), s);
        pack_words(codes, frame + 4 + done / 4, chunk / 8);
        done += chunk;
    }
}

void g726w_decode_frame(G726WordState* s, const uint8_t* frame, int16_t* samples) {
    uint8_t codes[g726_word_code_buffer];
    const int words = frame[2];
    for (int done = 0; done < words;) {
        const int chunk = words - done <= chunk_codes / 8 ? words - done : chunk_codes / 8;
        unpack_words(frame + 4 + 2 * done, chunk, codes);
        g726w_decode(codes, samples + 8 * done, static_cast<int16_t>(8 * chunk), s);
        done += chunk;
    }
}

}  // namespace zv
