// options.h - the talk tool's command line.
#pragma once

#include <optional>
#include <string>

#include "network.h"

namespace zv::talk {

enum class Command { none, loopback, play, record };

struct Options {
    Command command = Command::none;
    bool help = false;
    bool version = false;
    std::string file;               // play: what to play; record: where to write
    std::optional<double> seconds;  // loopback (default 10) and record (required)
    NetworkConfig network;          // loopback
    std::string in;                 // microphone from a file (real-time backend)
    std::string out;                // speaker into a WAV file (real-time backend)
    std::string plot;               // SVG picture of the session
    std::string echo;               // loopback: "MS:DB" echo path of the real-time backend
    unsigned process = 0;           // loopback: ZV_PROCESS_ flags
    bool sequence = false;          // loopback: frames go in with the packets' sequence numbers
    bool conceal = false;           // loopback: missing frames concealed (implies `sequence`)
};

// Throws zv::tool::UsageError for a bad command line.
Options parse_command_line(int argc, char** argv);
const char* usage_text();

}  // namespace zv::talk
