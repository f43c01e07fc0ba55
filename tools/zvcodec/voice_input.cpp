#include "voice_input.h"

#include "audio_io.h"
#include "codec_names.h"
#include "codec_stream.h"
#include "failure.h"
#include "voice_forms.h"
#include "wav_codec.h"

#include <hi_voice.h>

#include <cerrno>
#include <cstring>

namespace zv::tool {
namespace {

// A WAV file's codec must be the type the command decodes.
void require_wav_holds(const WavInput &wav, const std::string &path, int16_t type) {
    const auto fail = [&](const std::string &why) { return Failure(strprintf("%s: %s", path.c_str(), why.c_str())); };
    if (wav.format_tag == 1 || wav.format_tag == 3)
        throw fail(strprintf("a WAV file of %s audio, not voice; encode it", wav_tag_name(wav.format_tag).c_str()));
    if (wav.channels != 1 || wav.rate != codec_rate)
        throw fail(
            strprintf("%u channels at %u Hz; voice is one channel at %d Hz", wav.channels, wav.rate, codec_rate));
    bool holds = false;
    if (wav.format_tag == wav_tag_mulaw) holds = type == VOICE_TYPE_G711U;
    if (wav.format_tag == wav_tag_alaw) holds = type == VOICE_TYPE_G711A;
    if (wav.format_tag == wav_tag_ima_adpcm) {
        // A block is one frame: at most 122 words (481 samples).
        holds =
            type == VOICE_TYPE_ADPCM_IMA && wav.block_align >= 8 && wav.block_align <= 244 && wav.block_align % 4 == 0;
    }
    if (wav.format_tag == wav_tag_g726 || wav.format_tag == wav_tag_g726_other) {
        const auto layout = g726_layout(type);
        holds = layout && layout->msb_first && (wav.bits_per_sample == 0 || wav.bits_per_sample == layout->bits);
    }
    if (!holds)
        throw fail(strprintf("a WAV file of %s%s holds no type %s frames", wav_tag_name(wav.format_tag).c_str(),
                             wav.bits_per_sample ? strprintf(", %u bits per sample", wav.bits_per_sample).c_str() : "",
                             codec_type_label(type).c_str()));
}

// Voice frames that an older zvcodec wrote under a .wav name start with a
// frame header, not RIFF, and are read as frames still.
bool starts_riff(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return true;  // the WAV reader names the reason
    char magic[4] = {};
    const bool riff = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "RIFF", 4) == 0;
    std::fclose(file);
    return riff;
}

}  // namespace

// --raw: payloads of `samples` samples of the type, without frame headers.
RawLayout bare_layout(int16_t type, int samples) {
    const bool bytewise = one_byte_per_sample(type);
    // Bare G.711 is cut as asked where its decoder takes that frame, else into the longest.
    if (bytewise && !decoder_accepts(type, payload_words(type, samples))) samples = bare_g711_samples;
    const size_t words = payload_words(type, samples);
    if (words == 0)
        throw Failure(strprintf("frames of %d samples of type %s carry no payload; raw input needs more samples",
                                samples, codec_type_label(type).c_str()));
    return RawLayout{words, [type](size_t w) { return decoder_accepts(type, w); }, bytewise, std::nullopt};
}

std::optional<RawLayout> raw_layout(const Options &opts, int16_t type) {
    if (!opts.raw) return std::nullopt;
    return bare_layout(type, opts.samples);
}

// The voice input of decode, info and transcode, in the form its name and
// the options say, refused when it holds another type than `type`.
std::unique_ptr<FrameReader> open_voice_input(const Options &opts, int16_t type, const std::string &expected) {
    const std::string &path = opts.files[0];
    const VoiceForm form = voice_form_for(path);
    if (bare_payload_form(form)) {
        require_form_holds(form, path, type, opts.samples);
        return std::make_unique<FrameReader>(path, bare_layout(type, opts.samples));
    }
    if (form == VoiceForm::wav && !opts.raw && starts_riff(path)) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (!file) throw Failure(strprintf("cannot open %s: %s", path.c_str(), std::strerror(errno)));
        WavInput wav;
        try {
            wav = read_wav_codec_header(file, path);
            require_wav_holds(wav, path, type);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        // An IMA ADPCM block is one frame of type 35; the others are streams.
        RawLayout layout = type == VOICE_TYPE_ADPCM_IMA
                               ? RawLayout{wav.block_align / 2u, [type](size_t w) { return decoder_accepts(type, w); },
                                           false, std::nullopt}
                               : bare_layout(type, opts.samples);
        if (wav.data_bytes != ~0ull) layout.length = wav.data_bytes;
        return std::make_unique<FrameReader>(file, path, wav.data_offset, std::move(layout));
    }
    auto reader = std::make_unique<FrameReader>(path, raw_layout(opts, type));
    if (const auto &info = reader->file_info(); info && info->type != type)
        throw Failure(strprintf("%s: the file holds type %s frames (its header says so), not %s",
                                reader->path().c_str(), codec_type_label(info->type).c_str(), expected.c_str()));
    return reader;
}

}  // namespace zv::tool
