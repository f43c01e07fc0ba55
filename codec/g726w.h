// Word-packed 16 kbit/s ADPCM (codec type 68): one 2-bit code per sample,
// eight codes per 16-bit payload word with the first code in bits 15-14.
//
// The coder has the shape of 16 kbit/s G.726 (two poles, six zeros, the same
// adaptation and tone detector) but computes it in a fixed-point form of its
// own: unscaled 16-bit input, exact 32-bit prediction sums, and every state
// field kept wrapped to 16 bits except the locked scale factor. An encoder and
// decoder of this type stay in step only if both compute exactly this.
//
// Internal to the voice codec library; the interface unit is the only caller.
#ifndef ZV_CODEC_G726W_H
#define ZV_CODEC_G726W_H

#include <cstddef>
#include <cstdint>

#include "codec_path.h"

namespace zv {

// The state lives in a caller's record directly behind the 16-bit type field,
// with no padding: hence 2-byte packing, which puts yl at record byte 48.
#pragma pack(push, 2)
struct G726WordState {
    int16_t sr1_half, sr2_half;            // last two reconstructed signals, halved
    int16_t a1, a2;                        // pole coefficients, units of 2^-14
    int16_t b1, b2, b3, b4, b5, b6;        // zero coefficients, units of 2^-13
    int16_t dq6, dq5, dq4, dq3, dq2, dq1;  // quantized differences, dq1 newest
    int16_t dms, dml;                      // short- and long-term averages of F
    int16_t ap;                            // speed control
    int16_t yu;                            // unlocked scale factor
    int16_t td;                            // tone detected on the last sample
    int16_t dqsez1, dqsez2;                // last two DQSEZ values, low 16 bits
    int32_t yl;                            // locked scale factor
};
#pragma pack(pop)

struct G726WordRecord {
    int16_t type;
    G726WordState st;
};

static_assert(sizeof(G726WordState) == 50);
static_assert(sizeof(G726WordRecord) == 52);
static_assert(offsetof(G726WordRecord, st) == 2);
static_assert(offsetof(G726WordRecord, st) + offsetof(G726WordState, yl) == 48);
static_assert(offsetof(G726WordState, dq1) == 30);

// Codes one frame operation holds; enough for the 481 samples an encode takes.
inline constexpr int g726_word_code_buffer = 484;

// Every field to its start value (histories 32, not zero).
void g726w_state_reset(G726WordState* s);

// One code (0..3) per sample, one byte each. Does nothing for n <= 0.
void g726w_encode(const int16_t* samples, uint8_t* codes, int16_t n, G726WordState* s);

// One sample per code; only the low two bits of each code byte count.
void g726w_decode(const uint8_t* codes, int16_t* samples, int16_t n, G726WordState* s);

// The same on a given available path (tests compare paths). The sse2 path is
// the plain one: the coder's lane code is SSE2 in the portable build already.
void g726w_encode_on(CodecPath path, const int16_t* samples, uint8_t* codes, int16_t n, G726WordState* s);
void g726w_decode_on(CodecPath path, const uint8_t* codes, int16_t* samples, int16_t n, G726WordState* s);

// Writes the header word 0x0100, the word count w = n / 8 as a 16-bit word
// (0 when n <= 0) and w payload words: 4 + 2w bytes.
void g726w_pack(const uint8_t* codes, uint8_t* frame, int16_t n);

// Reads w from byte 2 of the frame and writes its 8w codes.
void g726w_unpack(const uint8_t* frame, uint8_t* codes);

// Encodes n samples and writes the frame (4 + 2(n / 8) bytes); the codes of
// the last n mod 8 samples are not sent, though the state has advanced.
void g726w_encode_frame(G726WordState* s, const int16_t* samples, uint8_t* frame, int16_t n);

// Decodes the 8w codes of a frame (w = byte 2) into 8w samples.
void g726w_decode_frame(G726WordState* s, const uint8_t* frame, int16_t* samples);

}  // namespace zv

#endif  // ZV_CODEC_G726W_H
