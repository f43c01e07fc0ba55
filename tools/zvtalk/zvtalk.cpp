// zvtalk: talks through the engine as a host would - plays a file, records
// the microphone, or loops the microphone back to the speaker through a
// simulated network - and reports what the engine did.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "failure.h"
#include "hi_voice.h"
#include "options.h"

int main(int argc, char** argv) {
    using namespace zv::talk;
    Options o;
    try {
        o = parse_command_line(argc, argv);
    } catch (const zv::tool::UsageError& e) {
        std::fprintf(stderr, "zvtalk: %s\nTry 'zvtalk --help'.\n", e.what());
        return zv::tool::exit_usage;
    }
    if (o.help) {
        std::fputs(usage_text(), stdout);
        return zv::tool::exit_ok;
    }
    if (o.version) {
        char text[HI_VOICE_VERSION_BYTES] = {};
        if (HI_VOICE_GetVersion(text) != 0) {
            std::fprintf(stderr, "zvtalk: the library gave no version text\n");
            return zv::tool::exit_failure;
        }
        std::printf("%s\n", text);
        return zv::tool::exit_ok;
    }
    try {
        switch (o.command) {
        case Command::loopback: return run_loopback(o);
        case Command::play: return run_play(o);
        case Command::record: return run_record(o);
        case Command::none: break;
        }
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zvtalk: %s\n", e.what());
        return zv::tool::exit_failure;
    }
    return zv::tool::exit_usage;
}
