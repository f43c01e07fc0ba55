// G.711 A-law and mu-law behind codec types 1, 2, 65 and 66. Stateless: the
// record is the type field alone, and every frame is coded on its own.
#ifndef ZV_CODEC_G711_H
#define ZV_CODEC_G711_H

#include <array>
#include <cstdint>

#include "codec_path.h"

namespace zv {

// Codes pass through this block in both directions: one code per sample, in
// the low byte of its entry. 481 codes is the sample limit of an encode.
struct G711CodeBlock {
    uint16_t flag;  // 1 once the block holds codes
    uint16_t codes[481];
};
static_assert(sizeof(G711CodeBlock) == 964);

// Decoder outputs on the 16-bit scale, indexed by code.
extern const std::array<int16_t, 256> g711_alaw_expand_table;
extern const std::array<int16_t, 256> g711_ulaw_expand_table;

void g711_alaw_compress(const int16_t* samples, int n, G711CodeBlock* block);
void g711_ulaw_compress(const int16_t* samples, int n, G711CodeBlock* block);
void g711_alaw_expand(const G711CodeBlock* block, int n, int16_t* samples);
void g711_ulaw_expand(const G711CodeBlock* block, int n, int16_t* samples);

// n is 1..481 and type one of 1, 2, 65, 66 (checked by the caller). Writes
// the whole frame: header, length n / 2 and payload, 4 + 2w bytes and no
// other; an odd last sample is not carried.
void g711_encode_frame(const int16_t* samples, uint8_t* frame, int n, int16_t type);

// The frame's type and length have been checked. Writes 2w samples.
void g711_decode_frame(const uint8_t* frame, int16_t* samples, int16_t type);

// The same on a given path, which must be available (tests compare paths).
// Encode writes the 4 + 2w bytes of the frame and no other.
void g711_encode_frame_on(CodecPath path, const int16_t* samples, uint8_t* frame, int n, int16_t type);
void g711_decode_frame_on(CodecPath path, const uint8_t* frame, int16_t* samples, int16_t type);

}  // namespace zv

#endif  // ZV_CODEC_G711_H
