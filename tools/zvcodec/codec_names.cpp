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

constexpr std::array<SelectorName, 4> selector_table{{
    {VOICE_TRANS_G711A, "g711a", VOICE_TYPE_G711A_SWAP, VOICE_TYPE_G711A},
    {VOICE_TRANS_G711U, "g711u", VOICE_TYPE_G711U_SWAP, VOICE_TYPE_G711U},
    {VOICE_TRANS_ADPCM, "adpcm", VOICE_TYPE_ADPCM_RAW, VOICE_TYPE_ADPCM},
    {VOICE_TRANS_G726_16, "g726-16", VOICE_TYPE_G726_16_WORD, VOICE_TYPE_G726_16},
}};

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
    // The names sox and FFmpeg users type for plain G.711.
    if (equal_nocase(text, "ulaw") || equal_nocase(text, "mulaw")) return VOICE_TYPE_G711U;
    if (equal_nocase(text, "alaw")) return VOICE_TYPE_G711A;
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
