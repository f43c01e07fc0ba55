// mulaw_frames.cpp - one codec state per call: G.711 keeps nothing between frames.
#include "mulaw_frames.h"

#include <cstring>

#include "hi_voice.h"

namespace zv::talk {
namespace {

constexpr std::size_t frame_header_bytes = 4;

}  // namespace

// The payload is copied from behind the 4 header bytes, and *out is written only on success.
bool encode_block(std::span<const int16_t, block_samples> samples, Payload* out) {
    VoiceCodecState state{};
    if (HI_VOICE_EncReset(&state, VOICE_TYPE_G711U) != 0) return false;
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES] = {};
    if (HI_VOICE_EncodeFrame(&state, samples.data(), frame, static_cast<int16_t>(block_samples)) != 0) return false;
    std::memcpy(out->data(), frame + frame_header_bytes, payload_bytes);
    return true;
}

bool decode_payload(const Payload& payload, Block* out) {
    VoiceCodecState state{};
    if (HI_VOICE_DecReset(&state, VOICE_TYPE_G711U) != 0) return false;
    // Header word 0x0100, then 160 payload words, little-endian.
    uint8_t frame[frame_header_bytes + payload_bytes] = {0x00, 0x01, 0xA0, 0x00};
    // The header is rebuilt because the payload travels without it. Its length counts 16-bit
    // words, 320 / 2 = 160 = 0xA0, so it has to change together with payload_bytes.
    std::memcpy(frame + frame_header_bytes, payload.data(), payload_bytes);
    int16_t pcm[HI_VOICE_MAX_SAMPLES] = {};
    int16_t count = 0;
    // A frame that decodes to another sample count is refused too, since the copy below takes
    // exactly block_samples and would otherwise fill the block with leftover zeros.
    if (HI_VOICE_DecodeFrame(&state, frame, pcm, &count) != 0 || count != static_cast<int16_t>(block_samples))
        return false;
    std::memcpy(out->data(), pcm, sizeof(int16_t) * block_samples);
    return true;
}

}  // namespace zv::talk
