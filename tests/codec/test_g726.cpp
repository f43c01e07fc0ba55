/*
 * Checks the G.726 coder at its four code widths, from the arithmetic blocks up to whole payloads.
 * RefCoder repeats the algorithm in masked 16-bit steps and serves as the yardstick for codes and
 * samples, while pack_bits and unpack_bits do the same for the payload layout. Most coder tests
 * start from fresh(), push a signal or a code stream through an encoder and a decoder, and compare
 * both the output and the final state. The state carries over from sample to sample, so two coders
 * can be compared only after the same sequence of calls. The last groups feed arbitrary state
 * values and framed streams.
 */
#include "g726.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using std::numbers::pi;
using zv::G726State;

G726State fresh(int bits) {
    G726State s;
    std::memset(&s, 0x5A, sizeof s);  // reset must set every field
    zv::g726_state_reset(&s, bits);
    return s;
}

// Comparing raw bytes works because the state has exactly the size of 26 32-bit integers, as the
// static_assert further down requires, so no padding can differ.
bool same_state(const G726State& a, const G726State& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The state is taken by reference and advances with each sample. A caller can therefore continue
// the same stream or compare the final state afterwards.
std::vector<int> encode_codes(G726State& s, const std::vector<int16_t>& pcm) {
    std::vector<int> codes;
    for (const int16_t x : pcm) codes.push_back(zv::g726_encode_sample(&s, x));
    return codes;
}

std::vector<int16_t> decode_codes(G726State& s, const std::vector<int>& codes) {
    std::vector<int16_t> out;
    for (const int c : codes) out.push_back(zv::g726_decode_sample(&s, c));
    return out;
}

// Bit-by-bit packing as the payload is defined: code k starts at bit k*bits
// of the stream, LSB-first (bit i in byte i/8 at weight 2^(i%8)) or MSB-first
// (bit i in byte i/8 at weight 2^(7-i%8), the code's top bit first).
std::vector<uint8_t> pack_bits(const std::vector<int>& codes, int bits, bool msb_first) {
    // The size is rounded up and the bytes start at zero, so bits after the last code stay zero.
    // Ten 3-bit codes take 30 bits and give 4 bytes.
    std::vector<uint8_t> out((codes.size() * bits + 7) / 8, 0);
    for (size_t k = 0; k < codes.size(); ++k) {
        for (int j = 0; j < bits; ++j) {
            const size_t i = k * bits + j;
            // For the 3-bit codes 7, 3, 3 the first byte is 0xDF in LSB-first order, with the
            // third code's low two bits at the top, and 0xED in MSB-first order, where that code's
            // high two bits end the byte.
            const int bit = msb_first ? (codes[k] >> (bits - 1 - j)) & 1 : (codes[k] >> j) & 1;
            out[i / 8] |= static_cast<uint8_t>(bit << (msb_first ? 7 - i % 8 : i % 8));
        }
    }
    return out;
}

std::vector<int> unpack_bits(const std::vector<uint8_t>& bytes, int bits, bool msb_first) {
    // The count is rounded down, so bits that do not fill a whole code are left out: 8 bytes at 3
    // bits give 21 codes and one unused bit.
    std::vector<int> codes(bytes.size() * 8 / bits, 0);
    for (size_t k = 0; k < codes.size(); ++k) {
        for (int j = 0; j < bits; ++j) {
            const size_t i = k * bits + j;
            const int bit = (bytes[i / 8] >> (msb_first ? 7 - i % 8 : i % 8)) & 1;
            codes[k] |= bit << (msb_first ? bits - 1 - j : j);
        }
    }
    return codes;
}

// ---------------------------------------------------------------------------
// G.726's blocks written out in their own terms: 16-bit and narrower fields
// in unsigned two's complement form, masked wherever G.726 masks them. Used
// as an independent oracle for the fast coder on signals whose values stay
// inside G.726's ranges. `departed` records the first sample at which
// a value leaves them (where the fast coder's 32-bit arithmetic differs).
struct RefCoder {
    int bits;
    // 32 is zero in the packed floating format: sign 0, exponent 0 and the smallest normalised
    // mantissa. The coefficients are kept as unsigned 16-bit patterns, so a negative one is 32768
    // or above.
    int a1 = 0, a2 = 0, b[6] = {0, 0, 0, 0, 0, 0}, dq[6] = {32, 32, 32, 32, 32, 32};
    int sr[2] = {32, 32}, pk[2] = {0, 0}, ap = 0, dms = 0, dml = 0, td = 0;
    // yl has six more fraction bits than yu, so both start at the same scale: 544 * 64 = 34816.
    int yl = 34816, yu = 544;
    // departed stays at -1 as long as no value has left its range, which is what the tests check
    // for.
    long sample_no = 0, departed = -1;

    std::vector<int> qlevel, dqln_by_code, w_by_code, f_by_code;

    explicit RefCoder(int b_) : bits(b_) {
        // Magnitude tables per rate, mirrored into tables by code.
        static const std::vector<int> lv[4] = {
            {261},
            {8, 218, 331},
            {-124, 80, 178, 246, 300, 349, 400},
            {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553}};
        // The entry -2048 forces a zero difference: y >> 2 is at most 2047, so the sum stays
        // negative and the antilog step returns 0. The 2-bit row has no such entry, so at that
        // width the quantised difference is not zero even for silence.
        static const std::vector<int> dqln[4] = {
            {116, 365},
            {-2048, 135, 273, 373},
            {-2048, 4, 135, 213, 273, 323, 373, 425},
            {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566}};
        static const std::vector<int> w[4] = {
            {-22, 439},
            {-4, 30, 137, 582},
            {-12, 18, 41, 64, 112, 198, 355, 1122},
            {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696}};
        static const std::vector<int> f[4] = {
            {0, 7}, {0, 1, 2, 7}, {0, 0, 0, 1, 1, 1, 3, 7}, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6}};
        // The rows are ordered by width from 2 to 5 bits, so the width minus 2 selects the row.
        // Codes from half upwards stand for negative differences.
        const int r = bits - 2, half = 1 << (bits - 1), all = (1 << bits) - 1;
        qlevel = lv[r];
        for (int code = 0; code <= all; ++code) {
            // Negative codes count down in magnitude from half to all ones. At 4 bits, code 8 has
            // magnitude 7 and code 15 has magnitude 0, the same as code 0.
            const int m = code < half ? code : all - code;
            dqln_by_code.push_back(dqln[r][m]);
            w_by_code.push_back(w[r][m]);
            f_by_code.push_back(f[r][m]);
        }
    }

    void depart_if(bool out_of_range) {
        // Only the first departure is kept, since one differing value can influence the samples
        // after it.
        if (out_of_range && departed < 0) departed = sample_no;
    }
    // Reads a 16-bit pattern as a signed number; the argument must already be masked to 0..65535.
    static int sext16(int v) { return v >= 32768 ? v - 65536 : v; }

    // Multiplies a 16-bit coefficient by a value in the packed floating format and returns a
    // 16-bit pattern. The coefficient is cut to a 13-bit magnitude and given a 6-bit mantissa
    // first, so the product is approximate.
    static int fmult(int an, int srn) {
        const int ans = an >> 15;
        const int anmag = ans == 0 ? an >> 2 : (16384 - (an >> 2)) & 8191;
        int anexp = 0;
        while (anexp < 13 && (1 << anexp) <= anmag) ++anexp;
        // A zero magnitude keeps mantissa 32, so a zero coefficient does not always give a zero
        // product. With the value 16384 the mantissa product is 67, and (67 << 7) >> 11 = 4.
        const int anmant = anmag == 0 ? 32 : (anmag << 6) >> anexp;
        const int srns = srn >> 10, srnexp = (srn >> 6) & 15, srnmant = srn & 63;
        const int wans = srns ^ ans, wanexp = srnexp + anexp;
        const int wanmant = ((srnmant * anmant) + 48) >> 4;
        // The product's exponent decides the direction of the shift. Above 26 the result can
        // outgrow 15 bits and the mask cuts it, which the edge cases of the fmult test expect too.
        const int wanmag = wanexp <= 26 ? (wanmant << 7) >> (26 - wanexp) : ((wanmant << 7) << (wanexp - 26)) & 32767;
        return wans == 0 ? wanmag : (65536 - wanmag) & 65535;
    }
    // Packs the sign into bit 10, the exponent into bits 6 to 9 and the mantissa into the low six
    // bits. For 1000 the exponent is 10 and the mantissa 64000 >> 10 = 62, which stands for 62 *
    // 16 = 992.
    static int to_float(int sign, int mag) {
        int exp = 0;
        while (exp < 15 && (1 << exp) <= mag) ++exp;
        const int mant = mag == 0 ? 32 : (mag << 6) >> exp;
        return (sign << 10) + (exp << 6) + mant;
    }

    // One sample: encode when `encode`, else decode `in` as a code. Returns
    // the code, or the decoded sample (SR limited to 14 bits, times 4).
    int step(bool encode, int in) {
        // LIMA, MIX
        const int al = ap >= 256 ? 64 : ap >> 2;
        // The scale y blends the slow yl with the fast yu: the 14-bit difference is split into
        // sign and magnitude, weighted by al / 64 and added to yl >> 6. With al = 0 the slow scale
        // is used alone, with al = 64 the fast one.
        int dif = (yu + 16384 - (yl >> 6)) & 16383;
        int difs = dif >> 13;
        const int difm = difs == 0 ? dif : (16384 - dif) & 8191;
        const int prodm = (difm * al) >> 6;
        const int prod = difs == 0 ? prodm : (16384 - prodm) & 16383;
        const int y = ((yl >> 6) + prod) & 8191;

        // FMULT, ACCUM
        int sezi = 0, sez_true = 0;
        for (int n = 0; n < 6; ++n) {
            const int wb = fmult(b[n], dq[n]);
            // The sum wraps at 16 bits here, while sez_true keeps the full value next to it.
            // Comparing the true sum with the 16-bit range reveals the sample at which wrapping
            // starts to matter.
            sezi = (sezi + wb) & 65535;
            sez_true += sext16(wb);
        }
        const int wa1 = fmult(a1, sr[0]), wa2 = fmult(a2, sr[1]);
        const int sei = (sezi + wa1 + wa2) & 65535;
        const int sei_true = sez_true + sext16(wa1) + sext16(wa2);
        depart_if(sez_true < -32768 || sez_true > 32767 || sei_true < -32768 || sei_true > 32767);
        // The products carry one extra fraction bit, which is dropped here. sez holds the part
        // from the six zero coefficients, se also the two pole terms.
        const int sez = sezi >> 1, se = sei >> 1;

        int code;
        if (encode) {
            // SUBTA, LOG, SUBTB, QUAN
            const int sl = (in >> 2) & 16383;
            const int sli = (sl >> 13) == 0 ? sl : 49152 + sl;
            const int sei16 = (se >> 14) == 0 ? se : 32768 + se;
            const int d = (sli + 65536 - sei16) & 65535;
            const int ds = d >> 15;
            const int dqm = ds ? (65536 - d) & 32767 : d;
            int exp = 0;
            while (exp < 14 && (2 << exp) <= dqm) ++exp;
            // The logarithm has seven fraction bits and is linear within an octave. A magnitude of
            // 3 has exponent 1 and fraction 64, so dl is 192, or 1.5 where the true logarithm is
            // about 1.585.
            const int mant = ((dqm << 7) >> exp) & 127;
            const int dl = (exp << 7) + mant;
            // Subtracting y >> 2 in the log domain divides the difference by the current scale, so
            // the same fixed thresholds serve loud and quiet signals.
            const int dln = (dl + 4096 - (y >> 2)) & 4095;
            const int dln_signed = dln >= 2048 ? dln - 4096 : dln;
            int mag = 0;
            for (const int lv : qlevel)
                if (dln_signed >= lv) ++mag;
            const int all = (1 << bits) - 1;
            code = ds ? all - mag : mag;
            // Above 2 bits the all-zero code is not sent, and the smallest magnitude becomes all
            // ones for both signs. For silence at 4 bits dln is 0 - 136, below the first threshold
            // of -124, so the code is 15.
            if (bits > 2 && mag == 0) code = all;
        } else {
            code = in;
        }

        // RECONST, ADDA, ANTILOG
        const int dqs = code >> (bits - 1);
        // From here on encoder and decoder do the same work from the code alone, which keeps their
        // states equal as long as they see the same codes.
        const int dql = (dqln_by_code[code] + (y >> 2)) & 4095;
        const int dsl = dql >> 11, dex = (dql >> 7) & 15, dmn = dql & 127;
        const int dqt = (1 << 7) + dmn;
        // The leading one is restored in front of the seven fraction bits and shifted by the
        // exponent. With the 2-bit code 0 after a reset, 116 + 136 = 252 gives exponent 1 and 252
        // << 7 >> 13 = 3.
        const int dqmag = dsl ? 0 : (dqt << 7) >> (14 - dex);

        // ADDB, ADDC
        const int dqi = dqs == 0 ? dqmag : (65536 - dqmag) & 65535;
        const int sei16 = (se >> 14) == 0 ? se : se + 32768;
        const int srv = (dqi + sei16) & 65535;
        const int sezi16 = (sez >> 14) == 0 ? sez : sez + 32768;
        // Adds the difference to the zero-section estimate alone. Its sign and the two signs
        // before it steer the pole coefficients.
        const int dqsez = (dqi + sezi16) & 65535;
        const int dq_signed = dqs ? -dqmag : dqmag;
        const int sr_true = sext16(sei16) + dq_signed, dqsez_true = sext16(sezi16) + dq_signed;
        // The reconstructed signal must also stay above -32768, because that value has no 15-bit
        // magnitude and would be stored as zero in the float format.
        depart_if(sr_true < -32767 || sr_true > 32767 || dqsez_true < -32768 || dqsez_true > 32767);
        const int pk0 = dqsez >> 15;
        // A sum of exactly zero has no useful sign, so it cancels the correction terms of both
        // pole coefficients below and leaves only their decay.
        const int sigpk = dqsez == 0 ? 1 : 0;

        // TRANS
        const int ylint = yl >> 15, ylfrac = (yl >> 10) & 31;
        const int thr1 = (32 + ylfrac) << ylint;
        const int thr2 = ylint > 9 ? 31 << 10 : thr1;
        // The threshold is three quarters of thr2. After a reset yl gives an integer part of 1 and
        // a fraction of 2, so thr1 is 34 << 1 = 68 and dqthr is (68 + 34) >> 1 = 51.
        const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
        // A large difference counts as a transition only if the sample before it had set the tone
        // flag td.
        const int tr = (dqmag > dqthr && td == 1) ? 1 : 0;

        // UPA2, LIMC
        const int pks1 = pk0 ^ pk[0], pks2 = pk0 ^ pk[1];
        const int uga2a = pks2 == 0 ? 16384 : 114688;
        const int a1s = a1 >> 15;
        // This is 4 * a1 limited to plus or minus 8191 * 4 in 17 bits. The constants are the
        // negative limits in unsigned form: 57345 is 65536 - 8191, and 24577 << 2 is 131072 -
        // 32764.
        const int fa1 = a1s == 0 ? (a1 <= 8191 ? a1 << 2 : 8191 << 2) : (a1 >= 57345 ? (a1 << 2) & 131071 : 24577 << 2);
        const int fa = pks1 == 1 ? fa1 : (131072 - fa1) & 131071;
        const int uga2b = (uga2a + fa) & 131071;
        const int uga2 = sigpk == 1 ? 0 : ((uga2b >> 16) == 0 ? uga2b >> 7 : (uga2b >> 7) + 64512);
        const int a2s = a2 >> 15;
        // The decay term takes 1/128 of a2 away for each sample; adding 65024 extends the sign
        // after the shift. For a1 below the fraction is 1/256.
        const int ula2 = a2s == 0 ? (65536 - (a2 >> 7)) & 65535 : (65536 - ((a2 >> 7) + 65024)) & 65535;
        const int a2t = (a2 + ((uga2 + ula2) & 65535)) & 65535;
        // Limits a2 to plus or minus 12288, where 53248 is the pattern for -12288.
        const int a2p = (a2t >= 32768 && a2t <= 53248) ? 53248 : ((a2t >= 12288 && a2t <= 32767) ? 12288 : a2t);

        // UPA1, LIMD
        const int uga1 = sigpk == 1 ? 0 : (pks1 == 0 ? 192 : 65344);
        const int ula1 = a1s == 0 ? (65536 - (a1 >> 8)) & 65535 : (65536 - ((a1 >> 8) + 65280)) & 65535;
        const int a1t = (a1 + ((uga1 + ula1) & 65535)) & 65535;
        // The limit for a1 is 15360 minus the new a2, so a2 has to be updated and limited first.
        // With a2 at its top of 12288, a1 may reach only 3072 either way.
        const int a1ul = (15360 + 65536 - a2p) & 65535, a1ll = (a2p + 65536 - 15360) & 65535;
        const int a1p = (a1t >= 32768 && a1t <= a1ll) ? a1ll : ((a1t >= a1ul && a1t <= 32767) ? a1ul : a1t);

        // UPB, XOR
        int bp[6];
        for (int n = 0; n < 6; ++n) {
            const int dqns = dq[n] >> 10;
            // Each zero coefficient moves by 128 up or down, depending on whether the new
            // difference and the stored one have the same sign. A zero difference moves nothing
            // except the decay.
            const int ugb = dqmag == 0 ? 0 : ((dqs ^ dqns) == 0 ? 128 : 65408);
            const int bs = b[n] >> 15;
            // The decay is 1/512 at 5 bits and 1/256 at the other widths, so the 5-bit
            // coefficients can settle at twice the size.
            const int ulb = bits == 5
                                ? (bs == 0 ? (65536 - (b[n] >> 9)) & 65535 : (65536 - ((b[n] >> 9) + 65408)) & 65535)
                                : (bs == 0 ? (65536 - (b[n] >> 8)) & 65535 : (65536 - ((b[n] >> 8) + 65280)) & 65535);
            const int ub = (ugb + ulb) & 65535;
            bp[n] = (b[n] + ub) & 65535;
            const int b_true = sext16(b[n]) + sext16(ub);
            depart_if(b_true < -32768 || b_true > 32767);
        }

        // TONE, TRIGB
        const int tdp = (a2p >= 32768 && a2p < 53760) ? 1 : 0;
        const int tdr = tr ? 0 : tdp;

        // FLOAT A, FLOAT B, delays
        for (int n = 5; n > 0; --n) dq[n] = dq[n - 1];
        dq[0] = to_float(dqs, dqmag);
        const int srs = srv >> 15;
        sr[1] = sr[0];
        sr[0] = to_float(srs, srs == 0 ? srv : (65536 - srv) & 32767);
        pk[1] = pk[0];
        pk[0] = pk0;

        // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA
        const int fi = f_by_code[code];
        // dms follows the code's weight with a step of 1/32 and dml with a step of 1/128. A large
        // gap between the short and long averages is a sign of a changing signal.
        dif = ((fi << 9) + 8192 - dms) & 8191;
        difs = dif >> 12;
        const int dmsp = ((difs == 0 ? dif >> 5 : (dif >> 5) + 3840) + dms) & 4095;
        dif = ((fi << 11) + 32768 - dml) & 32767;
        difs = dif >> 14;
        const int dmlp = ((difs == 0 ? dif >> 7 : (dif >> 7) + 16128) + dml) & 16383;
        dif = ((dmsp << 2) + 32768 - dmlp) & 32767;
        difs = dif >> 14;
        const int difm2 = difs == 0 ? dif : (32768 - dif) & 16383;
        // ax is 1 when the scale is small, when the two averages differ by at least an eighth of
        // dml, or when a tone is present. ap then climbs towards 512, otherwise it falls towards
        // 0.
        const int ax = (y >= 1536 && difm2 < (dmlp >> 3) && tdp == 0) ? 0 : 1;
        dif = ((ax << 9) + 2048 - ap) & 2047;
        difs = dif >> 10;
        const int app = ((difs == 0 ? dif >> 4 : (dif >> 4) + 896) + ap) & 1023;

        // FUNCTW, FILTD, LIMB, FILTE
        dif = (w_by_code[code] * 32 + 131072 - y) & 131071;
        difs = dif >> 16;
        const int yut = (y + (difs == 0 ? dif >> 5 : (dif >> 5) + 4096)) & 8191;
        // Keeps the fast scale within 544 to 5120. The slow scale on the next line follows this
        // limited value, so the limit has to come first.
        const int yup = yut < 544 ? 544 : (yut > 5120 ? 5120 : yut);
        dif = (yup + ((1048576 - yl) >> 6)) & 16383;
        difs = dif >> 13;
        // The change is a signed 14-bit number; 507904 is 524288 - 16384 and extends its sign to
        // the 19 bits of yl.
        const int ylp = (yl + (difs == 0 ? dif : dif + 507904)) & 524287;

        // A transition clears the predictor coefficients and sets ap to 256, which gives yu full
        // weight for the next sample. The histories in dq, sr and pk are kept.
        a1 = tr ? 0 : a1p;
        a2 = tr ? 0 : a2p;
        for (int n = 0; n < 6; ++n) b[n] = tr ? 0 : bp[n];
        td = tdr;
        dms = dmsp;
        dml = dmlp;
        ap = tr ? 256 : app;
        yu = yup;
        yl = ylp;
        ++sample_no;

        if (encode) return code;
        // The limit applies to the returned sample and not to the value stored in sr, so the
        // prediction goes on with the unlimited signal.
        return std::clamp(sext16(srv), -8192, 8191) * 4;
    }
};

