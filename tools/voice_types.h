// Every codec type code of the voice frame interface, with its name, for
// programs that go through all the types the library accepts.
#ifndef ZV_TOOLS_VOICE_TYPES_H
#define ZV_TOOLS_VOICE_TYPES_H

#include <cstdint>

#include "hi_voice.h"
#include "hi_voice_facts.h"

namespace zv {

struct VoiceTypeName {
    int16_t type;
    const char* name;
};

#define ZV_VOICE_TYPE_NAME(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                           description)                                                                           \
    {type, #type},
inline constexpr VoiceTypeName voice_types[] = {HI_VOICE_TYPES(ZV_VOICE_TYPE_NAME)};
#undef ZV_VOICE_TYPE_NAME

// A type counts as available when a reset takes it.
inline bool voice_type_available(int16_t type) {
    VoiceCodecState probe;
    return HI_VOICE_EncReset(&probe, type) == 0;
}

}  // namespace zv

#endif  // ZV_TOOLS_VOICE_TYPES_H
