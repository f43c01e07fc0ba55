// Helpers for driving zvcodec: a scratch directory per test, running the
// program, audio files in and out, frames built with the library itself.
#pragma once

#include <hi_voice.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zv::test {

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs zvcodec with the arguments, stdout and stderr captured.
RunResult run_zvcodec(const std::vector<std::string> &args);

struct Audio {
    int rate = 8000;
    int channels = 1;
    std::vector<float> interleaved;  // -1..1
};

std::vector<int16_t> read_wav_pcm16(const std::filesystem::path &path, int *rate = nullptr);
void write_pcm16(const std::filesystem::path &path, std::span<const int16_t> samples, int rate = 8000);
void write_float(const std::filesystem::path &path, const Audio &audio);

// Speech from espeak-ng (22050 Hz); false when espeak-ng is not there.
bool make_speech(const std::filesystem::path &path);
// The same resampling path any careful user would take, for references.
std::vector<int16_t> resample_to_8k(const std::filesystem::path &path);

// A deterministic speech-like signal: noise and a few tones under an envelope.
std::vector<int16_t> speech_like(size_t n, uint32_t seed = 1);

double snr_db(std::span<const int16_t> reference, std::span<const int16_t> decoded);

bool codec_available(int16_t type);

// Frames of the given type, encoded with the library in blocks of n samples.
std::vector<uint8_t> encode_frames(int16_t type, std::span<const int16_t> samples, size_t n);

std::string read_file(const std::filesystem::path &path);
// The frames of a file zvcodec wrote under a .vf name, without its 8-byte type header.
std::string read_frames(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, std::span<const uint8_t> bytes);
void write_file(const std::filesystem::path &path, const std::string &text);

// A fresh scratch directory per test, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path file(const std::string &name) const { return dir_ / name; }
    // Names in the scratch directory, to prove a failure left nothing behind.
    std::vector<std::string> listing() const;

    std::filesystem::path dir_;
};

}  // namespace zv::test