// ---------------------------------------------------------------------------
// Test signals, seeded.

std::vector<int16_t> speech_like(int n, uint32_t seed) {
    // Voiced harmonics of a wandering pitch under a syllable-rate envelope,
    // with a little noise; peaks near a third of full scale.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 150.0);
    std::vector<int16_t> out(n);
    double phase = 0;
    for (int k = 0; k < n; ++k) {
        const double t = k / 8000.0;
        const double pitch = 120.0 + 40.0 * std::sin(2 * pi * 0.7 * t);
        // The phase is accumulated instead of being computed from t, so it has no jumps while the
        // pitch moves between 80 and 160 Hz.
        phase += 2 * pi * pitch / 8000.0;
        // Negative halves of the envelope are cut to zero, which leaves stretches with noise alone
        // between the voiced parts.
        const double env = std::pow(std::max(0.0, std::sin(2 * pi * 3.5 * t)), 2.0);
        double v = 0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h * (h == 3 || h == 7 ? 2.0 : 1.0);
        // The clamp comes before the cast because converting a double outside the int16_t range is
        // undefined.
        out[k] = static_cast<int16_t>(std::clamp(3000.0 * env * v + noise(rng), -32768.0, 32767.0));
    }
    return out;
}

std::vector<int16_t> full_scale_sine(int n, double hz) {
    std::vector<int16_t> out(n);
    for (int k = 0; k < n; ++k)
        out[k] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2 * pi * hz * k / 8000.0)));
    return out;
}

