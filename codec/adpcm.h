// IMA ADPCM behind codec types 3, 35 and 67: one 4-bit code per sample, four
// codes per payload word. The three types share the coder and differ in the
// frame header they carry and in the nibble order within a byte.
#ifndef ZV_CODEC_ADPCM_H
#define ZV_CODEC_ADPCM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_path.h"

namespace zv {

struct AdpcmState {
    int16_t predictor;  // the last reconstructed sample
    int8_t step_index;  // 0..88
};

// The caller-owned record: the 16-bit type, then the two fields unaligned.
// It is 5 bytes; nothing from byte 5 on belongs to it.
#pragma pack(push, 1)
struct AdpcmRecord {
    int16_t type;
    int16_t predictor;
    int8_t step_index;
};
#pragma pack(pop)
static_assert(sizeof(AdpcmRecord) == 5);
static_assert(offsetof(AdpcmRecord, predictor) == 2);
static_assert(offsetof(AdpcmRecord, step_index) == 4);

inline constexpr int adpcm_max_step_index = 88;

// Records are caller memory of any alignment, so the fields are copied into an
// aligned state around each call. A step index outside 0..88 (a damaged
// record) is limited on the way in, so the step table is never overrun.
inline AdpcmState adpcm_load_record(const void* record) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    AdpcmState state;
    std::memcpy(&state.predictor, bytes + offsetof(AdpcmRecord, predictor), sizeof state.predictor);
    std::memcpy(&state.step_index, bytes + offsetof(AdpcmRecord, step_index), sizeof state.step_index);
    if (state.step_index < 0) state.step_index = 0;
    if (state.step_index > adpcm_max_step_index) state.step_index = adpcm_max_step_index;
    return state;
}

inline void adpcm_store_record(void* record, const AdpcmState& state) {
    auto* bytes = static_cast<unsigned char*>(record);
    std::memcpy(bytes + offsetof(AdpcmRecord, predictor), &state.predictor, sizeof state.predictor);
    std::memcpy(bytes + offsetof(AdpcmRecord, step_index), &state.step_index, sizeof state.step_index);
}

void adpcm_state_reset(AdpcmState* state);

// Encodes n samples from the state, two codes per byte, the first in the high
// nibble (an odd last code leaves the low nibble 0); leaves the final state.
void adpcm_encode(const int16_t* samples, uint8_t* codes, int n, AdpcmState* state);

// Decodes n codes, high nibble of each byte first, into n samples.
void adpcm_decode(const uint8_t* codes, int16_t* samples, int n, AdpcmState* state);

// The same on a given available path; low_nibble_first reads the low nibble
// of each byte first (type 35's order).
void adpcm_decode_on(CodecPath path, const uint8_t* codes, int16_t* samples, int n, AdpcmState* state,
                     bool low_nibble_first);

// Exchanges the two nibbles of each byte, in place.
void adpcm_swap_nibbles(uint8_t* bytes, int count);

// Where a frame's codes lie and which samples they carry: the part of a frame
// operation around its codes, for coders that code many frames together.
struct AdpcmFrameCodes {
    int first_sample;       // the codes carry samples[first_sample] on
    int count;              // number of codes
    std::size_t offset;     // frame byte of the first code
    unsigned words;         // encode: payload words of the frame
    bool low_nibble_first;  // type 35: the first code of a byte in its low nibble
};

// Encode, first step: writes the header words the type carries (type 35
// starts from its first sample). The codes then go to frame + offset, high
// nibble first, and adpcm_encode_frame_finish completes the frame.
AdpcmFrameCodes adpcm_encode_frame_start(AdpcmState* state, const int16_t* samples, uint8_t* frame, int16_t type,
                                         int n);
void adpcm_encode_frame_finish(const AdpcmFrameCodes& codes, uint8_t* frame);

// Decode, first step: takes a header into the state, writes type 35's first
// sample and sets *count. The codes at frame + offset then decode into
// samples + first_sample.
AdpcmFrameCodes adpcm_decode_frame_start(AdpcmState* state, const uint8_t* frame, int16_t* samples, int16_t type,
                                         int16_t* count);

// n is 1..481 and type one of 3, 35, 67 (checked by the caller). Writes the
// whole frame.
void adpcm_encode_frame(AdpcmState* state, const int16_t* samples, uint8_t* frame, int16_t type, int n);

// The frame's type and length have been checked. Writes the samples and sets
// *count to their number: 4w - 8 (type 3), 4w - 7 (type 35), 4w (type 67).
void adpcm_decode_frame(AdpcmState* state, const uint8_t* frame, int16_t* samples, int16_t type, int16_t* count);

}  // namespace zv

#endif  // ZV_CODEC_ADPCM_H
