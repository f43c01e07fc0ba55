// The command line: which command, its options and its file arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tool {

enum class Command { none, encode, decode, transcode, info, roundtrip, rtp };

struct Options {
    Command command = Command::none;
    bool help = false;
    bool version = false;
    std::optional<int16_t> type;
    std::optional<int16_t> selector;
    int samples = 320;
    bool samples_given = false;
    bool raw = false;  // the voice file is bare payloads, no frame headers
    bool pcm = false;  // the audio file is bare 16-bit little-endian mono samples
    int rate = 8000;   // of that bare audio
    bool rate_given = false;
    bool type_auto = false;  // rtp: G.726 of a rate and packing told from the audio
    bool probe = false;      // rtp: report and verdict only, no output
    std::optional<uint32_t> ssrc;
    std::optional<uint16_t> port;
    std::vector<std::string> files;
};

constexpr int min_frame_samples = 1;
constexpr int max_frame_samples = 481;
constexpr int min_pcm_rate = 1000;
constexpr int max_pcm_rate = 384000;

// Throws UsageError for anything the command does not take.
Options parse_command_line(int argc, const char *const argv[]);

std::string tool_help();
std::string command_help(Command command);

}  // namespace zv::tool
