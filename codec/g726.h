// G.726 ADPCM at 16, 24, 32 and 40 kbit/s on 16-bit linear PCM: the state
// record, the per-sample coder, LSB-first packing and the in-place rewrites
// between LSB-first and MSB-first code order.
//
// The coder runs G.726's fixed-point blocks on the 14 upper bits of each
// sample, in 32-bit arithmetic throughout (the predictor sums are not wrapped
// at 16 bits). Decoded samples are the reconstructed signal limited
// to -8192..8191 and multiplied by 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_path.h"

namespace zv {

// One coder state, encoder or decoder. dq1..dq6, sr1 and sr2 hold G.726's
// 11-bit floating format: sign in bit 10, exponent in bits 9-6,
// mantissa in bits 5-0. pk1/pk2 are 0 for a non-negative and -1 for a
// negative DQ+SEZ.
//
// The coder takes a state as it finds it: one that was never reset or was
// damaged gives arbitrary but repeatable output, never undefined behaviour.
// The width always comes from code_bits; a value outside 2..5 selects one of
// the four rates.
struct G726State {
    int32_t sample_form, code_bits, a1, a2, ap, b1, b2, b3, b4, b5, b6, dml, dms, dq1, dq2, dq3, dq4, dq5, dq6, pk1,
        pk2, sr1, sr2, td, yl, yu;
};
static_assert(sizeof(G726State) == 104);
static_assert(offsetof(G726State, yl) == 96);

// The caller-owned record as the codec interface lays it out: the 16-bit
// codec type, two bytes of padding, then the state.
struct G726Record {
    int16_t type;
    int16_t pad;
    G726State st;
};
static_assert(sizeof(G726Record) == 108);
static_assert(offsetof(G726Record, st) == 4);
static_assert(offsetof(G726Record, st) + offsetof(G726State, yl) == 100);
static_assert(offsetof(G726Record, st) + offsetof(G726State, yu) == 104);

// Every field to its start value; code_bits is 2, 3, 4 or 5.
void g726_state_reset(G726State* s, int code_bits);

// Limits the fields whose arithmetic could overflow to the ranges the coder
// keeps them in, as the block coders do on entry; a state reached from a
// reset is left as it is.
void g726_limit_to_coder_ranges(G726State* s);

// One sample in, one code (0 .. 2^code_bits - 1) out.
int g726_encode_sample(G726State* s, int16_t sample);

// One code in (masked to code_bits), one sample out: a multiple of 4 in
// -32768..32764.
int16_t g726_decode_sample(G726State* s, int code);

// Encodes n & ~1 samples (an odd last sample is left out and never reaches
// the state) and packs their codes LSB-first from payload[0] on. Writes
// ceil((n & ~1) * code_bits / 8) bytes, each one whole: bits beyond the last
// code are zero. n <= 0 does nothing.
void g726_encode_block(G726State* s, const int16_t* samples, uint8_t* payload, int16_t n);

// Unpacks LSB-first and decodes floor(8 * bytes / code_bits) codes into as
// many samples; leftover bits are ignored. Reads no byte past `bytes`. A
// caller that sizes the sample buffer by some other width must make
// code_bits agree with it first.
void g726_decode_block(G726State* s, const uint8_t* payload, int16_t* samples, int16_t bytes);

// The same on a given available path (tests compare paths).
void g726_encode_block_on(CodecPath path, G726State* s, const int16_t* samples, uint8_t* payload, int16_t n);
void g726_decode_block_on(CodecPath path, G726State* s, const uint8_t* payload, int16_t* samples, int16_t bytes);

// In-place rewrites of a packed payload between LSB-first and MSB-first code
// order. Return 0, or -1 with the payload untouched when 8 * bytes is not a
// whole number of codes (or the width is not 2..5, or bytes is negative).
int g726_to_msb_first(uint8_t* payload, int code_bits, int16_t bytes);
int g726_to_lsb_first(uint8_t* payload, int code_bits, int16_t bytes);

// G.726's blocks that the coder is built from, for tests.
// FMULT: coefficient (units of 2^-14) times an 11-bit floating value; the
// result carries one more fraction bit than the signal (SE = sum >> 1).
int32_t g726_fmult(int32_t coef, int32_t fl);
// ACCUM over the state's eight FMULTs, unwrapped: SEZI (the six zero-section
// products) and SEI (all eight); SEZ and SE are these shifted right by 1.
void g726_predictor_sums(const G726State* s, int32_t* sezi, int32_t* sei);
// FLOAT A/B: a signed value to the 11-bit floating format; values beyond
// +-32767 are limited first.
int32_t g726_to_float(int32_t value);
// LOG: the magnitude of a signed difference as a base-2 logarithm with 7
// fraction bits; values beyond +-32767 are limited first.
int32_t g726_log(int32_t d);

}  // namespace zv
