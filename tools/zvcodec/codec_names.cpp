#include "codec_names.h"

#include "failure.h"

#include <hi_voice.h>
#include <hi_voice_facts.h>

#include <array>
#include <cctype>
#include <charconv>

namespace zv::tool {
namespace {

#define ZV_CODEC_TYPE_NAME(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                           description)                                                                           \
    CodecTypeName{type, name, description},
constexpr std::array type_table{HI_VOICE_TYPES(ZV_CODEC_TYPE_NAME)};
#undef ZV_CODEC_TYPE_NAME

#define ZV_SELECTOR_NAME(selector, name, arriving, leaving) SelectorName{selector, name, arriving, leaving},
constexpr std::array selector_table{HI_VOICE_SELECTORS(ZV_SELECTOR_NAME)};
#undef ZV_SELECTOR_NAME

struct TypeAlias {
    std::string_view name;
    int16_t code;
};
#define ZV_TYPE_ALIAS(name, type) TypeAlias{name, type},
constexpr std::array alias_table{HI_VOICE_TYPE_ALIASES(ZV_TYPE_ALIAS)};
#undef ZV_TYPE_ALIAS

constexpr bool known_result(int32_t rc) {
#define ZV_KNOWN_RESULT(code, name) rc == (code) ||
    return HI_VOICE_RESULTS(ZV_KNOWN_RESULT) false;
#undef ZV_KNOWN_RESULT
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::optional<int> parse_decimal(std::string_view text) {
    int value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// One lookup for both tables: by name first, then by number among the codes.
template <typename Table>
std::optional<int16_t> parse_in(const Table &table, std::string_view text) {
    for (const auto &entry : table) {
        if (equal_nocase(entry.name, text)) return entry.code;
    }
    if (auto number = parse_decimal(text)) {
        for (const auto &entry : table) {
            if (entry.code == *number) return entry.code;
        }
    }
    return std::nullopt;
}

template <typename Table>
auto find_in(const Table &table, int16_t code) -> decltype(&table[0]) {
    for (const auto &entry : table) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

std::span<const CodecTypeName> codec_types() { return type_table; }
std::span<const SelectorName> transcode_selectors() { return selector_table; }

std::optional<int16_t> parse_codec_type(std::string_view text) {
    for (const TypeAlias &alias : alias_table) {
        if (equal_nocase(alias.name, text)) return alias.code;
    }
    return parse_in(type_table, text);
}
std::optional<int16_t> parse_selector(std::string_view text) { return parse_in(selector_table, text); }

const CodecTypeName *find_codec_type(int16_t code) { return find_in(type_table, code); }
const SelectorName *find_selector(int16_t code) { return find_in(selector_table, code); }

std::string codec_type_label(int16_t code) {
    const CodecTypeName *t = find_codec_type(code);
    return strprintf("%d (%s)", code, t ? std::string(t->name).c_str() : "unknown");
}

std::string selector_label(int16_t code) {
    const SelectorName *s = find_selector(code);
    return strprintf("%d (%s)", code, s ? std::string(s->name).c_str() : "unknown");
}

std::string result_text(int32_t rc) {
    const auto bits = static_cast<uint32_t>(rc);
    if (known_result(rc)) return strprintf("%s (0x%08X)", zv_voice_result_text(rc), bits);
    return strprintf("result 0x%08X", bits);
}

}  // namespace zv::tool
