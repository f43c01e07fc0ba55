// The facts of each codec type as the codec units use them, built from the
// one table in hi_voice_facts.h.
#ifndef ZV_CODEC_CODEC_TYPES_H
#define ZV_CODEC_CODEC_TYPES_H

#include <cstdint>
#include <cstring>

#include "frame.h"
#include "hi_voice_facts.h"

namespace zv {

enum class CodecFamily : uint8_t { g711, adpcm, g726, g726w };

struct CodecTypeFacts {
    int16_t type;
    CodecFamily family;
    uint16_t record_bytes;
    DecodeLengthRule decode_length;
    int code_bits;   // G.726: bits per code
    bool msb_first;  // G.726: codes packed MSB-first in the frame
};

namespace type_facts_detail {
constexpr CodecFamily family_G711 = CodecFamily::g711;
constexpr CodecFamily family_ADPCM = CodecFamily::adpcm;
constexpr CodecFamily family_G726 = CodecFamily::g726;
constexpr CodecFamily family_G726_WORD = CodecFamily::g726w;

#define ZV_TYPE_FACTS_ROW(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                          description)                                                                           \
    {type, family_##family, state_bytes, {num, den, offset, (whole_blocks) != 0}, code_bits, (msb_first) != 0},
inline constexpr CodecTypeFacts table[] = {HI_VOICE_TYPES(ZV_TYPE_FACTS_ROW)};
#undef ZV_TYPE_FACTS_ROW
}  // namespace type_facts_detail

// The row of a type, or null for a value that is no type.
inline const CodecTypeFacts* find_type_facts(int16_t type) {
    for (const CodecTypeFacts& row : type_facts_detail::table) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

// The type field of a record of any alignment.
inline int16_t record_type_of(const void* record) {
    int16_t type;
    std::memcpy(&type, record, sizeof type);
    return type;
}

}  // namespace zv

#endif  // ZV_CODEC_CODEC_TYPES_H