std::vector<int16_t> full_scale_square(int n, int period) {
    std::vector<int16_t> out(n);
    // An odd period gives unequal halves: with period 7 there are 3 high samples and 4 low ones.
    for (int k = 0; k < n; ++k) out[k] = (k % period) < period / 2 ? int16_t{32767} : int16_t{-32768};
    return out;
}

std::vector<int16_t> noise(int n, uint32_t seed, int amplitude) {
    std::mt19937 rng(seed);
    // The upper end is amplitude - 1, so an amplitude of 32768 covers exactly the int16_t range.
    std::uniform_int_distribution<int> d(-amplitude, amplitude - 1);
    std::vector<int16_t> out(n);
    for (auto& x : out) x = static_cast<int16_t>(d(rng));
    return out;
}

std::vector<int> random_codes(int n, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, (1 << bits) - 1);
    std::vector<int> out(n);
    for (auto& c : out) c = d(rng);
    return out;
}

// The ranges G.726's blocks keep the state in.
void expect_state_in_range(const G726State& s, int bits) {
    EXPECT_EQ(s.sample_form, 2);
    EXPECT_EQ(s.code_bits, bits);
    EXPECT_LE(std::abs(s.a2), 12288);
    // The limit on a1 depends on the current a2, so the two fields have to be checked together.
    EXPECT_LE(std::abs(s.a1), 15360 - s.a2);
    // A coefficient stops growing when its decay equals the step of 128. That happens at 128 * 256
    // = 32768, or at 128 * 512 = 65536 for the slower decay at 5 bits.
    const int b_limit = bits == 5 ? 65536 : 32768;
    for (const int b : {s.b1, s.b2, s.b3, s.b4, s.b5, s.b6}) EXPECT_LE(std::abs(b), b_limit);
    EXPECT_GE(s.ap, 0);
    EXPECT_LE(s.ap, 512);
    EXPECT_GE(s.dms, 0);
    EXPECT_LE(s.dms, 7 * 512);
    EXPECT_GE(s.dml, 0);
    EXPECT_LE(s.dml, 7 * 2048);
    for (const int f : {s.dq1, s.dq2, s.dq3, s.dq4, s.dq5, s.dq6, s.sr1, s.sr2}) {
        EXPECT_GE(f, 0);
        EXPECT_LE(f, 2047);
        EXPECT_GE(f & 63, 32);  // normalised mantissa
    }
    // The sign history is kept as 0 or -1 in this state, whereas RefCoder keeps it as 0 or 1.
    EXPECT_TRUE(s.pk1 == 0 || s.pk1 == -1);
    EXPECT_TRUE(s.pk2 == 0 || s.pk2 == -1);
    EXPECT_TRUE(s.td == 0 || s.td == 1);
    EXPECT_GE(s.yu, 544);
    EXPECT_LE(s.yu, 5120);
    EXPECT_GE(s.yl, 544 * 64);
    EXPECT_LE(s.yl, 5120 * 64);
}

