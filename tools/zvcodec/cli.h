// The command line: which command, its options and its file arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tool {

enum class Command { none, encode, decode, transcode, info, roundtrip };

struct Options {
    Command command = Command::none;
    bool help = false;
    bool version = false;
    std::optional<int16_t> type;
    std::optional<int16_t> selector;
    int samples = 320;
    bool samples_given = false;
    bool raw = false;  // the voice file is bare payloads, no frame headers
    std::vector<std::string> files;
};

constexpr int min_frame_samples = 1;
constexpr int max_frame_samples = 481;

// Throws UsageError for anything the command does not take.
Options parse_command_line(int argc, const char *const argv[]);

std::string tool_help();
std::string command_help(Command command);

}  // namespace zv::tool
