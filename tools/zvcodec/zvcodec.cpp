// zvcodec: encodes audio files into voice frames, decodes and transcodes
// frame streams, and reports on them, through the public codec interface.
#include "cli.h"
#include "commands.h"
#include "failure.h"
#include "same_file.h"

#include <hi_voice.h>

#include <cstdio>
#include <exception>

namespace {

int run(const zv::tool::Options &opts) {
    using zv::tool::Command;
    switch (opts.command) {
    case Command::encode: return zv::tool::run_encode(opts);
    case Command::decode: return zv::tool::run_decode(opts);
    case Command::transcode: return zv::tool::run_transcode(opts);
    case Command::info: return zv::tool::run_info(opts);
    case Command::roundtrip: return zv::tool::run_roundtrip(opts);
    case Command::rtp: return zv::tool::run_rtp(opts);
    case Command::none: break;
    }
    return zv::tool::exit_usage;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace zv::tool;
    Options opts;
    try {
        opts = parse_command_line(argc, argv);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "zvcodec: %s\nTry 'zvcodec --help'.\n", e.what());
        return exit_usage;
    }
    if (opts.version) {
        char text[HI_VOICE_VERSION_BYTES] = {};
        if (HI_VOICE_GetVersion(text) != 0) {
            std::fprintf(stderr, "zvcodec: the library gave no version text\n");
            return exit_failure;
        }
        std::printf("%s\n", text);
        return exit_ok;
    }
    if (opts.help) {
        std::fputs(command_help(opts.command).c_str(), stdout);
        return exit_ok;
    }
    try {
        // Commands that read one file and write another.
        if (opts.files.size() == 2) refuse_output_over_input(opts.files[0], opts.files[1]);
        return run(opts);
    } catch (const std::exception &e) {  // Failure, and whatever the system throws
        std::fflush(stdout);
        std::fprintf(stderr, "zvcodec: %s\n", e.what());
    }
    return exit_failure;
}
