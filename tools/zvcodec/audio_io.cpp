#include "audio_io.h"

#include "failure.h"

#include <sndfile.h>
#include <soxr.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zv::tool {
namespace {
constexpr size_t chunk_frames = 4096;

// Formats whose samples libsndfile turns into 16-bit integers exactly. Others
// (floating point, lossy) go through float and are scaled and limited there.
bool integer_samples(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
    }
}

// libsndfile notes a header that promises more than the file holds as
// "data : 16000 (should be 9957)" in its log; that is the truncation sign.
std::string truncation_in_log(SNDFILE *file) {
    std::array<char, 8192> log{};
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string_view text(log.data());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("data", 0) != 0) continue;
        const size_t colon = line.find(':');
        const size_t should = line.find("(should be ");
        if (colon == std::string_view::npos || should == std::string_view::npos) continue;
        const long long announced = std::atoll(std::string(line.substr(colon + 1)).c_str());
        const long long present = std::atoll(std::string(line.substr(should + 11)).c_str());
        if (present < announced)
            return strprintf("its header announces %lld bytes of audio, the file holds %lld", announced, present);
    }
    return {};
}

bool is_dash(const std::string &path) { return path == "-"; }

int16_t to_pcm16(float x, unsigned long long *clipped) {
    const float scaled = std::nearbyint(x * 32768.0f);
    if (scaled > 32767.0f) {
        ++*clipped;
        return 32767;
    }
    if (scaled < -32768.0f) {
        ++*clipped;
        return -32768;
    }
    return static_cast<int16_t>(scaled);
}

}  // namespace

int pcm_format() { return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE; }

soxr *make_resampler(double input_rate, std::string *error, double output_rate) {
    // 16 bits of precision keep aliases about 100 dB down; the passband ends
    // at 3.5 kHz and the stopband starts at the new Nyquist frequency.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, 0);
    quality.passband_end = 3500.0 / 4000.0;
    quality.stopband_begin = 1.0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr *s = soxr_create(input_rate, output_rate, 1, &err, &io, &quality, &runtime);
    if (!s && error) *error = err ? err : "unknown error";
    return s;
}

AudioSource::AudioSource(std::string path, std::optional<int> pcm_rate) : path_(std::move(path)) {
    SF_INFO info{};
    if (pcm_rate) {
        info.format = pcm_format();
        info.samplerate = *pcm_rate;
        info.channels = 1;
    }
    if (is_dash(path_)) {
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
        if (!file_) throw Failure(strprintf("cannot read standard input as audio: %s", sf_strerror(nullptr)));
    } else {
        // libsndfile's own message for a missing file is vague; ask the system first.
        struct stat st {};
        if (access(path_.c_str(), R_OK) != 0 || stat(path_.c_str(), &st) != 0)
            throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(errno)));
        if (S_ISDIR(st.st_mode)) throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(EISDIR)));
        file_ = sf_open(path_.c_str(), SFM_READ, &info);
        if (!file_) throw Failure(strprintf("cannot read %s as audio: %s", path_.c_str(), sf_strerror(nullptr)));
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file_);
        throw Failure(
            strprintf("%s: no usable audio (rate %d, %d channels)", path_.c_str(), info.samplerate, info.channels));
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX) frames_total_ = info.frames;
    direct_ = rate_ == codec_rate && channels_ == 1 && integer_samples(info.format);
    truncation_ = truncation_in_log(file_);

    if (rate_ != codec_rate) {
        std::string error;
        resampler_ = make_resampler(rate_, &error);
        if (!resampler_) {
            sf_close(file_);
            throw Failure(strprintf("cannot resample %s: %s", path_.c_str(), error.c_str()));
        }
    }
    if (!direct_) {
        interleaved_.resize(chunk_frames * static_cast<size_t>(channels_));
        mono_.resize(chunk_frames);
    }
}

