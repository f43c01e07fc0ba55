#include "codec_stream.h"

#include "codec_names.h"
#include "failure.h"
#include "frame_stream.h"

#include <hi_voice_facts.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zv::tool {
namespace {

struct TypeLayout {
    int16_t type;
    int bits;
    bool msb_first;
};
#define ZV_TYPE_LAYOUT(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                       description)                                                                           \
    TypeLayout{type, code_bits, msb_first != 0},
constexpr std::array type_layouts{HI_VOICE_TYPES(ZV_TYPE_LAYOUT)};
#undef ZV_TYPE_LAYOUT

}  // namespace

std::optional<CodeLayout> g726_layout(int16_t type) {
    for (const TypeLayout &t : type_layouts)
        if (t.type == type && t.bits != 0) return CodeLayout{t.bits, t.msb_first};
    return std::nullopt;
}

int16_t g726_type(int bits, bool msb_first) {
    for (const TypeLayout &t : type_layouts)
        if (t.bits == bits && t.msb_first == msb_first) return t.type;
    return 0;
}

bool codec_type_available(int16_t type) {
    VoiceCodecState probe{};
    return HI_VOICE_EncReset(&probe, type) == 0;
}

void require_codec_type(int16_t type) {
    VoiceCodecState probe{};
    const int32_t rc = HI_VOICE_EncReset(&probe, type);
    if (rc != 0)
        throw Failure(strprintf("codec type %s is not available in this library: %s", codec_type_label(type).c_str(),
                                result_text(rc).c_str()));
}

void require_selector(int16_t selector) {
    VoiceTranscodeState probe{};
    const int32_t rc = HI_VOICE_TransCodeReset(&probe, selector);
    if (rc != 0)
        throw Failure(strprintf("transcode selector %s is not available in this library: %s",
                                selector_label(selector).c_str(), result_text(rc).c_str()));
}

FrameEncoder::FrameEncoder(int16_t type, int samples_per_frame, Sink sink)
    : type_(type), block_(static_cast<size_t>(samples_per_frame)), sink_(std::move(sink)) {
    require_codec_type(type);
    HI_VOICE_EncReset(&state_, type);
    pending_.reserve(block_);
}