// ---------------------------------------------------------------------------

TEST(G726Record, LayoutMatchesTheCallerRecord) {
    // The size is one 4-byte type field plus 26 state fields of 4 bytes each. The fill pattern
    // makes it visible whether the reset reaches in front of the state.
    alignas(4) uint8_t raw[108];
    std::memset(raw, 0xEE, sizeof raw);
    auto* rec = reinterpret_cast<zv::G726Record*>(raw);
    zv::g726_state_reset(&rec->st, 4);
    auto word_at = [&](int off) {
        int32_t v;
        // Reads the word through memcpy, so the bytes are not accessed through a pointer of
        // another type.
        std::memcpy(&v, raw + off, 4);
        return v;
    };
    EXPECT_EQ(raw[0], 0xEE);         // the type field is not the codec's
    EXPECT_EQ(word_at(4), 2);        // sample_form
    EXPECT_EQ(word_at(8), 4);        // code_bits
    EXPECT_EQ(word_at(56), 32);      // dq1
    EXPECT_EQ(word_at(84), 0);       // pk2
    EXPECT_EQ(word_at(88), 32);      // sr1
    EXPECT_EQ(word_at(100), 34816);  // yl
    EXPECT_EQ(word_at(104), 544);    // yu
}

TEST(G726Reset, SetsEveryFieldToItsStartValue) {
    for (int bits = 2; bits <= 5; ++bits) {
        const G726State s = fresh(bits);
        // Empty braces set the fields not named below to zero. As fresh() fills the state with
        // 0x5A before the reset, a field the reset forgot would show up as a difference.
        G726State want{};
        want.sample_form = 2;
        want.code_bits = bits;
        want.dq1 = want.dq2 = want.dq3 = want.dq4 = want.dq5 = want.dq6 = 32;
        want.sr1 = want.sr2 = 32;
        want.yl = 34816;
        want.yu = 544;
        EXPECT_TRUE(same_state(s, want)) << bits;
    }
}

// Blocks checked against their definitions rather than their code.
TEST(G726Blocks, FloatHoldsTheLeadingSixBitsOfEveryValue) {
    for (int v = -32767; v <= 32767; ++v) {
        const int f = zv::g726_to_float(v);
        const int sign = (f >> 10) & 1, exp = (f >> 6) & 15, mant = f & 63;
        ASSERT_EQ(f >> 11, 0) << v;
        ASSERT_EQ(sign, v < 0 ? 1 : 0) << v;
        // Zero is the one value without a leading bit; it has its own pattern, and the interval
        // check below would not hold for it.
        if (v == 0) {
            ASSERT_EQ(f, 32);
            continue;
        }
        // |v| lies in [mant, mant + 1) * 2^(exp - 6), mant normalised to 32..63.
        const double scale = std::ldexp(1.0, exp - 6), mag = std::abs(v);
        ASSERT_GE(mant, 32) << v;
        ASSERT_LE(mant * scale, mag) << v;
        ASSERT_LT(mag, (mant + 1) * scale) << v;
    }
    EXPECT_EQ(zv::g726_to_float(40000), zv::g726_to_float(32767));
    EXPECT_EQ(zv::g726_to_float(-57000), zv::g726_to_float(-32767));
    // The smallest 32-bit integer has no positive counterpart in 32 bits, so its magnitude cannot
    // be formed by plain negation. The expected result is the same limit as for other large
    // negative values.
    EXPECT_EQ(zv::g726_to_float(INT32_MIN), zv::g726_to_float(-32767));
}

TEST(G726Blocks, LogFollowsLog2WithinItsLinearApproximation) {
    EXPECT_EQ(zv::g726_log(0), 0);
    int last = 0;
    for (int m = 1; m <= 32767; ++m) {
        const int dl = zv::g726_log(m);
        ASSERT_EQ(dl, zv::g726_log(-m)) << m;
        // The logarithm must not fall as the magnitude grows, otherwise the threshold comparison
        // in the quantiser would not be in order.
        ASSERT_GE(dl, last) << m;
        // log2(1 + x) against x on each octave: at most 0.087 apart, truncated.
        ASSERT_NEAR(dl / 128.0, std::log2(m), 0.095) << m;
        last = dl;
    }
    // An exact power of two has no fraction part, so the result is the exponent times 128. The
    // lines after it pin the limit for magnitudes beyond 15 bits.
    EXPECT_EQ(zv::g726_log(1 << 14), 14 * 128);
    EXPECT_EQ(zv::g726_log(40000), zv::g726_log(32767));
    EXPECT_EQ(zv::g726_log(-40000), zv::g726_log(32767));
    EXPECT_EQ(zv::g726_log(INT32_MIN), zv::g726_log(32767));
}

TEST(G726Blocks, FmultApproximatesTheProductOfItsOperands) {
    // The result carries one extra fraction bit: coef * value / 2^13.
    const int coefs[] = {256, -256, 1000, -3000, 8191, 12288, -12288, 15360, -20000, 30000};
    const int values[] = {64, -64, 100, 777, -1500, 4095, -8191, 12000};
    for (const int a : coefs) {
        for (const int v : values) {
            const double want = a * static_cast<double>(v) / 8192.0;
            if (std::abs(want) >= 30000) continue;  // the 15-bit mask's territory
            const int got = zv::g726_fmult(a, zv::g726_to_float(v));
            // The mantissas are cut to six bits, so the tolerance is 8 percent, plus 1 for the
            // truncated result.
            EXPECT_NEAR(got, want, std::abs(want) * 0.08 + 1.0) << a << " * " << v;
            // Very small products may be truncated to 0, which has no sign to compare.
            if (std::abs(want) >= 2) {
                EXPECT_EQ(got < 0, want < 0) << a << " * " << v;
            }
        }
    }
}

