// Audio files in and out: any format libsndfile reads, delivered as 8000 Hz
// mono 16-bit samples; WAV files of 8000 Hz mono 16-bit written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
typedef struct SRC_STATE_tag SRC_STATE;

namespace zv::tool {

constexpr int codec_rate = 8000;

class AudioSource {
public:
    // Throws Failure when the file cannot be opened or read as audio.
    explicit AudioSource(std::string path);
    ~AudioSource();
    AudioSource(const AudioSource &) = delete;
    AudioSource &operator=(const AudioSource &) = delete;

    // Fills out with up to out.size() samples; returns how many, 0 at the end.
    size_t read(std::span<int16_t> out);

    // Share of the file consumed, or -1 when the length is unknown.
    double progress() const;

private:
    size_t read_mono(std::span<float> out);
    size_t read_resampled(std::span<float> out);

    std::string path_;
    SNDFILE *file_ = nullptr;
    SRC_STATE *resampler_ = nullptr;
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
};

// Writes an 8000 Hz mono 16-bit WAV file into an open file descriptor.
class WavWriter {
public:
    WavWriter(int fd, std::string path);
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    void write(std::span<const int16_t> samples);
    // Finishes the header; the descriptor stays open for its owner.
    void close();

private:
    std::string path_;
    SNDFILE *file_ = nullptr;
};

}  // namespace zv::tool
