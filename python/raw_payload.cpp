#include "raw_payload.h"

#include "voice_facts.h"

#include <hi_voice.h>
#include <hi_voice_facts.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace zv::voice {
namespace {

constexpr size_t header_bytes = 4;
constexpr size_t max_words = 255;  // byte 2 of a frame

std::string hex(int32_t rc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
    return text;
}

std::string refusal_text(int32_t rc) { return std::string(zv_voice_result_text(rc)) + " (" + hex(rc) + ")"; }

void check_frame_samples(int frame_samples) {
    if (frame_samples < 1 || frame_samples > HI_VOICE_MAX_SAMPLES)
        throw std::invalid_argument("frame_samples must be from 1 to 481, not " + std::to_string(frame_samples));
}

void require_type(int16_t type) {
    VoiceCodecState probe{};
    if (const int32_t rc = HI_VOICE_EncReset(&probe, type); rc != 0)
        throw CodecRefusal(rc, "codec type " + type_label(type) + " is refused: " + refusal_text(rc));
}

size_t payload_words(int16_t type, int n) {
    VoiceCodecState enc{};
    HI_VOICE_EncReset(&enc, type);
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> silence{};
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
    if (HI_VOICE_EncodeFrame(&enc, silence.data(), frame.data(), static_cast<int16_t>(n)) != 0) return 0;
    return frame[2];
}

bool decoder_accepts(int16_t type, size_t words) {
    if (words == 0 || words > max_words) return false;
    VoiceCodecState dec{};
    HI_VOICE_DecReset(&dec, type);
    std::array<uint8_t, header_bytes + 2 * max_words> frame{};
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(words);
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> out{};
    int16_t count = 0;
    return HI_VOICE_DecodeFrame(&dec, frame.data(), out.data(), &count) == 0;
}

// Bare G.711 is one byte per sample, as sox and FFmpeg read it: a count of
// any length goes in and comes out whole (the byte-swapped forms are words).
bool one_byte_per_sample(int16_t type) { return type == VOICE_TYPE_G711A || type == VOICE_TYPE_G711U; }

}  // namespace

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

std::string frame_size_warning(int16_t type, int n) {
    const DecodedSize back = decoded_size(type, n);
    if (back.rc == 0 && back.samples == n) return {};
    const std::string what = back.rc == 0 ? "decode to " + std::to_string(back.samples) + " samples"
                                          : "are refused by its decoder (" + refusal_text(back.rc) + ")";
    return "frames of " + std::to_string(n) + " samples of type " + type_label(type) + " " + what;
}

std::vector<uint8_t> encode_raw(int16_t type, std::span<const int16_t> pcm, int frame_samples,
                                std::vector<std::string> &warnings) {
    check_frame_samples(frame_samples);
    require_type(type);
    const bool bytewise = one_byte_per_sample(type);
    if (std::string note = bytewise ? std::string() : frame_size_warning(type, frame_samples); !note.empty())
        warnings.push_back(note);
    const auto block = static_cast<size_t>(frame_samples);
    VoiceCodecState state{};
    HI_VOICE_EncReset(&state, type);
    std::vector<uint8_t> out;
    out.reserve(pcm.size() + HI_VOICE_MAX_FRAME_BYTES);
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> last{};
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
    for (size_t at = 0; at < pcm.size(); at += block) {
        const int16_t *samples = pcm.data() + at;
        const size_t real = std::min(block, pcm.size() - at);
        size_t n = real;
        if (n < block) {
            // A last frame of any length would be refused by most decoders: fill
            // it with silence up to the first length that decodes whole.
            std::copy_n(samples, n, last.begin());
            for (size_t m = n; m <= block; ++m) {
                const DecodedSize back = decoded_size(type, static_cast<int>(m));
                if (back.rc == 0 && back.samples == static_cast<int>(m)) {
                    n = m;
                    break;
                }
            }
            samples = last.data();
        }
        const int32_t rc = HI_VOICE_EncodeFrame(&state, samples, frame.data(), static_cast<int16_t>(n));
        if (rc != 0)
            throw CodecRefusal(rc, "encoder refused a block of " + std::to_string(n) + " samples: " + refusal_text(rc));
        // One byte per sample: the filling is cut off again.
        const size_t bytes = bytewise ? real : 2u * frame[2];
        out.insert(out.end(), frame.begin() + header_bytes,
                   frame.begin() + static_cast<std::ptrdiff_t>(header_bytes + bytes));
    }
    return out;
}

std::vector<int16_t> decode_raw(int16_t type, std::span<const uint8_t> payload, int frame_samples,
                                std::vector<std::string> &warnings) {
    check_frame_samples(frame_samples);
    require_type(type);
    const bool bytewise = one_byte_per_sample(type);
    if (std::string note = bytewise ? std::string() : frame_size_warning(type, frame_samples); !note.empty())
        warnings.push_back(note);
    const size_t words = payload_words(type, frame_samples);
    if (words == 0)
        throw std::invalid_argument("frames of " + std::to_string(frame_samples) + " samples of type " +
                                    type_label(type) + " carry no payload; raw input needs more samples");
    VoiceCodecState state{};
    HI_VOICE_DecReset(&state, type);
    std::vector<int16_t> out;
    out.reserve(payload.size() / (2 * words) * static_cast<size_t>(frame_samples) + HI_VOICE_MAX_SAMPLES);
    std::array<uint8_t, header_bytes + 2 * max_words> frame{};
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> samples{};
    size_t at = 0;
    while (at < payload.size()) {
        const size_t left = payload.size() - at;
        size_t w = std::min(words, left / 2);
        size_t take = 2 * w;  // payload bytes this frame consumes
        size_t keep = 0;      // samples kept of it; 0: all it gives
        const bool tail = w < words;
        if (tail && bytewise) {
            // Filled to a frame the decoder takes; the filling is cut off again.
            w = (left + 1) / 2;
            while (w < words && !decoder_accepts(type, w)) ++w;
            take = left;
            keep = left;
        } else if (tail) {
            while (w > 0 && !decoder_accepts(type, w)) --w;
            take = 2 * w;
        }
        if (w == 0) break;
        frame[0] = 0x00;
        frame[1] = 0x01;
        frame[2] = static_cast<uint8_t>(w);
        frame[3] = 0x00;
        std::fill(frame.begin() + header_bytes, frame.begin() + static_cast<std::ptrdiff_t>(header_bytes + 2 * w),
                  uint8_t{0});
        std::memcpy(frame.data() + header_bytes, payload.data() + at, take);
        int16_t count = 0;
        const int32_t rc = HI_VOICE_DecodeFrame(&state, frame.data(), samples.data(), &count);
        if (rc != 0)
            throw CodecRefusal(rc, "payload byte " + std::to_string(at) + ": frame of " + std::to_string(w) +
                                       " words refused by the decoder: " + refusal_text(rc));
        const int got = std::clamp<int>(count, 0, HI_VOICE_MAX_SAMPLES);
        out.insert(out.end(), samples.begin(),
                   samples.begin() + (keep != 0 ? std::min<int>(got, static_cast<int>(keep)) : got));
        at += take;
        if (tail) break;  // what the tail frame left is dropped, not cut again
    }
    if (at < payload.size())
        warnings.push_back("truncated input: the last " + std::to_string(payload.size() - at) +
                           " bytes make no whole frame and are dropped");
    return out;
}

}  // namespace zv::voice