TEST(G726Blocks, FmultEdgesOfTheFloatingFormat) {
    struct Case {
        int32_t coef, value, want;
    };
    // The overflow entries follow from the mask: for 16384 times 16384 the exponents add up to 28,
    // and 67 << 9 = 34304 is cut to 1536, although the true scaled product would be 32768.
    const Case cases[] = {
        // A zero coefficient still yields mantissa 32 * 2^0: (67 << 15) >> 19.
        {0, 16384, 4},
        {0, -16384, -4},
        {0, 32767, 8},
        {0, 0, 0},
        // G.726's 13-bit magnitude turns -32768..-32765 into zero.
        {-32768, 16384, -4},
        {-32765, 16384, -4},
        {-32764, 16384, -((129 << 9) & 32767)},  // magnitude 8191 within 16 bits
        // Exponent sum above 26: the 15-bit mask of the magnitude applies.
        {16384, 16384, (67 << 9) & 32767},
        {-16384, 16384, -((67 << 9) & 32767)},
        // Beyond 16 bits: the sign of the value, the largest 13-bit magnitude.
        {32768, 16384, (129 << 9) & 32767},
        {65536, 16384, (129 << 9) & 32767},
        {-32769, 16384, -((129 << 9) & 32767)},
        {-65536, -16384, (129 << 9) & 32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zv::g726_fmult(c.coef, zv::g726_to_float(c.value)), c.want) << c.coef << " * " << c.value;
    // A negative zero of DQ (all-ones code) gives the product its sign.
    EXPECT_EQ(zv::g726_fmult(8192, (1 << 10) | 32), -zv::g726_fmult(8192, 32));
}

// The eight products are summed as the block defines them, whatever path the
// coder takes to them; coefficients reach past 16 bits here on purpose.
TEST(G726Blocks, PredictorSumsAreTheSumsOfFmult) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> coef(-65536, 65536), pole(-15360, 15360), mag(0, 32767), pick(0, 7), which(0, 8);
    auto random_float = [&] {
        const int special[] = {0, 1, 32767, 16384, 8191};
        // About one value in four comes from the special list; the others are shifted right by 0
        // to 14 bits so that small exponents occur as well. A zero sometimes gets the sign bit,
        // because the format allows a negative zero.
        const int m = pick(rng) < 2 ? special[pick(rng) % 5] : mag(rng) >> (pick(rng) * 2);
        return zv::g726_to_float(pick(rng) & 1 ? -m : m) | (m == 0 && (pick(rng) & 1) ? 1 << 10 : 0);
    };
    auto random_coef = [&](bool wide) {
        const int special[] = {0, -32768, -32765, -32764, 32767, 32768, -32769, 65536, -65536};
        // Odd trials draw coefficients from the full plus or minus 65536, even ones from half of
        // that, and about a quarter of the draws are border values in either case.
        return pick(rng) < 2 ? special[which(rng)] : (wide ? coef(rng) : coef(rng) / 2);
    };
    for (int trial = 0; trial < 20000; ++trial) {
        G726State s = fresh(4);
        int32_t* b[] = {&s.b1, &s.b2, &s.b3, &s.b4, &s.b5, &s.b6};
        int32_t* dq[] = {&s.dq1, &s.dq2, &s.dq3, &s.dq4, &s.dq5, &s.dq6};
        int32_t want_z = 0;
        for (int i = 0; i < 6; ++i) {
            *b[i] = random_coef(trial & 1);
            *dq[i] = random_float();
            want_z += zv::g726_fmult(*b[i], *dq[i]);
        }
        s.a1 = pole(rng);
        // Four fifths of 15360 is 12288, so this stays within the limit the coder keeps for a2.
        s.a2 = pole(rng) * 4 / 5;
        s.sr1 = random_float();
        s.sr2 = random_float();
        // The first sum covers the six zero terms and the second adds the two pole terms, matching
        // the order in which the function returns them.
        const int32_t want_e = want_z + zv::g726_fmult(s.a1, s.sr1) + zv::g726_fmult(s.a2, s.sr2);
        int32_t sezi = 0, sei = 0;
        zv::g726_predictor_sums(&s, &sezi, &sei);
        ASSERT_EQ(sezi, want_z) << trial;
        ASSERT_EQ(sei, want_e) << trial;
    }
}

// ---------------------------------------------------------------------------

TEST(G726Coder, SilenceAtEveryRate) {
    const std::vector<int16_t> zeros(2000, 0);
    for (int bits = 3; bits <= 5; ++bits) {
        G726State enc = fresh(bits), dec = fresh(bits);
        const std::vector<int> codes = encode_codes(enc, zeros);
        // Silence falls into the smallest magnitude, which is sent as all ones above 2 bits and
        // decodes to exactly 0.
        for (const int c : codes) ASSERT_EQ(c, (1 << bits) - 1) << bits;
        for (const int16_t x : decode_codes(dec, codes)) ASSERT_EQ(x, 0) << bits;
        EXPECT_TRUE(same_state(enc, dec)) << bits;
    }
    // Two bits have no code for a zero difference, so silence is coded as small steps. The first
    // run of positive codes ends at sample 22, where the coder switches sign.
    G726State enc = fresh(2), dec = fresh(2);
    const std::vector<int> codes = encode_codes(enc, zeros);
    for (int k = 0; k < 22; ++k) EXPECT_EQ(codes[k], 0) << k;
    EXPECT_NE(codes[22], 0);
    for (const int c : codes) EXPECT_TRUE(c == 0 || c == 3);
    const std::vector<int16_t> out = decode_codes(dec, codes);
    // The reconstructed step after a reset is 3 on the 14-bit scale, and the output is four times
    // that.
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 12);
}

TEST(G726Coder, OneKilohertzTone) {
    // Eight samples make one period at 8000 samples per second; 5657 is 8000 times the sine of 45
    // degrees, rounded.
    const std::vector<int16_t> tone = {0, 5657, 8000, 5657, 0, -5657, -8000, -5657,
                                       0, 5657, 8000, 5657, 0, -5657, -8000, -5657};
    G726State e16 = fresh(2), e32 = fresh(4), d32 = fresh(4);
    EXPECT_EQ(encode_codes(e16, tone), (std::vector<int>{0, 1, 1, 1, 3, 2, 2, 2, 0, 1, 1, 1, 3, 2, 2, 2}));
    const std::vector<int> c32 = encode_codes(e32, tone);
    EXPECT_EQ(c32, (std::vector<int>{15, 7, 7, 7, 15, 8, 8, 8, 15, 7, 7, 4, 14, 10, 10, 11}));
    // The output starts small because the scale needs time to adapt. For the second sample, code 7
    // gives 425 + 136 = 561 in the log domain, which is 22 after the antilog and 88 at the output.
    EXPECT_EQ(decode_codes(d32, c32), (std::vector<int16_t>{0, 88, 120, 172, 8, -148, -332, -692, -60, 876, 3136, 5664,
                                                            -556, -6084, -7380, -6424}));
    EXPECT_TRUE(same_state(e32, d32));
}

TEST(G726Coder, DecoderMasksTheCodeToItsWidth) {
    for (int bits = 2; bits <= 5; ++bits) {
        G726State a = fresh(bits), b = fresh(bits);
        for (const int c : random_codes(200, bits, 7u + bits)) {
            // The extra bits lie wholly above the code width, so both decoders must return the
            // same sample and move to the same state.
            ASSERT_EQ(zv::g726_decode_sample(&a, c), zv::g726_decode_sample(&b, c | (0x5A << bits)));
        }
        EXPECT_TRUE(same_state(a, b));
    }
}

// The fast coder against the literal blocks, on signals that keep every value
// inside G.726's ranges: codes and reconstructed samples must agree.
TEST(G726Coder, MatchesTheSixteenBitBlocksWhileInRange) {
    struct Signal {
        const char* name;
        std::vector<int16_t> pcm;
    };
    const Signal signals[] = {
        {"speech", speech_like(40000, 11)},
        {"sine 1 kHz", full_scale_sine(16000, 1000.0)},
        {"sine 300 Hz", full_scale_sine(16000, 300.0)},
        {"sine 3.1 kHz", full_scale_sine(16000, 3100.0)},
        {"noise", noise(40000, 5, 32768)},
    };
    for (int bits = 2; bits <= 5; ++bits) {
        for (const Signal& sig : signals) {
            SCOPED_TRACE(testing::Message() << sig.name << " at " << bits << " bits");
            G726State enc = fresh(bits), dec = fresh(bits);
            // Encoder and decoder each get their own reference, because the reference also carries
            // a state from sample to sample.
            RefCoder ref_enc(bits), ref_dec(bits);
            for (size_t k = 0; k < sig.pcm.size(); ++k) {
                const int code = zv::g726_encode_sample(&enc, sig.pcm[k]);
                ASSERT_EQ(code, ref_enc.step(true, sig.pcm[k])) << k;
                ASSERT_EQ(zv::g726_decode_sample(&dec, code), ref_dec.step(false, code)) << k;
            }
            // A value of -1 shows that the signal stayed in range throughout, so the agreement
            // above was tested under the intended condition.
            EXPECT_EQ(ref_enc.departed, -1);
            EXPECT_EQ(ref_dec.departed, -1);
            EXPECT_TRUE(same_state(enc, dec));
        }
    }
}

