#include "commands.h"

#include "audio_io.h"
#include "codec_names.h"
#include "codec_stream.h"
#include "failure.h"
#include "frame_stream.h"
#include "output_file.h"
#include "progress.h"
#include "voice_forms.h"
#include "voice_input.h"
#include "voice_output.h"

#include <hi_voice.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace zv::tool {
namespace {

constexpr size_t read_chunk = 8192;
constexpr size_t listed_refusals = 100;

void warn(const std::string &text) { std::fprintf(stderr, "zvcodec: warning: %s\n", text.c_str()); }

void warn_frame_size(int16_t type, int samples) {
    if (auto note = frame_size_warning(type, samples)) warn(*note);
}

// Runs every sample of an audio file through an encoder.
void encode_audio(AudioSource &source, FrameEncoder &encoder, Progress &progress, bool whole_blocks) {
    std::vector<int16_t> chunk(read_chunk);
    while (const size_t got = source.read(chunk)) {
        encoder.push(std::span<const int16_t>(chunk.data(), got));
        progress.update(source.progress());
    }
    encoder.finish(whole_blocks);
}

// What an audio input lost on the way in: samples limited, audio missing.
void warn_source(const AudioSource &source) {
    if (source.clipped() != 0)
        warn(strprintf("%s: %llu samples clipped to the 16-bit range", source.path().c_str(), source.clipped()));
    if (!source.truncation().empty())
        warn(strprintf("%s: truncated input: %s; encoded what is there", source.path().c_str(),
                       source.truncation().c_str()));
}

void warn_dropped(const FrameReader &reader) {
    if (reader.dropped_bytes() != 0) warn(reader.dropped_message());
}

// The samples of a frame that came from the input, without a tail's filling.
std::span<const int16_t> real_part(std::span<const int16_t> samples, const FrameReader &reader) {
    if (const auto real = reader.real_samples()) return samples.first(std::min(*real, samples.size()));
    return samples;
}

// Decodes one frame read from a stream, or fails naming where it sits.
std::span<const int16_t> decode_or_fail(FrameDecoder &decoder, const FrameReader &reader, int16_t type) {
    const int32_t rc = decoder.decode(reader.frame());
    if (rc != 0) throw Failure(at_offset(reader.path(), reader.offset(), describe_refusal(rc, reader.frame(), type)));
    return real_part(decoder.samples(), reader);
}

// Sums for a signal-to-noise ratio between what went in and what came out.
struct SnrSum {
    double signal = 0.0;
    double noise = 0.0;
    unsigned long long samples = 0;

    void add(std::span<const int16_t> original, std::span<const int16_t> decoded) {
        const size_t n = std::min(original.size(), decoded.size());
        for (size_t i = 0; i < n; ++i) {
            const double x = original[i];
            const double e = x - decoded[i];
            signal += x * x;
            noise += e * e;
        }
        samples += n;
    }
    double db() const {
        if (noise == 0.0) return std::numeric_limits<double>::infinity();
        if (signal == 0.0) return -std::numeric_limits<double>::infinity();
        return 10.0 * std::log10(signal / noise);
    }
};

std::string format_db(double db) {
    if (std::isinf(db)) return db > 0 ? "inf" : "-inf";
    return strprintf("%.2f", db);
}

}  // namespace

int run_encode(const Options &opts) {
    const int16_t type = *opts.type;
    require_codec_type(type);
    const std::string &out_path = opts.files[1];
    const VoiceForm form = voice_form_for(out_path);
    if (form == VoiceForm::wav && opts.raw)
        throw Failure(strprintf("%s: --raw writes bare payloads and a .wav name a WAV file; take one or the other",
                                out_path.c_str()));
    int samples = opts.samples;
    // The IMA ADPCM block nearest the default frame.
    if (form == VoiceForm::wav && type == VOICE_TYPE_ADPCM_IMA && !opts.samples_given) samples = 321;
    const bool bare = opts.raw || bare_payload_form(form) || form == VoiceForm::wav;
    const bool bytewise = bare && one_byte_per_sample(type);
    require_form_holds(form, out_path, type, samples);

    AudioSource source(opts.files[0], opts.pcm ? std::optional<int>(opts.rate) : std::nullopt);
    if (!bytewise) warn_frame_size(type, samples);
    OutputFile out(out_path);
    VoiceWriter writer(out, form, type, samples, opts.raw);
    FrameEncoder encoder(
        type, bytewise ? bare_g711_samples : samples,
        [&](std::span<const int16_t> block, std::span<const uint8_t> frame) { writer.write(frame, block.size()); });
    Progress progress("zvcodec encode");
    encode_audio(source, encoder, progress, writer.whole_blocks());
    progress.finish();
    writer.finish();
    out.commit();
    warn_source(source);
    return exit_ok;
}