AudioSource::~AudioSource() {
    if (resampler_) soxr_delete(resampler_);
    if (file_) sf_close(file_);
}

double AudioSource::progress() const {
    if (frames_total_ <= 0) return -1.0;
    return std::min(1.0, static_cast<double>(frames_read_) / static_cast<double>(frames_total_));
}

size_t AudioSource::read(std::span<int16_t> out) {
    if (direct_) {
        // Already 8000 Hz mono integers: take the samples as they are, bit for bit.
        const sf_count_t got = sf_read_short(file_, out.data(), static_cast<sf_count_t>(out.size()));
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
            throw Failure(strprintf("%s: read error: %s", path_.c_str(), sf_strerror(file_)));
        frames_read_ += got;
        return static_cast<size_t>(got);
    }
    converted_.resize(out.size());
    const size_t got = resampler_ ? read_resampled(converted_) : read_mono(converted_);
    convert(std::span<const float>(converted_.data(), got), out);
    return got;
}

void AudioSource::convert(std::span<const float> in, std::span<int16_t> out) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = to_pcm16(in[i], &clipped_);
}

// Reads up to out.size() frames and mixes their channels down by averaging.
size_t AudioSource::read_mono(std::span<float> out) {
    const size_t want = std::min(out.size(), chunk_frames);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
        throw Failure(strprintf("%s: read error: %s", path_.c_str(), sf_strerror(file_)));
    frames_read_ += got;
    const auto channels = static_cast<size_t>(channels_);
    if (channels == 1) {
        std::copy_n(interleaved_.begin(), got, out.begin());
        return static_cast<size_t>(got);
    }
    if (channels == 2) {
        for (size_t f = 0; f < static_cast<size_t>(got); ++f)
            out[f] = (interleaved_[2 * f] + interleaved_[2 * f + 1]) * 0.5f;
        return static_cast<size_t>(got);
    }
    for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) sum += interleaved_[f * channels + c];
        out[f] = sum / static_cast<float>(channels);
    }
    return static_cast<size_t>(got);
}

size_t AudioSource::read_resampled(std::span<float> out) {
    while (!output_done_) {
        if (mono_pos_ == mono_len_ && !input_done_) {
            mono_len_ = read_mono(mono_);
            mono_pos_ = 0;
            input_done_ = mono_len_ == 0;
        }
        size_t used = 0;
        size_t made = 0;
        // After the last input, a null buffer asks the resampler to flush.
        const float *in = input_done_ ? nullptr : mono_.data() + mono_pos_;
        const soxr_error_t err =
            soxr_process(resampler_, in, input_done_ ? 0 : mono_len_ - mono_pos_, &used, out.data(), out.size(), &made);
        if (err) throw Failure(strprintf("cannot resample %s: %s", path_.c_str(), err));
        mono_pos_ += used;
        if (made > 0) return made;
        if (input_done_) output_done_ = true;
    }
    return 0;
}