// Full-scale square waves push the predictor sum beyond 16 bits: the codes
// agree with G.726's up to that sample and part from them there.
TEST(G726Coder, SquareWaveDepartsFromTheWrappedSums) {
    for (int bits = 2; bits <= 5; ++bits) {
        SCOPED_TRACE(bits);
        const std::vector<int16_t> pcm = full_scale_square(4000, 40);
        G726State enc = fresh(bits);
        RefCoder ref(bits);
        long first_difference = -1;
        for (size_t k = 0; k < pcm.size(); ++k) {
            const int code = zv::g726_encode_sample(&enc, pcm[k]);
            // The reference step stands on the left of the && so that it runs for every sample,
            // even after the first difference has been found.
            if (code != ref.step(true, pcm[k]) && first_difference < 0) first_difference = static_cast<long>(k);
        }
        EXPECT_GE(ref.departed, 0);
        // The codes must part at the very sample where the reference first leaves its range,
        // neither earlier nor later.
        EXPECT_EQ(first_difference, ref.departed);
    }
}

// Long seeded runs, mainly for the sanitizers: every output and every state
// field stays in range whatever the input.
TEST(G726Coder, LongRunsStayInRange) {
    constexpr int n = 100000;
    const std::vector<std::vector<int16_t>> inputs = {speech_like(n, 3), full_scale_sine(n, 1234.5),
                                                      full_scale_square(n, 20), full_scale_square(n, 7),
                                                      noise(n, 9, 32768)};
    // int16_t already bounds the low end at -32768.
    auto check_sample = [](int16_t x) { return x % 4 == 0 && x <= 32764; };
    for (int bits = 2; bits <= 5; ++bits) {
        SCOPED_TRACE(bits);
        for (const auto& pcm : inputs) {
            G726State enc = fresh(bits), dec = fresh(bits);
            for (const int16_t x : pcm) {
                const int code = zv::g726_encode_sample(&enc, x);
                ASSERT_GE(code, 0);
                ASSERT_LT(code, 1 << bits);
                // The all-zero code is valid at 2 bits, while the wider rates replace it with all
                // ones.
                if (bits > 2) {
                    ASSERT_NE(code, 0);
                }
                ASSERT_TRUE(check_sample(zv::g726_decode_sample(&dec, code)));
            }
            expect_state_in_range(enc, bits);
            EXPECT_TRUE(same_state(enc, dec));
        }
        // Arbitrary codes, and each code held constant (degenerate streams that
        // drive the zero coefficients to their limits).
        G726State dec = fresh(bits);
        for (const int c : random_codes(n, bits, 100u + bits)) {
            ASSERT_TRUE(check_sample(zv::g726_decode_sample(&dec, c)));
        }
        expect_state_in_range(dec, bits);
        int32_t widest_b = 0;
        // Holding one code lets the same signs meet again and again, so the zero coefficients
        // drift towards their limit until step and decay cancel out.
        for (int c = 0; c < (1 << bits); ++c) {
            G726State held = fresh(bits);
            for (int k = 0; k < 5000; ++k) ASSERT_TRUE(check_sample(zv::g726_decode_sample(&held, c)));
            expect_state_in_range(held, bits);
            for (const int b : {held.b1, held.b2, held.b3, held.b4, held.b5, held.b6})
                widest_b = std::max(widest_b, std::abs(b));
        }
        // The limit is 32768 at 2 to 4 bits, only just above this bound, so some coefficient must
        // actually arrive there within the 5000 samples.
        EXPECT_GT(widest_b, 32767);  // the path beyond FMULT's 16 bits was taken
    }
}

// ---------------------------------------------------------------------------
// Packing

struct Worked {
    // Each example has 16 codes, which fill 2 * bits bytes exactly, so both orders are complete
    // without padding bits.
    int bits;
    std::vector<int> codes;
    std::vector<uint8_t> lsb, msb;
};

const Worked worked[] = {
    {2, {0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1}, {0x54, 0xA5, 0xAA, 0x55}, {0x15, 0x5A, 0xAA, 0x55}},
    {3,
     {7, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 3, 3, 3, 1},
     {0xDF, 0xB6, 0x91, 0x24, 0xBB, 0x2D},
     {0xED, 0xB6, 0xE4, 0x92, 0x56, 0xD9}},
    {4,
     {15, 7, 7, 7, 7, 7, 8, 8, 8, 8, 12, 15, 2, 5, 5, 4},
     {0x7F, 0x77, 0x77, 0x88, 0x88, 0xFC, 0x52, 0x45},
     {0xF7, 0x77, 0x77, 0x88, 0x88, 0xCF, 0x25, 0x54}},
    {5,
     {31, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16, 28, 8, 10, 10, 9},
     {0xFF, 0xBD, 0xF7, 0x1E, 0x84, 0x10, 0x42, 0x8E, 0x94, 0x4A},
     {0xFB, 0xDE, 0xF7, 0xBE, 0x10, 0x84, 0x21, 0xC4, 0x29, 0x49}},
};

TEST(G726Packing, WorkedExampleBothOrders) {
    for (const Worked& w : worked) {
        SCOPED_TRACE(w.bits);
        EXPECT_EQ(pack_bits(w.codes, w.bits, false), w.lsb);
        EXPECT_EQ(pack_bits(w.codes, w.bits, true), w.msb);

        // The buffer is rewritten in place to MSB-first and back again, so the second check also
        // shows that the two functions undo each other.
        std::vector<uint8_t> buf = w.lsb;
        EXPECT_EQ(zv::g726_to_msb_first(buf.data(), w.bits, static_cast<int16_t>(buf.size())), 0);
        EXPECT_EQ(buf, w.msb);
        EXPECT_EQ(zv::g726_to_lsb_first(buf.data(), w.bits, static_cast<int16_t>(buf.size())), 0);
        EXPECT_EQ(buf, w.lsb);

        // Unpacking feeds the decoder exactly these codes.
        G726State by_block = fresh(w.bits), by_code = fresh(w.bits);
        std::vector<int16_t> out(16, 0x7777);
        zv::g726_decode_block(&by_block, w.lsb.data(), out.data(), static_cast<int16_t>(w.lsb.size()));
        EXPECT_EQ(out, decode_codes(by_code, w.codes));
        EXPECT_TRUE(same_state(by_block, by_code));
    }
}

TEST(G726Packing, EncodeBlockPacksTheCoderCodesLsbFirst) {
    const std::vector<int16_t> pcm = speech_like(480, 21);
    for (int bits = 2; bits <= 5; ++bits) {
        G726State block = fresh(bits), single = fresh(bits);
        // 480 codes fill whole bytes at every width: 60 bytes for each bit of the code, for
        // example 180 at 3 bits.
        std::vector<uint8_t> payload(480 * bits / 8);
        zv::g726_encode_block(&block, pcm.data(), payload.data(), 480);
        EXPECT_EQ(payload, pack_bits(encode_codes(single, pcm), bits, false)) << bits;
        EXPECT_TRUE(same_state(block, single));
    }
}