int run_decode(const Options &opts) {
    const int16_t type = *opts.type;
    const int format = opts.pcm ? pcm_format() : audio_format_for(opts.files[1]);
    FrameDecoder decoder(type);
    auto reader = open_voice_input(opts, type, "type " + codec_type_label(type) + " as --type says");
    if (opts.raw && !one_byte_per_sample(type)) warn_frame_size(type, opts.samples);
    OutputFile out(opts.files[1]);
    AudioWriter audio(out.fd(), out.path(), format, opts.pcm ? opts.rate : codec_rate);
    Progress progress("zvcodec decode");
    while (reader->next_or_fail()) {
        audio.write(decode_or_fail(decoder, *reader, type));
        progress.update(reader->progress());
    }
    progress.finish();
    audio.close();
    out.commit();
    warn_dropped(*reader);
    return exit_ok;
}

int run_transcode(const Options &opts) {
    const int16_t selector = *opts.selector;
    const SelectorName &sel = *find_selector(selector);
    require_selector(selector);
    VoiceTranscodeState pair{};
    HI_VOICE_TransCodeReset(&pair, selector);
    // The transcoder does not report frames its decoder half refuses (they pass
    // unchanged); a decoder of the arriving form, fed the same frames, does.
    FrameDecoder check(sel.arriving_type);
    auto reader =
        open_voice_input(opts, sel.arriving_type,
                         strprintf("type %s, the arriving form of selector %s",
                                   codec_type_label(sel.arriving_type).c_str(), selector_label(selector).c_str()));
    OutputFile out(opts.files[1]);
    // Frames carry their own lengths: the header names none.
    VoiceWriter writer(out, voice_form_for(opts.files[1]), sel.leaving_type, 0, opts.raw);
    Progress progress("zvcodec transcode");
    // Room for the frame to grow: selector 99 adds two words.
    std::array<uint8_t, max_read_frame_bytes + 4> buffer{};
    while (reader->next_or_fail()) {
        decode_or_fail(check, *reader, sel.arriving_type);
        std::memcpy(buffer.data(), reader->frame().data(), reader->frame().size());
        const int32_t rc = HI_VOICE_TransCodeFrame(&pair, buffer.data());
        if (rc != 0)
            throw Failure(
                at_offset(reader->path(), reader->offset(), "transcoder refused the frame: " + result_text(rc)));
        writer.write(std::span<const uint8_t>(buffer.data(), frame_bytes(buffer)), ~size_t{0});
        progress.update(reader->progress());
    }
    progress.finish();
    writer.finish();
    out.commit();
    warn_dropped(*reader);
    return exit_ok;
}

