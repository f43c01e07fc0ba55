#include "codec_names.h"

#include "failure.h"

#include <hi_voice.h>

#include <array>
#include <charconv>
#include <cctype>

namespace zv::tool {
namespace {

constexpr std::array<CodecTypeName, 16> type_table{{
    {VOICE_TYPE_G711A, "g711a", "G.711 A-law"},
    {VOICE_TYPE_G711U, "g711u", "G.711 mu-law"},
    {VOICE_TYPE_ADPCM, "adpcm", "IMA ADPCM, predictor and step index header"},
    {VOICE_TYPE_G726_16, "g726-16", "G.726 16 kbit/s, LSB-first"},
    {VOICE_TYPE_G726_24, "g726-24", "G.726 24 kbit/s, LSB-first"},
    {VOICE_TYPE_G726_32, "g726-32", "G.726 32 kbit/s, LSB-first"},
    {VOICE_TYPE_G726_40, "g726-40", "G.726 40 kbit/s, LSB-first"},
    {VOICE_TYPE_ADPCM_IMA, "adpcm-ima", "IMA ADPCM, first sample and step index header"},
    {VOICE_TYPE_G726_16_MSB, "g726-16-msb", "G.726 16 kbit/s, MSB-first"},
    {VOICE_TYPE_G726_24_MSB, "g726-24-msb", "G.726 24 kbit/s, MSB-first"},
    {VOICE_TYPE_G726_32_MSB, "g726-32-msb", "G.726 32 kbit/s, MSB-first"},
    {VOICE_TYPE_G726_40_MSB, "g726-40-msb", "G.726 40 kbit/s, MSB-first"},
    {VOICE_TYPE_G711A_SWAP, "g711a-swap", "G.711 A-law, bytes of each word exchanged"},
    {VOICE_TYPE_G711U_SWAP, "g711u-swap", "G.711 mu-law, bytes of each word exchanged"},
    {VOICE_TYPE_ADPCM_RAW, "adpcm-raw", "IMA ADPCM codes only, state runs on"},
    {VOICE_TYPE_G726_16_WORD, "g726-16-word", "G.726 16 kbit/s, eight codes per word"},
}};

constexpr std::array<SelectorName, 4> selector_table{{
    {VOICE_TRANS_G711A, "g711a", VOICE_TYPE_G711A_SWAP, VOICE_TYPE_G711A},
    {VOICE_TRANS_G711U, "g711u", VOICE_TYPE_G711U_SWAP, VOICE_TYPE_G711U},
    {VOICE_TRANS_ADPCM, "adpcm", VOICE_TYPE_ADPCM_RAW, VOICE_TYPE_ADPCM},
    {VOICE_TRANS_G726_16, "g726-16", VOICE_TYPE_G726_16_WORD, VOICE_TYPE_G726_16},
}};

struct ResultName {
    int32_t code;
    const char *name;
};

constexpr std::array<ResultName, 10> result_table{{
    {HI_ERR_VOICE_ENC_TYPE, "HI_ERR_VOICE_ENC_TYPE"},
    {HI_ERR_VOICE_ENC_FRAMESIZE, "HI_ERR_VOICE_ENC_FRAMESIZE"},
    {HI_ERR_VOICE_DEC_TYPE, "HI_ERR_VOICE_DEC_TYPE"},
    {HI_ERR_VOICE_DEC_FRAMESIZE, "HI_ERR_VOICE_DEC_FRAMESIZE"},
    {HI_ERR_VOICE_DEC_FRAMETYPE, "HI_ERR_VOICE_DEC_FRAMETYPE"},
    {HI_ERR_VOICE_INVALID_DEVICE, "HI_ERR_VOICE_INVALID_DEVICE"},
    {HI_ERR_VOICE_INVALID_INBUF, "HI_ERR_VOICE_INVALID_INBUF"},
    {HI_ERR_VOICE_INVALID_OUTBUF, "HI_ERR_VOICE_INVALID_OUTBUF"},
    {HI_ERR_VOICE_TRANS_DEVICE, "HI_ERR_VOICE_TRANS_DEVICE"},
    {HI_ERR_VOICE_TRANS_TYPE, "HI_ERR_VOICE_TRANS_TYPE"},
}};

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
    for (const auto &entry : result_table) {
        if (entry.code == rc) return strprintf("%s (0x%08X)", entry.name, bits);
    }
    return strprintf("result 0x%08X", bits);
}

}  // namespace zv::tool