// Odd counts lose their last sample; every byte written is whole, and no
// byte past the codes is touched.
TEST(G726Packing, EncodeBlockCountsAndTail) {
    struct Case {
        int bits;
        int16_t n;
        int encoded;
        size_t bytes;
    };
    // The odd sample is dropped before the bytes are counted: 11 samples at 3 bits leave 10 codes,
    // or 30 bits in 4 bytes. A count of 1, 0 or -3 must write nothing.
    const Case cases[] = {
        {4, 5, 4, 2},       {3, 11, 10, 4},     {5, 3, 2, 2},       {2, 1, 0, 0},       {4, 0, 0, 0}, {4, -3, 0, 0},
        {2, 481, 480, 120}, {3, 481, 480, 180}, {4, 481, 480, 240}, {5, 481, 480, 300}, {3, 2, 2, 1},
    };
    const std::vector<int16_t> pcm = speech_like(481, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, n = " << c.n);
        G726State block = fresh(c.bits), single = fresh(c.bits);
        std::vector<uint8_t> payload(400, 0xA5);
        zv::g726_encode_block(&block, pcm.data(), payload.data(), c.n);
        // The single-sample coder gets only the samples that count, so equal states show that the
        // block coder did not run the dropped sample either.
        const std::vector<int> codes = encode_codes(single, std::vector<int16_t>(pcm.begin(), pcm.begin() + c.encoded));
        EXPECT_TRUE(same_state(block, single));
        std::vector<uint8_t> want = pack_bits(codes, c.bits, false);  // zero above the last code
        ASSERT_EQ(want.size(), c.bytes);
        // The expected bytes are extended with the fill value to the full buffer, so one
        // comparison checks both the payload and the untouched rest.
        want.resize(payload.size(), 0xA5);
        EXPECT_EQ(payload, want);
    }
}

TEST(G726Packing, DecodeBlockCountsAndReadsNoFurther) {
    struct Case {
        int bits;
        int16_t bytes;
        int samples;
    };
    // The sample count is 8 * bytes / bits rounded down, so 3 bytes at 5 bits give 4 samples and
    // the last four bits are ignored. A negative length gives no samples.
    const Case cases[] = {{2, 20, 80}, {3, 30, 80}, {3, 8, 21}, {4, 3, 6}, {5, 120, 192},
                          {5, 3, 4},   {5, 1, 1},   {2, 0, 0},  {4, -2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.bytes << " bytes");
        // The negative length is passed to the decoder as it is, but cannot be used as a size for
        // the buffers here.
        const int len = std::max<int>(c.bytes, 0);
        std::vector<uint8_t> payload(len);
        std::mt19937 rng(c.bits * 1000u + len);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        // Exactly sized heap copy: ASan reports any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[len > 0 ? len : 1]);
        std::copy(payload.begin(), payload.end(), exact.get());

        G726State block = fresh(c.bits), single = fresh(c.bits);
        std::vector<int16_t> out(300, 0x1357);
        zv::g726_decode_block(&block, exact.get(), out.data(), c.bytes);
        std::vector<int16_t> want = decode_codes(single, unpack_bits(payload, c.bits, false));
        ASSERT_EQ(want.size(), static_cast<size_t>(c.samples));
        want.resize(out.size(), 0x1357);
        EXPECT_EQ(out, want);
        EXPECT_TRUE(same_state(block, single));
    }
}

TEST(G726Packing, BitOrderRewritesAgreeWithTheBitLayout) {
    std::mt19937 rng(77);
    for (int bits = 2; bits <= 5; ++bits) {
        for (int bytes = 0; bytes <= 300; ++bytes) {
            // The rewrites accept only lengths that hold whole codes, which means multiples of 3
            // bytes at 3 bits and of 5 bytes at 5 bits.
            if ((8 * bytes) % bits != 0) continue;
            std::vector<uint8_t> lsb(bytes);
            for (auto& b : lsb) b = static_cast<uint8_t>(rng());
            const std::vector<int> codes = unpack_bits(lsb, bits, false);
            std::vector<uint8_t> buf = lsb;
            ASSERT_EQ(zv::g726_to_msb_first(buf.data(), bits, static_cast<int16_t>(bytes)), 0);
            ASSERT_EQ(buf, pack_bits(codes, bits, true)) << bits << " " << bytes;
            ASSERT_EQ(zv::g726_to_lsb_first(buf.data(), bits, static_cast<int16_t>(bytes)), 0);
            ASSERT_EQ(buf, lsb) << bits << " " << bytes;
        }
    }
}

