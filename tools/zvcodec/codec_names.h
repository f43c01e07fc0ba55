// Names of the codec types, transcode selectors and result codes as the
// user types and reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::tool {

struct CodecTypeName {
    int16_t code;
    std::string_view name;
    std::string_view description;
};

struct SelectorName {
    int16_t code;
    std::string_view name;
    int16_t arriving_type;  // the form the decoder half reads
    int16_t leaving_type;   // the form the encoder half writes
};

std::span<const CodecTypeName> codec_types();
std::span<const SelectorName> transcode_selectors();

// By name (case-insensitive) or by decimal code; nullopt when neither matches.
std::optional<int16_t> parse_codec_type(std::string_view text);
std::optional<int16_t> parse_selector(std::string_view text);

const CodecTypeName *find_codec_type(int16_t code);
const SelectorName *find_selector(int16_t code);

// "2 (g711u)"
std::string codec_type_label(int16_t code);
std::string selector_label(int16_t code);

// "HI_ERR_VOICE_DEC_FRAMESIZE (0xA1220012)"
std::string result_text(int32_t rc);

}  // namespace zv::tool
