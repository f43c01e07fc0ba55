#include "voice_forms.h"

#include "audio_io.h"
#include "codec_names.h"
#include "codec_stream.h"
#include "failure.h"

#include <hi_voice.h>

#include <cstring>
#include <numeric>

namespace zv::tool {
namespace {

constexpr uint8_t header_magic[4] = {'z', 'V', 'F', 1};

std::string label(int16_t type) { return codec_type_label(type); }

// A bare G.726 stream shows codes back to back: a frame must end on a whole code.
void require_whole_codes(const std::string &path, int16_t type, int samples, int bits, const char *form) {
    if ((samples * bits) % 16 == 0) return;
    throw Failure(
        strprintf("%s: frames of %d samples of type %s leave part of a code unsent, which %s cannot "
                  "show; take a multiple of %d samples",
                  path.c_str(), samples, label(type).c_str(), form, 16 / std::gcd(16, bits)));
}

}  // namespace

VoiceForm voice_form_for(const std::string &path) {
    if (path == "-") return VoiceForm::frames;
    const std::string ext = file_ending(path);
    if (ext == "vf") return VoiceForm::headed_frames;
    if (ext == "ul") return VoiceForm::ulaw;
    if (ext == "al") return VoiceForm::alaw;
    if (ext == "g726") return VoiceForm::g726;
    if (ext == "wav") return VoiceForm::wav;
    return VoiceForm::frames;
}

bool bare_payload_form(VoiceForm form) {
    return form == VoiceForm::ulaw || form == VoiceForm::alaw || form == VoiceForm::g726;
}

const char *voice_form_ending(VoiceForm form) {
    switch (form) {
    case VoiceForm::headed_frames: return ".vf";
    case VoiceForm::ulaw: return ".ul";
    case VoiceForm::alaw: return ".al";
    case VoiceForm::g726: return ".g726";
    case VoiceForm::wav: return ".wav";
    case VoiceForm::frames: break;
    }
    return "";
}

bool one_byte_per_sample(int16_t type) { return type == VOICE_TYPE_G711A || type == VOICE_TYPE_G711U; }

std::optional<WavCodec> wav_codec_for(int16_t type, int samples) {
    if (type == VOICE_TYPE_G711U) return WavCodec{wav_tag_mulaw, 8, 1, 0};
    if (type == VOICE_TYPE_G711A) return WavCodec{wav_tag_alaw, 8, 1, 0};
    if (type == VOICE_TYPE_ADPCM_IMA) {
        // A mono IMA ADPCM block: the first sample and the step index in 4
        // bytes, then groups of 4 bytes of 8 codes each.
        if (samples < 9 || (samples - 1) % 8 != 0) return std::nullopt;
        return WavCodec{wav_tag_ima_adpcm, 4, static_cast<uint16_t>(4 + (samples - 1) / 2),
                        static_cast<uint16_t>(samples)};
    }
    // FFmpeg reads the G.726 tags' codes MSB-first; sox reads no G.726 WAV.
    if (const auto layout = g726_layout(type); layout && layout->msb_first) {
        if ((samples * layout->bits) % 16 != 0) return std::nullopt;
        // A block is the 8 codes that fill whole bytes.
        return WavCodec{wav_tag_g726, static_cast<uint16_t>(layout->bits), static_cast<uint16_t>(layout->bits), 0};
    }
    return std::nullopt;
}

void require_form_holds(VoiceForm form, const std::string &path, int16_t type, int samples) {
    switch (form) {
    case VoiceForm::frames:
    case VoiceForm::headed_frames: return;
    case VoiceForm::ulaw:
    case VoiceForm::alaw: {
        const int16_t wanted = form == VoiceForm::ulaw ? VOICE_TYPE_G711U : VOICE_TYPE_G711A;
        if (type != wanted)
            throw Failure(
                strprintf("%s: a %s file holds bare type %s bytes, not type %s; name it .vf for voice "
                          "frames",
                          path.c_str(), voice_form_ending(form), label(wanted).c_str(), label(type).c_str()));
        return;
    }
    case VoiceForm::g726: {
        const auto layout = g726_layout(type);
        if (!layout)
            throw Failure(
                strprintf("%s: a .g726 file holds bare G.726 codes (types 4-7, 36-39), not type %s; name "
                          "it .vf for voice frames",
                          path.c_str(), label(type).c_str()));
        require_whole_codes(path, type, samples, layout->bits, "a bare .g726 stream");
        return;
    }
    case VoiceForm::wav: {
        if (wav_codec_for(type, samples)) return;
        if (type == VOICE_TYPE_ADPCM_IMA)
            throw Failure(
                strprintf("%s: an IMA ADPCM WAV block holds 1 + 8k samples; frames of %d samples are no "
                          "such block (take --samples 321, or 313, 329 ...)",
                          path.c_str(), samples));
        if (const auto layout = g726_layout(type); layout && layout->msb_first)
            require_whole_codes(path, type, samples, layout->bits, "a G.726 WAV");
        if (const auto layout = g726_layout(type))
            throw Failure(
                strprintf("%s: a G.726 WAV file holds MSB-first codes, as FFmpeg reads them; type %s packs "
                          "LSB-first: take type %s, or name the file .g726 or .vf",
                          path.c_str(), label(type).c_str(), label(g726_type(layout->bits, true)).c_str()));
        throw Failure(
            strprintf("%s: no WAV format holds type %s; a .wav file takes types 1, 2, 35 and 36-39 "
                      "(name it .vf for voice frames)",
                      path.c_str(), label(type).c_str()));
    }
    }
}

VoiceFileHeader make_voice_file_header(int16_t type, int samples) {
    VoiceFileHeader h{};
    std::memcpy(h.data(), header_magic, sizeof header_magic);
    const auto t = static_cast<uint16_t>(type);
    const auto n = static_cast<uint16_t>(samples);
    h[4] = static_cast<uint8_t>(t & 0xFF);
    h[5] = static_cast<uint8_t>(t >> 8);
    h[6] = static_cast<uint8_t>(n & 0xFF);
    h[7] = static_cast<uint8_t>(n >> 8);
    return h;
}

bool starts_voice_file_header(std::span<const uint8_t> first4) {
    return first4.size() >= 4 && std::memcmp(first4.data(), header_magic, sizeof header_magic) == 0;
}

std::optional<VoiceFileInfo> parse_voice_file_header(std::span<const uint8_t> bytes) {
    if (bytes.size() < voice_file_header_bytes || !starts_voice_file_header(bytes)) return std::nullopt;
    const auto type = static_cast<int16_t>(bytes[4] | bytes[5] << 8);
    const int samples = bytes[6] | bytes[7] << 8;
    return VoiceFileInfo{type, samples};
}

}  // namespace zv::tool