TEST(G726Packing, RewritesRefuseIncompleteCodesUntouched) {
    struct Case {
        int bits;
        int16_t bytes;
        int result;
    };
    // A call is refused for a width outside 2 to 5, for a negative length and for a length that
    // ends inside a code. Eight bytes at 3 bits are 64 bits, which is not a multiple of 3, while
    // an empty buffer is accepted.
    const Case cases[] = {
        {3, 8, -1}, {3, 6, 0}, {3, 12, 0}, {3, 2, -1},  {5, 8, -1}, {5, 10, 0}, {5, 6, -1},
        {2, 7, 0},  {4, 9, 0}, {4, 0, 0},  {4, -2, -1}, {1, 4, -1}, {6, 6, -1}, {0, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.bytes << " bytes");
        std::vector<uint8_t> a(16), b;
        // The bytes of this pattern differ from one another, so moved bytes would be noticed as
        // well as changed ones.
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(0x3C + 37 * i);
        b = a;
        EXPECT_EQ(zv::g726_to_msb_first(a.data(), c.bits, c.bytes), c.result);
        EXPECT_EQ(zv::g726_to_lsb_first(b.data(), c.bits, c.bytes), c.result);
        if (c.result != 0) {
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i], static_cast<uint8_t>(0x3C + 37 * i));
                EXPECT_EQ(b[i], static_cast<uint8_t>(0x3C + 37 * i));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Records that were never reset, were damaged or are hostile. The output may
// be garbage, but it must be the same on every run, stay within the buffers
// and involve no undefined behaviour (the sanitizer build aborts on any).

// The record's 26 fields in their order, sample_form first.
using Fields = std::array<int32_t, 26>;
// The two conversions below copy the state as raw bytes, so the sizes must match; a field added to
// the state stops the build here.
static_assert(sizeof(Fields) == sizeof(G726State));

Fields fields_of(const G726State& s) {
    Fields f;
    std::memcpy(f.data(), &s, sizeof s);
    return f;
}

G726State state_of(const Fields& f) {
    G726State s;
    std::memcpy(&s, f.data(), sizeof s);
    return s;
}

// A value for field `i`: the ends of the 32-bit range and their neighbours,
// any bit pattern, values near the working ranges, and for the floating
// fields the largest exponent with stray bits above the format.
int32_t hostile_value(std::mt19937& rng, int i) {
    static constexpr int32_t extremes[] = {INT32_MIN,  INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0,      -1,
                                           1,          -32768,        32767,     65536,         -65536, 1 << 30,
                                           -(1 << 30), 1 << 24};
    // These indices follow the field order of the state with sample_form at 0, so they must be
    // changed if that order changes.
    const bool floating = (i >= 13 && i <= 18) || i == 21 || i == 22;  // dq1..dq6, sr1, sr2
    switch (rng() % (floating ? 5 : 4)) {
    case 0: return extremes[rng() % std::size(extremes)];
    case 1: return static_cast<int32_t>(rng());
    case 2: return static_cast<int32_t>(rng() % 8192) - 4096;
    case 3: return fields_of(fresh(4))[static_cast<size_t>(i)];  // its reset value
    // The three parts set stray bits above the 11-bit format, force the exponent to 15, and leave
    // sign and mantissa random, including mantissas below the normalised 32.
    default: return static_cast<int32_t>((rng() & 0xFFFFF800u) | 0x3C0u | (rng() & 0x43Fu));
    }
}

int32_t hostile_code_bits(std::mt19937& rng, int trial) {
    static constexpr int32_t odd[] = {0, 1, 6, -7, 1000, -1, INT32_MIN, INT32_MAX, 1 << 16};
    // Two out of three trials use a valid width, and over 12 trials in a row every width from 2 to
    // 5 comes up. The remaining trials take an arbitrary number or one from the list.
    if (trial % 3 != 2) return 2 + trial % 4;  // every width, with the other fields hostile
    return rng() % 4 == 0 ? static_cast<int32_t>(rng()) : odd[rng() % std::size(odd)];
}

G726State hostile_state(std::mt19937& rng, int trial) {
    Fields f = fields_of(fresh(4));
    for (size_t i = 0; i < f.size(); ++i) {
        if (rng() % 8 != 0) f[i] = hostile_value(rng, static_cast<int>(i));  // some keep their reset value
    }
    G726State s = state_of(f);
    // The width is set last because the loop above may have written any value into this field.
    s.code_bits = hostile_code_bits(rng, trial);
    return s;
}

std::vector<int16_t> hostile_samples(std::mt19937& rng, int n) {
    std::vector<int16_t> pcm(n);
    // One kind is chosen for the whole block: arbitrary samples, full-scale jumps every three
    // samples, or near silence between -32 and 31.
    const auto kind = rng() % 3;
    for (int k = 0; k < n; ++k) {
        if (kind == 0)
            pcm[k] = static_cast<int16_t>(rng());
        else if (kind == 1)
            pcm[k] = (k / 3) % 2 ? int16_t{-32768} : int16_t{32767};
        else
            pcm[k] = static_cast<int16_t>((rng() % 64) - 32);
    }
    return pcm;
}

// Decoded samples are 14-bit values times 4, so the largest is 8191 * 4 = 32764.
bool valid_output_sample(int16_t x) {
    return x % 4 == 0 && x <= 32764;  // int16_t bounds the low end at -32768
}

TEST(G726HostileRecord, BlocksStayDefinedInBoundsAndDeterministic) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 3000; ++trial) {
        const G726State start = hostile_state(rng, trial);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", code_bits " << start.code_bits);
        const bool valid_width = start.code_bits >= 2 && start.code_bits <= 5;

        // Encode into a buffer of exactly the bytes the block may write (the
        // widest rate's when the width is not one of the four).
        const auto n = static_cast<int16_t>(1 + rng() % 481);
        const std::vector<int16_t> pcm = hostile_samples(rng, n);
        // Clearing the lowest bit of n drops an odd last sample, as the encoder does.
        const int write_bits = (n & ~1) * (valid_width ? start.code_bits : 5);
        std::vector<uint8_t> payload_a(static_cast<size_t>(std::max(1, (write_bits + 7) / 8)), 0xA5);
        std::vector<uint8_t> payload_b = payload_a;
        // Both runs start from copies of the same state. A result that depended on uninitialised
        // memory could show up as a difference between them.
        G726State enc_a = start, enc_b = start;
        zv::g726_encode_block(&enc_a, pcm.data(), payload_a.data(), n);
        zv::g726_encode_block(&enc_b, pcm.data(), payload_b.data(), n);
        ASSERT_EQ(payload_a, payload_b);
        ASSERT_TRUE(same_state(enc_a, enc_b));

        // Decode arbitrary bytes from a buffer of exactly their size into one
        // of exactly the samples due (of the most a width can give when
        // code_bits is none of the four; a sentinel that no decoded sample
        // can equal then shows where the writing stopped).
        const auto bytes = static_cast<int16_t>(1 + rng() % 300);
        std::vector<uint8_t> in(static_cast<size_t>(bytes));
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        // Four samples per byte is the most that can come out, reached at 2 bits, so this buffer
        // is large enough for any of the four widths.
        const size_t due = valid_width ? 8u * bytes / start.code_bits : 4u * bytes;
        constexpr int16_t sentinel = 0x7FFF;
        std::vector<int16_t> out_a(due, sentinel), out_b(due, sentinel);
        G726State dec_a = start, dec_b = start;
        zv::g726_decode_block(&dec_a, in.data(), out_a.data(), bytes);
        zv::g726_decode_block(&dec_b, in.data(), out_b.data(), bytes);
        ASSERT_EQ(out_a, out_b);
        ASSERT_TRUE(same_state(dec_a, dec_b));
        // The first sentinel marks the end of the written samples, because 32767 is not a multiple
        // of 4 and so cannot be decoder output.
        const auto written = static_cast<size_t>(std::find(out_a.begin(), out_a.end(), sentinel) - out_a.begin());
        if (valid_width) {
            ASSERT_EQ(written, due);
        } else {
            bool some_width = false;
            // The test does not prescribe which width is used in place of an invalid one; it only
            // asks that the number of samples fits one of the four.
            for (int w = 2; w <= 5; ++w) some_width |= written == 8u * bytes / w;
            ASSERT_TRUE(some_width) << written << " samples from " << bytes << " bytes";
            ASSERT_TRUE(std::all_of(out_a.begin() + static_cast<std::ptrdiff_t>(written), out_a.end(),
                                    [](int16_t x) { return x == sentinel; }));
        }
        for (size_t k = 0; k < written; ++k) ASSERT_TRUE(valid_output_sample(out_a[k])) << k << ": " << out_a[k];
    }
}

TEST(G726HostileRecord, SampleCoderStaysDefined) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 1500; ++trial) {
        G726State enc = hostile_state(rng, trial), dec = hostile_state(rng, trial);
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        for (int k = 0; k < 40; ++k) {
            const int code = zv::g726_encode_sample(&enc, static_cast<int16_t>(rng()));
            ASSERT_GE(code, 0);
            // The bound is 32 and not 1 << code_bits, because the width in these states may itself
            // be invalid; 32 covers the widest rate.
            ASSERT_LT(code, 32);
            // The code is an arbitrary 32-bit number, so the decoder has to cope with bits far
            // above the code width.
            ASSERT_TRUE(valid_output_sample(zv::g726_decode_sample(&dec, static_cast<int>(rng()))));
        }
    }
}

// A stream coded in frames, the state entering the block coder afresh with
// each, gives exactly what the sample coder gives, also on the degenerate
// streams that drive the state to the ends of its ranges.
TEST(G726Coder, FramedStreamsMatchTheSampleCoder) {
    // 80 codes fill 10 * bits bytes, so every frame ends on a byte border at each width and frames
    // can be compared or addressed on their own.
    constexpr int n = 24000, frame = 80;
    const std::vector<std::vector<int16_t>> inputs = {speech_like(n, 8), full_scale_square(n, 20),
                                                      full_scale_square(n, 6), noise(n, 31, 32768),
                                                      std::vector<int16_t>(n, 0)};
    for (int bits = 2; bits <= 5; ++bits) {
        SCOPED_TRACE(bits);
        for (size_t i = 0; i < inputs.size(); ++i) {
            G726State by_frame = fresh(bits), by_sample = fresh(bits);
            std::vector<uint8_t> payload(frame * bits / 8);
            for (int f = 0; f < n / frame; ++f) {
                const int16_t* pcm = inputs[i].data() + f * frame;
                zv::g726_encode_block(&by_frame, pcm, payload.data(), frame);
                // The sample coder keeps its state across frames, just like the block coder beside
                // it, so a loss at a frame border would show in the next payload.
                const std::vector<int> codes = encode_codes(by_sample, std::vector<int16_t>(pcm, pcm + frame));
                ASSERT_EQ(payload, pack_bits(codes, bits, false)) << "input " << i << ", frame " << f;
            }
            EXPECT_TRUE(same_state(by_frame, by_sample)) << "input " << i;
        }
        // Decoding: arbitrary codes, and each code held for a long run.
        std::vector<std::vector<int>> streams = {random_codes(n, bits, 500u + bits)};
        // Adds a stream of 6000 copies of the code c, which makes 75 frames.
        for (int c = 0; c < (1 << bits); ++c) streams.emplace_back(6000, c);
        for (size_t i = 0; i < streams.size(); ++i) {
            const std::vector<uint8_t> packed = pack_bits(streams[i], bits, false);
            const int frame_bytes = frame * bits / 8;
            G726State by_frame = fresh(bits), by_sample = fresh(bits);
            std::vector<int16_t> out(frame);
            for (size_t f = 0; f + frame <= streams[i].size(); f += frame) {
                // f is a multiple of 80, so f * bits / 8 is exact and points to the first byte of
                // the frame.
                zv::g726_decode_block(&by_frame, packed.data() + f * bits / 8, out.data(),
                                      static_cast<int16_t>(frame_bytes));
                const std::vector<int16_t> want = decode_codes(
                    by_sample, std::vector<int>(streams[i].begin() + static_cast<std::ptrdiff_t>(f),
                                                streams[i].begin() + static_cast<std::ptrdiff_t>(f + frame)));
                ASSERT_EQ(out, want) << "stream " << i << ", sample " << f;
            }
            EXPECT_TRUE(same_state(by_frame, by_sample)) << "stream " << i;
        }
    }
}

}  // namespace
