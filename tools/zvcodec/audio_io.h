// Audio files in and out: any format libsndfile reads, delivered as 8000 Hz
// mono 16-bit samples; 8000 Hz mono 16-bit files written in the format the
// output name's extension asks for. "-" is standard input or output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
struct soxr;

namespace zv::tool {

constexpr int codec_rate = 8000;

class AudioSource {
public:
    // Throws Failure when the file cannot be opened or read as audio. With
    // pcm_rate, the file is bare 16-bit little-endian mono samples at that rate.
    explicit AudioSource(std::string path, std::optional<int> pcm_rate = std::nullopt);
    ~AudioSource();
    AudioSource(const AudioSource &) = delete;
    AudioSource &operator=(const AudioSource &) = delete;

    // Fills out with up to out.size() samples; returns how many, 0 at the end.
    size_t read(std::span<int16_t> out);

    // Share of the file consumed, or -1 when the length is unknown.
    double progress() const;
    // Samples limited to the 16-bit range on the way in (float sources, and
    // the resampler's overshoot near full scale).
    unsigned long long clipped() const { return clipped_; }
    // Non-empty when the file holds less audio than its header announces.
    const std::string &truncation() const { return truncation_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    const std::string &path() const { return path_; }

private:
    size_t read_mono(std::span<float> out);
    size_t read_resampled(std::span<float> out);
    void convert(std::span<const float> in, std::span<int16_t> out);

    std::string path_;
    SNDFILE *file_ = nullptr;
    soxr *resampler_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    long long frames_total_ = -1;
    long long frames_read_ = 0;
    std::vector<float> interleaved_;
    std::vector<float> mono_;
    std::vector<float> converted_;
    size_t mono_pos_ = 0;
    size_t mono_len_ = 0;
    bool direct_ = false;  // 8000 Hz mono integers: no conversion at all
    bool input_done_ = false;
    bool output_done_ = false;
    unsigned long long clipped_ = 0;
    std::string truncation_;
};

// The resampler setting every conversion to 8000 Hz uses: flat to 3.4 kHz,
// at least 90 dB down from 4 kHz on (bench/resample_bench measures it).
soxr *make_resampler(double input_rate, std::string *error, double output_rate = codec_rate);

// libsndfile's format word of bare 16-bit little-endian samples (--pcm).
int pcm_format();

// A name's ending after its last dot, in lower case: "wav"; empty without one.
std::string file_ending(const std::string &path);

// libsndfile's format word for a file name: by extension (wav, flac, ogg,
// aiff, au, w64, caf, raw, ...), WAV for "-". Throws Failure naming the
// extensions it knows when the name has none of them.
int audio_format_for(const std::string &path);

// Writes 8000 Hz mono 16-bit audio into an open file descriptor, resampled
// to `rate` on the way when that is another rate. A descriptor that cannot
// seek (a pipe) takes WAV or bare samples only, a WAV with the lengths in its
// header left open as streaming programs do.
class AudioWriter {
public:
    AudioWriter(int fd, std::string path, int format, int rate = codec_rate);
    ~AudioWriter();
    AudioWriter(const AudioWriter &) = delete;
    AudioWriter &operator=(const AudioWriter &) = delete;

    void write(std::span<const int16_t> samples);
    // Finishes the file; the descriptor stays open for its owner.
    void close();

private:
    void write_out(std::span<const int16_t> samples);
    void resample(const float *in, size_t count);

    std::string path_;
    SNDFILE *file_ = nullptr;
    int stream_fd_ = -1;  // the pipe written directly, without libsndfile
    soxr *resampler_ = nullptr;
    std::vector<float> in_;
    std::vector<float> out_;
    std::vector<int16_t> pcm_;
    unsigned long long clipped_ = 0;
};

}  // namespace zv::tool
