#include "audio_io.h"

#include "failure.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}
}  // namespace

AudioSource::AudioSource(std::string path) : path_(std::move(path)) {
    // libsndfile's own message for a missing file is vague; ask the system first.
    struct stat st {};
    if (access(path_.c_str(), R_OK) != 0 || stat(path_.c_str(), &st) != 0)
        throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(EISDIR)));
    SF_INFO info{};
    file_ = sf_open(path_.c_str(), SFM_READ, &info);
    if (!file_) throw Failure(strprintf("cannot read %s as audio: %s", path_.c_str(), sf_strerror(nullptr)));
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file_);
        throw Failure(strprintf("%s: no usable audio (rate %d, %d channels)", path_.c_str(), info.samplerate,
                                info.channels));
    }
    rate_ = info.samplerate;
    channels_ = info.channels;
    if (info.frames >= 0 && info.frames != SF_COUNT_MAX) frames_total_ = info.frames;
    direct_ = rate_ == codec_rate && channels_ == 1 && integer_samples(info.format);

    if (rate_ != codec_rate) {
        int err = 0;
        resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err);
        if (!resampler_) {
            sf_close(file_);
            throw Failure(strprintf("cannot resample %s: %s", path_.c_str(), src_strerror(err)));
        }
    }
    if (!direct_) {
        interleaved_.resize(chunk_frames * static_cast<size_t>(channels_));
        mono_.resize(chunk_frames);
    }
}

AudioSource::~AudioSource() {
    if (resampler_) src_delete(resampler_);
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
    src_float_to_short_array(converted_.data(), out.data(), static_cast<int>(got));
    return got;
}

// Reads up to out.size() frames and mixes their channels down by averaging.
size_t AudioSource::read_mono(std::span<float> out) {
    const size_t want = std::min(out.size(), chunk_frames);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(want));
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR)
        throw Failure(strprintf("%s: read error: %s", path_.c_str(), sf_strerror(file_)));
    frames_read_ += got;
    const auto channels = static_cast<size_t>(channels_);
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
        SRC_DATA data{};
        data.data_in = mono_.data() + mono_pos_;
        data.input_frames = static_cast<long>(mono_len_ - mono_pos_);
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.end_of_input = input_done_ ? 1 : 0;
        data.src_ratio = static_cast<double>(codec_rate) / static_cast<double>(rate_);
        const int err = src_process(resampler_, &data);
        if (err != 0) throw Failure(strprintf("cannot resample %s: %s", path_.c_str(), src_strerror(err)));
        mono_pos_ += static_cast<size_t>(data.input_frames_used);
        if (data.output_frames_gen > 0) return static_cast<size_t>(data.output_frames_gen);
        if (input_done_) output_done_ = true;
    }
    return 0;
}

WavWriter::WavWriter(int fd, std::string path) : path_(std::move(path)) {
    SF_INFO info{};
    info.samplerate = codec_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) throw Failure(strprintf("cannot write %s: %s", path_.c_str(), sf_strerror(nullptr)));
}

WavWriter::~WavWriter() {
    if (file_) sf_close(file_);
}

void WavWriter::write(std::span<const int16_t> samples) {
    const auto want = static_cast<sf_count_t>(samples.size());
    if (want != 0 && sf_write_short(file_, samples.data(), want) != want)
        throw Failure(strprintf("cannot write %s: %s", path_.c_str(), sf_strerror(file_)));
}

void WavWriter::close() {
    SNDFILE *file = file_;
    file_ = nullptr;
    if (sf_close(file) != 0) throw Failure(strprintf("cannot write %s", path_.c_str()));
}

}  // namespace zv::tool
