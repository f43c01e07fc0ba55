// How voice is kept in a file, told by the file's name: voice frames (.vf,
// with a small header naming the type), bare payloads (.ul, .al, .g726) or a
// WAV file of the codec (.wav). Any other name holds frames without a header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zv::tool {

enum class VoiceForm { frames, headed_frames, ulaw, alaw, g726, wav };

// By the name's ending (any case); "-" is frames.
VoiceForm voice_form_for(const std::string &path);
// .ul, .al and .g726: payloads back to back, no headers of any kind.
bool bare_payload_form(VoiceForm form);
// The form's ending for messages: ".ul".
const char *voice_form_ending(VoiceForm form);

// G.711 of types 1 and 2: one byte per sample and no state, so a bare
// stream keeps every sample however it is cut.
bool one_byte_per_sample(int16_t type);

// The WAV file that holds a codec type: its fmt chunk's fields.
struct WavCodec {
    uint16_t format_tag;
    uint16_t bits_per_sample;
    uint16_t block_align;
    uint16_t samples_per_block;  // IMA ADPCM only; 0 otherwise
};
inline constexpr uint16_t wav_tag_alaw = 6;
inline constexpr uint16_t wav_tag_mulaw = 7;
inline constexpr uint16_t wav_tag_ima_adpcm = 0x11;
inline constexpr uint16_t wav_tag_g726 = 0x64;
inline constexpr uint16_t wav_tag_g726_other = 0x45;  // read as 0x64

// The WAV layout of n-sample frames of a type, when there is one.
std::optional<WavCodec> wav_codec_for(int16_t type, int samples);

// Throws Failure when a file named `path`, of form `form`, cannot hold
// frames of `samples` samples of `type`; the message says what can.
void require_form_holds(VoiceForm form, const std::string &path, int16_t type, int samples);

// The header of a .vf file: "zVF", a version byte 1, the codec type and
// the samples per frame the encoder took, both 16-bit little-endian. Its
// second byte can never start a voice frame (its frame type bits are 10),
// so a reader tells a headed file from a bare frame stream by its first
// bytes.
inline constexpr size_t voice_file_header_bytes = 8;
using VoiceFileHeader = std::array<uint8_t, voice_file_header_bytes>;
VoiceFileHeader make_voice_file_header(int16_t type, int samples);

struct VoiceFileInfo {
    int16_t type;
    int samples;
};
// The header's content, or nullopt when the bytes are not a header.
std::optional<VoiceFileInfo> parse_voice_file_header(std::span<const uint8_t> bytes);
// Whether the first four bytes of a file are a header's.
bool starts_voice_file_header(std::span<const uint8_t> first4);

}  // namespace zv::tool