int run_info(const Options &opts) {
    const int16_t type = *opts.type;
    FrameDecoder decoder(type);
    if (opts.raw && !one_byte_per_sample(type)) warn_frame_size(type, opts.samples);
    const auto input = open_voice_input(opts, type, "type " + codec_type_label(type) + " as --type says");
    FrameReader &reader = *input;
    Progress progress("zvcodec info");

    unsigned long long frames = 0, samples = 0, accepted_bytes = 0, refused = 0;
    std::map<size_t, unsigned long long> sizes;  // frame bytes -> frames
    std::vector<std::string> refusals;
    std::string truncation;
    for (;;) {
        const ReadStatus status = reader.next();
        if (status == ReadStatus::end) break;
        if (status == ReadStatus::truncated) {
            truncation = reader.truncation_message();
            break;
        }
        ++frames;
        const int32_t rc = decoder.decode(reader.frame());
        if (rc == 0) {
            samples += real_part(decoder.samples(), reader).size();
            accepted_bytes += reader.frame().size();
            ++sizes[reader.frame().size()];
        } else {
            ++refused;
            if (refusals.size() < listed_refusals)
                refusals.push_back(
                    strprintf("byte %llu: %s", reader.offset(), describe_refusal(rc, reader.frame(), type).c_str()));
        }
        progress.update(reader.progress());
    }
    progress.finish();
    if (reader.dropped_bytes() != 0) truncation = reader.dropped_message();

    const double seconds = static_cast<double>(samples) / codec_rate;
    std::printf("file: %s\n", opts.files[0].c_str());
    std::printf("type: %s\n", codec_type_label(type).c_str());
    if (const auto &header = reader.file_info()) {
        if (header->samples > 0)
            std::printf("file header: type %s, %d samples per frame\n", codec_type_label(header->type).c_str(),
                        header->samples);
        else
            std::printf("file header: type %s, frames of their own lengths\n", codec_type_label(header->type).c_str());
    }
    std::printf("frames: %llu\n", frames);
    std::printf("accepted frames: %llu\n", frames - refused);
    std::printf("refused frames: %llu\n", refused);
    std::printf("samples: %llu\n", samples);
    std::printf("duration: %.3f s\n", seconds);
    if (seconds > 0.0)
        std::printf("bit rate: %.2f kbit/s\n", static_cast<double>(accepted_bytes) * 8.0 / seconds / 1000.0);
    else
        std::printf("bit rate: -\n");
    std::string size_list;
    for (const auto &[bytes, count] : sizes)
        size_list += strprintf("%s%zu bytes x %llu", size_list.empty() ? "" : ", ", bytes, count);
    std::printf("frame sizes: %s\n", size_list.empty() ? "-" : size_list.c_str());
    for (const std::string &line : refusals) std::printf("refused: %s\n", line.c_str());
    if (refused > refusals.size()) std::printf("refused: ... %llu more\n", refused - refusals.size());
    if (!truncation.empty()) std::printf("truncated: %s\n", truncation.c_str());
    std::fflush(stdout);

    if (!truncation.empty()) std::fprintf(stderr, "zvcodec: %s\n", truncation.c_str());
    if (refused != 0)
        std::fprintf(stderr, "zvcodec: %s: %llu of %llu frames refused, the first at %s\n", opts.files[0].c_str(),
                     refused, frames, refusals.front().c_str());
    return truncation.empty() && refused == 0 ? exit_ok : exit_failure;
}

int run_roundtrip(const Options &opts) {
    std::vector<int16_t> types;
    if (opts.type) {
        require_codec_type(*opts.type);
        types.push_back(*opts.type);
    } else {
        for (const auto &t : codec_types()) types.push_back(t.code);
    }
    // The input once, as the codecs see it, so every type gets the same samples.
    std::vector<int16_t> input;
    {
        AudioSource source(opts.files[0]);
        Progress progress("zvcodec roundtrip: reading");
        std::vector<int16_t> chunk(read_chunk);
        while (const size_t got = source.read(chunk)) {
            input.insert(input.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
            progress.update(source.progress());
        }
        progress.finish();
        warn_source(source);
    }
    std::printf("input: %s, %zu samples at %d Hz (%.3f s), %d samples per frame\n", opts.files[0].c_str(), input.size(),
                codec_rate, static_cast<double>(input.size()) / codec_rate, opts.samples);
    std::printf("%5s  %-13s %11s %8s %9s\n", "type", "name", "frame bytes", "kbit/s", "SNR dB");

    bool any_refused = false;
    for (const int16_t type : types) {
        const std::string name(find_codec_type(type)->name);
        if (!codec_type_available(type)) {
            std::printf("%5d  %-13s %11s %8s %9s\n", type, name.c_str(), "-", "-", "not available");
            continue;
        }
        warn_frame_size(type, opts.samples);
        FrameDecoder decoder(type);
        SnrSum snr;
        unsigned long long frame_offset = 0;
        size_t full_frame_bytes = 0;
        std::string refusal;
        FrameEncoder encoder(type, opts.samples, [&](std::span<const int16_t> block, std::span<const uint8_t> frame) {
            if (full_frame_bytes == 0) full_frame_bytes = frame.size();
            if (refusal.empty()) {
                if (const int32_t rc = decoder.decode(frame); rc == 0)
                    snr.add(block, decoder.samples());
                else
                    refusal = strprintf("type %s: encoded frame at byte %llu: %s", codec_type_label(type).c_str(),
                                        frame_offset, describe_refusal(rc, frame, type).c_str());
            }
            frame_offset += frame.size();
        });
        encoder.push(input);
        encoder.finish();
        const double kbps =
            static_cast<double>(full_frame_bytes) * 8.0 * codec_rate / static_cast<double>(opts.samples) / 1000.0;
        const std::string result = !refusal.empty() ? "refused" : snr.samples == 0 ? "-" : format_db(snr.db());
        std::printf("%5d  %-13s %11zu %8.2f %9s\n", type, name.c_str(), full_frame_bytes, kbps, result.c_str());
        if (!refusal.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "zvcodec: %s\n", refusal.c_str());
            any_refused = true;
        }
    }
    return any_refused ? exit_failure : exit_ok;
}

}  // namespace zv::tool
