// The lane coders behind the batch calls: one stream per vector lane, every
// lane coding its own state in lock-step with the others. Each lane gives
// exactly the bytes, samples and state of the single-stream coder.
//
// Internal to the voice codec library; the batch unit is the only caller.
#ifndef ZV_CODEC_BATCH_LANES_H
#define ZV_CODEC_BATCH_LANES_H

#include <cstdint>

#include "adpcm.h"
#include "codec_path.h"
#include "codec_types.h"
#include "g726.h"
#include "g726w.h"

namespace zv {

inline constexpr int batch_max_group = 32;

// Streams one group of a codec family codes together on a path: a vector's
// lanes (16 on AVX-512, 8 on AVX2), two vectors' for IMA ADPCM; 0 where the
// batch calls run every entry of the family as a single call.
int batch_lanes(CodecPath path, CodecFamily family);

// G.726 at `bits` (2..5) per code for batch_lanes(path, g726) states at once, each
// taken as it is (the caller limits it to the coder's ranges first). Encode
// codes n samples (n even, > 0) of each stream and packs them LSB-first into
// ceil(n * bits / 8) whole bytes, bits above the last code 0. Decode unpacks
// `count` codes LSB-first and writes as many samples.
void g726_encode_lanes(CodecPath path, int bits, G726State* states, const int16_t* const samples[],
                       uint8_t* const payloads[], int n);
void g726_decode_lanes(CodecPath path, int bits, G726State* states, const uint8_t* const payloads[],
                       int16_t* const samples[], int count);

// IMA ADPCM for batch_lanes(path, adpcm) states at once (step indexes within
// 0..88). Encode writes ceil(n / 2) bytes, the first code of each in the high
// nibble (an odd last code leaves the low nibble 0). Decode reads the high
// nibble of each byte first, or the low one when low_nibble_first.
void adpcm_encode_lanes(CodecPath path, AdpcmState* states, const int16_t* const samples[], uint8_t* const codes[],
                        int n);
void adpcm_decode_lanes(CodecPath path, AdpcmState* states, const uint8_t* const codes[], int16_t* const samples[],
                        int n, bool low_nibble_first);

// The word-packed coder for batch_lanes(path, g726w) states at once. Encode codes n
// samples of each stream and writes its n / 8 whole payload words (the codes
// of the last n mod 8 samples are not sent, though the state has advanced);
// decode reads `words` payload words and writes 8 samples per word.
void g726w_encode_lanes(CodecPath path, G726WordState* states, const int16_t* const samples[],
                        uint8_t* const payloads[], int n);
void g726w_decode_lanes(CodecPath path, G726WordState* states, const uint8_t* const payloads[],
                        int16_t* const samples[], int words);

}  // namespace zv

#endif  // ZV_CODEC_BATCH_LANES_H