void FrameEncoder::push(std::span<const int16_t> samples) {
    while (!samples.empty()) {
        if (pending_.empty() && samples.size() >= block_) {
            encode_block(samples.first(block_), block_);
            samples = samples.subspan(block_);
            continue;
        }
        const size_t take = std::min(block_ - pending_.size(), samples.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (pending_.size() == block_) {
            encode_block(pending_, block_);
            pending_.clear();
        }
    }
}

void FrameEncoder::finish(bool whole_block) {
    if (pending_.empty()) return;
    const size_t real = pending_.size();
    if (whole_block) {
        pending_.resize(block_, 0);
    } else {
        // A last frame of any length would be refused by most decoders; fill it
        // with silence up to the first length that decodes whole, if there is one.
        for (size_t n = pending_.size(); n <= block_; ++n) {
            const DecodedSize back = decoded_size(type_, static_cast<int>(n));
            if (back.rc == 0 && back.samples == static_cast<int>(n)) {
                pending_.resize(n, 0);
                break;
            }
        }
    }
    encode_block(pending_, real);
    pending_.clear();
}

void FrameEncoder::encode_block(std::span<const int16_t> block, size_t real) {
    const int32_t rc = HI_VOICE_EncodeFrame(&state_, block.data(), frame_.data(), static_cast<int16_t>(block.size()));
    if (rc != 0)
        throw Failure(strprintf("encoder refused a block of %zu samples: %s", block.size(), result_text(rc).c_str()));
    ++frames_;
    sink_(block.first(real), std::span<const uint8_t>(frame_.data(), frame_bytes(frame_)));
}

FrameDecoder::FrameDecoder(int16_t type) {
    require_codec_type(type);
    HI_VOICE_DecReset(&state_, type);
}

int32_t FrameDecoder::decode(std::span<const uint8_t> frame) {
    // Some forms are rewritten in place while decoding; the caller's bytes stay as read.
    std::memcpy(frame_.data(), frame.data(), std::min(frame.size(), frame_.size()));
    int16_t count = 0;
    const int32_t rc = HI_VOICE_DecodeFrame(&state_, frame_.data(), samples_.data(), &count);
    count_ = rc == 0 ? static_cast<size_t>(std::clamp<int>(count, 0, HI_VOICE_MAX_SAMPLES)) : 0;
    return rc;
}

DecodedSize decoded_size(int16_t type, int n) {
    VoiceCodecState enc{};
    VoiceCodecState dec{};
    if (const int32_t rc = HI_VOICE_EncReset(&enc, type); rc != 0) return {rc, 0};
    if (const int32_t rc = HI_VOICE_DecReset(&dec, type); rc != 0) return {rc, 0};
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> silence{};
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> out{};
    if (const int32_t rc = HI_VOICE_EncodeFrame(&enc, silence.data(), frame.data(), static_cast<int16_t>(n)); rc != 0)
        return {rc, 0};
    int16_t count = 0;
    const int32_t rc = HI_VOICE_DecodeFrame(&dec, frame.data(), out.data(), &count);
    return {rc, rc == 0 ? count : 0};
}

size_t payload_words(int16_t type, int n) {
    VoiceCodecState enc{};
    HI_VOICE_EncReset(&enc, type);
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> silence{};
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
    if (HI_VOICE_EncodeFrame(&enc, silence.data(), frame.data(), static_cast<int16_t>(n)) != 0) return 0;
    return frame[frame_length_byte];
}

bool decoder_accepts(int16_t type, size_t words) {
    if (words == 0 || words > 255) return false;
    VoiceCodecState dec{};
    HI_VOICE_DecReset(&dec, type);
    std::array<uint8_t, 4 + 2 * 255> frame{};
    frame[1] = 0x01;
    frame[frame_length_byte] = static_cast<uint8_t>(words);
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> out{};
    int16_t count = 0;
    return HI_VOICE_DecodeFrame(&dec, frame.data(), out.data(), &count) == 0;
}

std::optional<std::string> frame_size_warning(int16_t type, int n) {
    const DecodedSize back = decoded_size(type, n);
    if (back.rc == 0 && back.samples == n) return std::nullopt;
    std::string what = back.rc == 0 ? strprintf("decode to %d samples", back.samples)
                                    : strprintf("are refused by its decoder (%s)", result_text(back.rc).c_str());
    // Point to the nearest counts that do come back whole.
    int below = 0;
    int above = 0;
    for (int m = n - 1; m >= 1 && below == 0; --m) {
        const DecodedSize d = decoded_size(type, m);
        if (d.rc == 0 && d.samples == m) below = m;
    }
    for (int m = n + 1; m <= HI_VOICE_MAX_SAMPLES && above == 0; ++m) {
        const DecodedSize d = decoded_size(type, m);
        if (d.rc == 0 && d.samples == m) above = m;
    }
    std::string hint;
    if (below && above)
        hint = strprintf("; %d or %d samples decode whole", below, above);
    else if (below || above)
        hint = strprintf("; %d samples decode whole", below ? below : above);
    return strprintf("frames of %d samples of type %s %s%s", n, codec_type_label(type).c_str(), what.c_str(),
                     hint.c_str());
}

std::string describe_refusal(int32_t rc, std::span<const uint8_t> frame, int16_t type) {
    std::string why;
    if (rc == HI_ERR_VOICE_DEC_FRAMETYPE && frame.size() >= 2) {
        const unsigned word = frame[0] | (static_cast<unsigned>(frame[1]) << 8);
        why = strprintf(": wrong frame type %u (header word 0x%04X)", (word >> 8) & 3u, word);
    } else if (rc == HI_ERR_VOICE_DEC_FRAMESIZE && frame.size() > frame_length_byte) {
        why = strprintf(": type %s does not take frames of %u payload words", codec_type_label(type).c_str(),
                        static_cast<unsigned>(frame[frame_length_byte]));
    }
    return "frame refused by the decoder: " + result_text(rc) + why;
}

}  // namespace zv::tool