std::string file_ending(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    std::string ext =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

int audio_format_for(const std::string &path) {
    if (is_dash(path)) return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string ext = file_ending(path);
    // Endings people use that libsndfile lists under another name.
    static constexpr std::pair<std::string_view, int> aliases[] = {
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},  {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16},  {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    SF_INFO probe{};
    probe.samplerate = codec_rate;
    probe.channels = 1;
    for (const auto &[name, format] : aliases) {
        probe.format = format;
        if (ext == name && sf_format_check(&probe)) return format;
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::string known;
    for (int k = 0; k < count; ++k) {
        SF_FORMAT_INFO major{};
        major.format = k;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) != 0) continue;
        if (known.find(std::string(" ") + major.extension + ",") == std::string::npos)
            known += strprintf(" %s,", major.extension);
        if (ext != major.extension) continue;
        // 16-bit PCM where the container takes it, else its own coding.
        for (const int sub : {SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_MPEG_LAYER_III}) {
            probe.format = major.format | sub;
            if (sf_format_check(&probe)) return probe.format;
        }
    }
    known += " ogg, opus, aif, snd, mp3";
    throw Failure(strprintf("cannot tell an audio format from the name '%s'; endings libsndfile writes:%s",
                            path.c_str(), known.c_str()));
}

namespace {

void put_le(uint8_t *at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool write_all(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

AudioWriter::AudioWriter(int fd, std::string path, int format, int rate) : path_(std::move(path)) {
    if (rate != codec_rate) {
        std::string error;
        resampler_ = make_resampler(codec_rate, &error, rate);
        if (!resampler_) throw Failure(strprintf("cannot resample to %d Hz: %s", rate, error.c_str()));
    }
    if (lseek(fd, 0, SEEK_CUR) < 0) {
        stream_fd_ = fd;
        if (format == pcm_format()) return;
        if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV)
            throw Failure(
                strprintf("cannot write %s: only WAV or bare samples can be written to a pipe", path_.c_str()));
        // The lengths are unknown until the end: all ones, as sox and others write them.
        uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        put_le(header + 4, 0xFFFFFFFFu, 4);
        put_le(header + 16, 16, 4);
        put_le(header + 20, 1, 2);  // PCM
        put_le(header + 22, 1, 2);  // mono
        put_le(header + 24, static_cast<uint32_t>(rate), 4);
        put_le(header + 28, static_cast<uint32_t>(rate) * 2, 4);
        put_le(header + 32, 2, 2);
        put_le(header + 34, 16, 2);
        std::memcpy(header + 36, "data", 4);
        put_le(header + 40, 0xFFFFFFFFu, 4);
        if (!write_all(fd, header, sizeof header))
            throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(errno)));
        return;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) throw Failure(strprintf("cannot write %s: %s", path_.c_str(), sf_strerror(nullptr)));
}

AudioWriter::~AudioWriter() {
    if (resampler_) soxr_delete(resampler_);
    if (file_) sf_close(file_);
}

void AudioWriter::write(std::span<const int16_t> samples) {
    if (samples.empty()) return;
    if (!resampler_) return write_out(samples);
    in_.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) in_[i] = static_cast<float>(samples[i]) / 32768.0f;
    resample(in_.data(), in_.size());
}

// Feeds the resampler (null: its flush at the end) and writes what it gives.
void AudioWriter::resample(const float *in, size_t count) {
    size_t offered = 0;
    do {
        out_.resize(4096);
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t err = soxr_process(resampler_, in ? in + offered : nullptr, in ? count - offered : 0, &used,
                                              out_.data(), out_.size(), &made);
        if (err) throw Failure(strprintf("cannot resample %s: %s", path_.c_str(), err));
        offered += used;
        pcm_.resize(made);
        for (size_t i = 0; i < made; ++i) pcm_[i] = to_pcm16(out_[i], &clipped_);
        write_out(pcm_);
        if (!in && made == 0) break;
        if (in && offered >= count && made < out_.size()) break;
    } while (true);
}

void AudioWriter::write_out(std::span<const int16_t> samples) {
    if (samples.empty()) return;
    if (stream_fd_ >= 0) {
        std::vector<uint8_t> bytes(samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i) put_le(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]), 2);
        if (!write_all(stream_fd_, bytes.data(), bytes.size()))
            throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(errno)));
        return;
    }
    const auto want = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), want) != want)
        throw Failure(strprintf("cannot write %s: %s", path_.c_str(), sf_strerror(file_)));
}

void AudioWriter::close() {
    if (resampler_) {
        resample(nullptr, 0);
        soxr_delete(resampler_);
        resampler_ = nullptr;
    }
    if (stream_fd_ >= 0) {
        stream_fd_ = -1;
        return;
    }
    SNDFILE *file = file_;
    file_ = nullptr;
    if (file && sf_close(file) != 0) throw Failure(strprintf("cannot write %s", path_.c_str()));
}

}  // namespace zv::tool
