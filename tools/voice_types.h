// Every codec type code of the voice frame interface, with its name, for
// programs that go through all the types the library accepts.
#ifndef ZV_TOOLS_VOICE_TYPES_H
#define ZV_TOOLS_VOICE_TYPES_H

#include <cstdint>

#include "hi_voice.h"

namespace zv {

struct VoiceTypeName {
    int16_t type;
    const char* name;
};

inline constexpr VoiceTypeName kVoiceTypes[] = {
    {VOICE_TYPE_G711A, "VOICE_TYPE_G711A"},
    {VOICE_TYPE_G711U, "VOICE_TYPE_G711U"},
    {VOICE_TYPE_ADPCM, "VOICE_TYPE_ADPCM"},
    {VOICE_TYPE_G726_16, "VOICE_TYPE_G726_16"},
    {VOICE_TYPE_G726_24, "VOICE_TYPE_G726_24"},
    {VOICE_TYPE_G726_32, "VOICE_TYPE_G726_32"},
    {VOICE_TYPE_G726_40, "VOICE_TYPE_G726_40"},
    {VOICE_TYPE_ADPCM_IMA, "VOICE_TYPE_ADPCM_IMA"},
    {VOICE_TYPE_G726_16_MSB, "VOICE_TYPE_G726_16_MSB"},
    {VOICE_TYPE_G726_24_MSB, "VOICE_TYPE_G726_24_MSB"},
    {VOICE_TYPE_G726_32_MSB, "VOICE_TYPE_G726_32_MSB"},
    {VOICE_TYPE_G726_40_MSB, "VOICE_TYPE_G726_40_MSB"},
    {VOICE_TYPE_G711A_SWAP, "VOICE_TYPE_G711A_SWAP"},
    {VOICE_TYPE_G711U_SWAP, "VOICE_TYPE_G711U_SWAP"},
    {VOICE_TYPE_ADPCM_RAW, "VOICE_TYPE_ADPCM_RAW"},
    {VOICE_TYPE_G726_16_WORD, "VOICE_TYPE_G726_16_WORD"},
};

// A type counts as available when a reset takes it.
inline bool voice_type_available(int16_t type) {
    VoiceCodecState probe;
    return HI_VOICE_EncReset(&probe, type) == 0;
}

}  // namespace zv

#endif  // ZV_TOOLS_VOICE_TYPES_H
