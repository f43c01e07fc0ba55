#include "voice_output.h"

#include "failure.h"
#include "frame_stream.h"
#include "wav_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zv::tool {

VoiceWriter::VoiceWriter(OutputFile &out, VoiceForm form, int16_t type, int samples, bool bare)
    : out_(out), type_(type), bare_(bare || bare_payload_form(form) || form == VoiceForm::wav) {
    require_form_holds(form, out.path(), type, samples);
    if (form == VoiceForm::wav) {
        wav_ = wav_codec_for(type, samples);
        const auto header = wav_codec_header(*wav_, wav_open_length, 0);
        out_.write(header.data(), header.size());
    } else if (form == VoiceForm::headed_frames && !bare_) {
        const VoiceFileHeader header = make_voice_file_header(type, samples);
        out_.write(header.data(), header.size());
    }
}

void VoiceWriter::write(std::span<const uint8_t> frame, size_t samples) {
    std::span<const uint8_t> bytes = bare_ ? frame.subspan(frame_header_bytes) : frame;
    if (bare_ && one_byte_per_sample(type_)) bytes = bytes.first(std::min(bytes.size(), samples));
    out_.write(bytes.data(), bytes.size());
    data_bytes_ += bytes.size();
    samples_ += samples;
}

void VoiceWriter::finish() {
    if (!wav_) return;
    constexpr unsigned long long riff_limit = std::numeric_limits<uint32_t>::max() - 64;
    if (data_bytes_ > riff_limit)
        throw Failure(strprintf("cannot write %s: %llu bytes of audio exceed what a WAV file holds",
                                out_.path().c_str(), data_bytes_));
    std::FILE *stream = out_.stream();
    if (data_bytes_ & 1u) out_.write("", 1);  // chunks end on an even byte
    // A pipe keeps the open lengths; a file gets the real ones.
    if (std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) return;
    const auto header = wav_codec_header(
        *wav_, static_cast<uint32_t>(data_bytes_),
        static_cast<uint32_t>(std::min<unsigned long long>(samples_, std::numeric_limits<uint32_t>::max())));
    out_.write(header.data(), header.size());
    if (std::fseek(stream, 0, SEEK_END) != 0)
        throw Failure(strprintf("cannot write %s: %s", out_.path().c_str(), std::strerror(errno)));
}

}  // namespace zv::tool
