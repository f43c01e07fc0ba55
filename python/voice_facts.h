// The codec table as the Python package shows it: every type, selector and
// alias of hi_voice_facts.h, and the lookups by name or number.
#pragma once

#include <hi_voice.h>
#include <hi_voice_facts.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::voice {

struct TypeFacts {
    int16_t type;
    std::string_view name;
    std::string_view family;
    int state_bytes;
    int num, den, offset;  // a frame of w payload words decodes to num * w / den + offset samples
    bool whole_blocks;     // ... which must be whole 80-sample blocks
    int code_bits;         // G.726: bits per code
    bool msb_first;
    std::string_view description;
};

#define ZV_PY_TYPE(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, description) \
    TypeFacts{type,      name,           #family,    state_bytes, num, den, offset, whole_blocks != 0,                 \
              code_bits, msb_first != 0, description},
inline constexpr std::array type_facts{HI_VOICE_TYPES(ZV_PY_TYPE)};
#undef ZV_PY_TYPE

struct SelectorFacts {
    int16_t selector;
    std::string_view name;
    int16_t arriving_type;
    int16_t leaving_type;
};

#define ZV_PY_SELECTOR(selector, name, arriving, leaving) SelectorFacts{selector, name, arriving, leaving},
inline constexpr std::array selector_facts{HI_VOICE_SELECTORS(ZV_PY_SELECTOR)};
#undef ZV_PY_SELECTOR

struct Alias {
    std::string_view name;
    int16_t type;
};

#define ZV_PY_ALIAS(name, type) Alias{name, type},
inline constexpr std::array type_aliases{HI_VOICE_TYPE_ALIASES(ZV_PY_ALIAS)};
#undef ZV_PY_ALIAS

const TypeFacts *find_type(int16_t type);
const SelectorFacts *find_selector(int16_t selector);

// A name (any case) or alias; nullopt when none matches.
std::optional<int16_t> type_by_name(std::string_view name);
std::optional<int16_t> selector_by_name(std::string_view name);

// Bits per second of a type's payload at 8000 samples per second.
int bit_rate(const TypeFacts &facts);
// "lsb-first", "msb-first", "word" or "" where codes are whole bytes.
std::string_view packing(const TypeFacts &facts);

// "6 (g726-32)"
std::string type_label(int16_t type);

}  // namespace zv::voice
