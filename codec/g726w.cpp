// Word-packed 16 kbit/s ADPCM coder.
//
// The stream is defined by its 16-bit wraps: each wrap below sits exactly
// where the stream needs it and nowhere else. Everything else is computed
// exactly; for every state the coder itself can reach, no intermediate comes
// near the 32-bit limits. The records are caller-owned bytes, though, so the
// few spots that a corrupted record could push past 32 bits (the prediction
// sums, the locked scale factor, the inverse quantizer's shift) are written to
// stay defined for any field values without changing any reachable result.
#include "g726w.h"

#include <bit>

namespace zv {
namespace {

constexpr int32_t wrap16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Two's-complement 32-bit addition; equal to the exact sum whenever it fits.
constexpr int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t limit(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Per code: inverse quantizer output (log domain), scale factor multiplier,
// speed control value. Codes 0/3 are the small step, 1/2 the large one.
constexpr int32_t kDqln[4] = {116, 365, 365, 116};
constexpr int32_t kW[4] = {-22, 439, 439, -22};
constexpr int32_t kF[4] = {0, 7, 7, 0};

constexpr int32_t kDecisionLevel = 261;

// The state unpacked into full-width locals, so a block runs in registers.
// Every 16-bit field holds its wrapped value; dq[0] is dq1, the newest.
struct Work {
    int32_t sr1, sr2, a1, a2;
    int32_t b[6];
    int32_t dq[6];
    int32_t dms, dml, ap, yu, td, dqsez1, dqsez2;
    int32_t yl;
};

Work load(const G726WordState* s) {
    Work w{};
    w.sr1 = s->sr1_half;
    w.sr2 = s->sr2_half;
    w.a1 = s->a1;
    w.a2 = s->a2;
    w.b[0] = s->b1; w.b[1] = s->b2; w.b[2] = s->b3;
    w.b[3] = s->b4; w.b[4] = s->b5; w.b[5] = s->b6;
    w.dq[0] = s->dq1; w.dq[1] = s->dq2; w.dq[2] = s->dq3;
    w.dq[3] = s->dq4; w.dq[4] = s->dq5; w.dq[5] = s->dq6;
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
    s->b1 = h(w.b[0]); s->b2 = h(w.b[1]); s->b3 = h(w.b[2]);
    s->b4 = h(w.b[3]); s->b5 = h(w.b[4]); s->b6 = h(w.b[5]);
    s->dq1 = h(w.dq[0]); s->dq2 = h(w.dq[1]); s->dq3 = h(w.dq[2]);
    s->dq4 = h(w.dq[3]); s->dq5 = h(w.dq[4]); s->dq6 = h(w.dq[5]);
    s->dms = h(w.dms);
    s->dml = h(w.dml);
    s->ap = h(w.ap);
    s->yu = h(w.yu);
    s->td = h(w.td);
    s->dqsez1 = h(w.dqsez1);
    s->dqsez2 = h(w.dqsez2);
    s->yl = w.yl;
}

struct Prediction {
    int32_t z;  // zero section, 2^13 times its estimate
    int32_t g;  // zeros and poles, 2^13 times the signal estimate
};

// Step 1. Each product of two 16-bit values fits; the sums are exact for any
// state the coder reaches (well inside +-2^31).
inline Prediction predict(const Work& w) {
    int32_t z = 0;
    for (int i = 0; i < 6; ++i) z = add32(z, w.b[i] * w.dq[i]);
    int32_t g = add32(z, w.a1 * w.sr1);
    g = add32(g, w.a2 * w.sr2);
    return {z, g};
}

// Step 3: the scale factor, mixed between the unlocked and the locked one.
inline int32_t scale_factor(const Work& w) {
    const int32_t al = w.ap >= 256 ? 64 : (w.ap >> 2);
    return add32(al * wrap16(w.yu - (w.yl >> 6)), w.yl) >> 6;
}

// Steps 2 and 4 to 6: the code for sample x.
inline int quantize(int32_t x, int32_t g, int32_t y) {
    // (x * 8192 - g) >> 13 is x - ceil(g / 8192); this form cannot overflow.
    const int32_t d = x - (g >> 13) - ((g & 8191) != 0 ? 1 : 0);
    const bool negative = (d & 0x8000) != 0;
    const int32_t m = (negative ? -d : d) & 0xFFFF;
    // Log with 7 fraction bits; m = 0 and m = 32768 both give -128.
    int32_t dl = -128;
    if ((m & 0x7FFF) != 0) {
        const int32_t e = std::bit_width(static_cast<uint32_t>(m)) - 1;
        dl = (e << 7) + (((m << 7) >> e) & 127);
    }
    const int large = wrap16(dl - (y >> 2)) >= kDecisionLevel ? 1 : 0;
    return negative ? 3 - large : large;
}

// Steps 7 to 19 for the given code. Returns DQ.
inline int32_t adapt(Work& w, int code, const Prediction& p, int32_t y) {
    const bool negative = code >= 2;

    // 7: inverse quantizer. Reachable DQL lies in 252..1645, a shift of 2..13;
    // the limit only keeps a corrupted record's shift defined.
    const int32_t dql = wrap16((y >> 2) + kDqln[code]);
    const int32_t shift = limit(14 - (dql >> 7), 0, 15);
    const int32_t mag = (((dql & 127) + 128) << 7) >> shift;
    const int32_t dq = negative ? -mag : mag;

    // 8: speed averages.
    const int32_t f = kF[code];
    w.dms = wrap16(w.dms + (wrap16(f * 512 - w.dms) >> 5));
    w.dml = wrap16(w.dml + (wrap16(f * 2048 - w.dml) >> 7));

    // 9, 10: scale factors. yl - (yl >> 6) first, so no order of terms overflows.
    w.yu = limit(wrap16(y + (wrap16(kW[code] * 32 - y) >> 5)), 544, 5120);
    const int32_t yl0 = w.yl;
    w.yl = (w.yl - (w.yl >> 6)) + w.yu;

    // 11: transition detector, from the tone flag of the previous sample.
    const bool tr = w.td == 1 && dql * 7147 > yl0;

    // 12, 13: DQSEZ and SR histories.
    const int32_t p1 = w.dqsez1;
    const int32_t p2 = w.dqsez2;
    const int32_t dqsez = wrap16((p.z >> 13) + dq);
    w.dqsez2 = p1;
    w.dqsez1 = dqsez;
    const int32_t sg = (dqsez > 0) - (dqsez < 0);
    w.sr2 = w.sr1;
    w.sr1 = wrap16(((p.g >> 13) + dq) >> 1);

    // 14: second pole, with A1 limited to +-8192 for its cross term.
    const int32_t a1l = limit(w.a1, -8192, 8192);
    const int32_t base = p2 < 0 ? -4096 : 4096;
    const int32_t e = p1 >= 0 ? base - a1l : base + a1l;
    const int32_t a2p =
        limit(wrap16(w.a2 - (w.a2 >> 7) + (wrap16(e * sg) >> 5)), -12288, 12288);

    // 15: first pole, limited by the new second pole.
    const int32_t a1t = wrap16(w.a1 - (w.a1 >> 8) + sg * (p1 < 0 ? -192 : 192));
    const int32_t a1_bound = 15360 - a2p;
    const int32_t a1p = limit(a1t, -a1_bound, a1_bound);

    w.a2 = tr ? 0 : a2p;
    w.a1 = tr ? 0 : a1p;

    // 16: tone detector.
    const bool tdp = a2p < -11776;
    w.td = tr ? 0 : (tdp ? 1 : 0);

    // 17: speed control, from the new averages.
    const int32_t spread = 4 * w.dms - w.dml;
    const bool ax = (spread < 0 ? -spread : spread) >= (w.dml >> 3) || y < 1536 || tdp;
    w.ap = tr ? 256 : wrap16(w.ap - (w.ap >> 4) + (ax ? 32 : 0));

    // 18: zero coefficients against the history before this sample.
    const int32_t step = dq > 0 ? 64 : (dq < 0 ? -64 : 0);
    for (int i = 0; i < 6; ++i) {
        const int32_t b = w.b[i];
        w.b[i] = tr ? 0 : wrap16(b - (b >> 8) + (w.dq[i] >= 0 ? step : -step));
    }

    // 19: DQ history.
    for (int i = 5; i > 0; --i) w.dq[i] = w.dq[i - 1];
    w.dq[0] = wrap16(dq);

    return dq;
}

inline int encode_sample(Work& w, int32_t x) {
    const Prediction p = predict(w);
    const int32_t y = scale_factor(w);
    const int code = quantize(x, p.g, y);
    adapt(w, code, p, y);
    return code;
}

inline int16_t decode_sample(Work& w, int code) {
    const Prediction p = predict(w);
    const int32_t y = scale_factor(w);
    const int32_t dq = adapt(w, code, p, y);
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
        for (int j = 0; j < 8; ++j)
            codes[8 * k + j] = static_cast<uint8_t>((word >> (14 - 2 * j)) & 3u);
    }
}

void write_header(uint8_t* frame, int words) {
    write_u16le(frame, 0x0100);
    write_u16le(frame + 2, static_cast<uint32_t>(words));
}

constexpr int kChunkCodes = 480;  // whole words, within the code buffer

}  // namespace

void g726w_state_reset(G726WordState* s) {
    *s = G726WordState{};
    s->sr1_half = 16;
    s->sr2_half = 16;
    s->dq1 = s->dq2 = s->dq3 = s->dq4 = s->dq5 = s->dq6 = 32;
    s->yu = 544;
    s->yl = 34816;
}

void g726w_encode(const int16_t* samples, uint8_t* codes, int16_t n, G726WordState* s) {
    if (n <= 0) return;
    Work w = load(s);
    for (int i = 0; i < n; ++i) codes[i] = static_cast<uint8_t>(encode_sample(w, samples[i]));
    store(w, s);
}

void g726w_decode(const uint8_t* codes, int16_t* samples, int16_t n, G726WordState* s) {
    if (n <= 0) return;
    Work w = load(s);
    for (int i = 0; i < n; ++i) samples[i] = decode_sample(w, codes[i] & 3);
    store(w, s);
}

void g726w_pack(const uint8_t* codes, uint8_t* frame, int16_t n) {
    const int words = n > 0 ? n / 8 : 0;
    write_header(frame, words);
    pack_words(codes, frame + 4, words);
}

void g726w_unpack(const uint8_t* frame, uint8_t* codes) {
    unpack_words(frame + 4, frame[2], codes);
}

// The codes pass through a fixed buffer; a count beyond it is taken in
// chunks of whole words instead of running past the buffer.
void g726w_encode_frame(G726WordState* s, const int16_t* samples, uint8_t* frame, int16_t n) {
    uint8_t codes[kG726WordCodeBuffer];
    const int total = n > 0 ? n : 0;
    write_header(frame, total / 8);
    for (int done = 0; done < total;) {
        const int chunk = total - done <= kG726WordCodeBuffer ? total - done : kChunkCodes;
        g726w_encode(samples + done, codes, static_cast<int16_t>(chunk), s);
        pack_words(codes, frame + 4 + done / 4, chunk / 8);
        done += chunk;
    }
}

void g726w_decode_frame(G726WordState* s, const uint8_t* frame, int16_t* samples) {
    uint8_t codes[kG726WordCodeBuffer];
    const int words = frame[2];
    for (int done = 0; done < words;) {
        const int chunk = words - done <= kChunkCodes / 8 ? words - done : kChunkCodes / 8;
        unpack_words(frame + 4 + 2 * done, chunk, codes);
        g726w_decode(codes, samples + 8 * done, static_cast<int16_t>(8 * chunk), s);
        done += chunk;
    }
}

}  // namespace zv
