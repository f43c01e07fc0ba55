// options.cpp - parsing, with a message for every mistake.
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "failure.h"
#include "zuvaVud_ext.h"

namespace zv::talk {
namespace {

using tool::strprintf;
using tool::UsageError;

double number(std::string_view option, const char* text, double lo, double hi) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        throw UsageError(strprintf("%.*s wants a number from %g to %g, not '%s'", static_cast<int>(option.size()),
                                   option.data(), lo, hi, text));
    return v;
}

// "MS:DB", MS 1 to 2000 and DB 0 to 120, whole numbers.
std::string echo_setting(const char* text) {
    const std::string s = text;
    const std::size_t colon = s.find(':');
    auto whole = [](const std::string& t, unsigned lo, unsigned hi) {
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long v = std::stoul(t);
        return v >= lo && v <= hi;
    };
    if (colon == std::string::npos || !whole(s.substr(0, colon), 1, 2000) || !whole(s.substr(colon + 1), 0, 120))
        throw UsageError(strprintf("--echo wants MS:DB (MS 1 to 2000, DB 0 to 120), not '%s'", text));
    return s;
}

unsigned process_flags(const char* text) {
    unsigned flags = 0;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "echo")
            flags |= ZV_PROCESS_ECHO;
        else if (name == "noise")
            flags |= ZV_PROCESS_NOISE;
        else if (name == "level")
            flags |= ZV_PROCESS_LEVEL;
        else
            throw UsageError(strprintf("--process takes echo, noise and level, not '%s'", text));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return flags;
}

}  // namespace

const char* usage_text() {
    return "usage: zvtalk loopback [--seconds N] [--delay MS] [--jitter MS] [--loss PCT] [--seed N]\n"
           "                       [--reorder PCT] [--duplicate PCT] [--seq] [--conceal]\n"
           "                       [--in FILE] [--out FILE] [--plot FILE.svg]\n"
           "                       [--echo MS:DB] [--process echo,noise,level]\n"
           "       zvtalk play FILE [--out FILE] [--plot FILE.svg]\n"
           "       zvtalk record FILE --seconds N [--in FILE] [--plot FILE.svg]\n"
           "       zvtalk --version\n"
           "\n"
           "loopback  captures, sends each packet over a simulated network (delay, jitter,\n"
           "          loss, reordering and duplication, seeded) and plays what arrives\n"
           "play      plays an audio file (any format libsndfile reads), a frame every 40 ms\n"
           "record    writes exactly N seconds of what is captured, decoded, to FILE\n"
           "          (WAV, FLAC, OGG, ... by its ending)\n"
           "\n"
           "FILE '-' is standard input (play) or standard output (record, WAV).\n"
           "\n"
           "  --seconds N    how long to run (loopback: 10)\n"
           "  --delay MS     network delay (20)\n"
           "  --jitter MS    up to this much more delay per packet (0)\n"
           "  --loss PCT     share of packets lost (0)\n"
           "  --seed N       seed of the jitter, loss, reordering and duplication (1)\n"
           "  --reorder PCT  share of packets held back 50 to 130 ms, behind later ones (0)\n"
           "  --duplicate PCT\n"
           "                 share of packets that arrive twice, the copy up to 60 ms\n"
           "                 after (0)\n"
           "  --seq          hand frames over with the capture packet's sequence number\n"
           "                 (zv_insert_frame_seq): played in order, late ones and copies\n"
           "                 dropped, missing ones skipped; without it they go in as they\n"
           "                 arrive\n"
           "  --conceal      like --seq, and missing frames are concealed\n"
           "                 (zv_set_play_concealment)\n"
           "  --in FILE      feed FILE as the microphone, in a loop\n"
           "  --out FILE     write what the speaker plays to a WAV file\n"
           "  --plot FILE    draw the play queue, its repeat bands, doubled and dropped\n"
           "                 frames, pauses, late, duplicate, reordered, skipped and\n"
           "                 concealed frames and capture packet intervals as SVG\n"
           "  --echo MS:DB   loopback: the speaker comes back into the microphone MS ms\n"
           "                 later, DB dB down (real-time backend; needs --in); the\n"
           "                 summary and the plot show the echo level\n"
           "  --process L    loopback: capture processing, any of echo, noise, level;\n"
           "                 with --echo it is turned on half-way, to compare\n"
           "\n"
           "With --in or --out the engine runs on the realtime backend (no sound\n"
           "card needed); otherwise on the sound card, or, when none opens, on the\n"
           "real-time backend, with a line on stderr (ZV_SOUND_BACKEND=alsa: no fallback).\n"
           "VESK_LOG_LEVEL=4 shows the engine's and the device's trouble.\n"
           "Ctrl-C ends a run early with its summary and plot (exit status 130).\n";
}

Options parse_command_line(int argc, char** argv) {
    Options o;
    int i = 1;
    if (i < argc) {
        const std::string_view c = argv[i];
        if (c == "-h" || c == "--help") {
            o.help = true;
            return o;
        }
        if (c == "--version") {
            o.version = true;
            return o;
        }
        if (c == "loopback")
            o.command = Command::loopback;
        else if (c == "play")
            o.command = Command::play;
        else if (c == "record")
            o.command = Command::record;
        else
            throw UsageError(strprintf("unknown command '%s'", argv[i]));
        ++i;
    }
    if (o.command == Command::none) throw UsageError("no command given");
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(strprintf("%s wants a value", argv[i]));
            return argv[++i];
        };
        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "--seconds")
            o.seconds = number(a, value(), 0.04, 86400);
        else if (a == "--delay")
            o.network.delay_ms = number(a, value(), 0, 10000);
        else if (a == "--jitter")
            o.network.jitter_ms = number(a, value(), 0, 10000);
        else if (a == "--loss")
            o.network.loss_pct = number(a, value(), 0, 100);
        else if (a == "--seed")
            o.network.seed = static_cast<uint32_t>(number(a, value(), 0, 4294967295.0));
        else if (a == "--reorder")
            o.network.reorder_pct = number(a, value(), 0, 100);
        else if (a == "--duplicate")
            o.network.duplicate_pct = number(a, value(), 0, 100);
        else if (a == "--seq")
            o.sequence = true;
        else if (a == "--conceal")
            o.conceal = o.sequence = true;
        else if (a == "--in")
            o.in = value();
        else if (a == "--out")
            o.out = value();
        else if (a == "--plot")
            o.plot = value();
        else if (a == "--echo")
            o.echo = echo_setting(value());
        else if (a == "--process")
            o.process = process_flags(value());
        else if (a.size() > 1 && a[0] == '-')  // "-" alone is a standard stream
            throw UsageError(strprintf("unknown option '%s'", argv[i]));
        else if (o.file.empty() && o.command != Command::loopback)
            o.file = argv[i];
        else
            throw UsageError(strprintf("unexpected argument '%s'", argv[i]));
    }
    if (o.help) return o;
    const bool network_set = o.network.delay_ms != NetworkConfig{}.delay_ms || o.network.jitter_ms != 0 ||
                             o.network.loss_pct != 0 || o.network.seed != NetworkConfig{}.seed ||
                             o.network.reorder_pct != 0 || o.network.duplicate_pct != 0;
    switch (o.command) {
    case Command::loopback:
        if (!o.seconds) o.seconds = 10;
        if (!o.echo.empty() && o.in.empty()) throw UsageError("--echo wants --in: the near end to echo");
        break;
    case Command::play:
        if (o.file.empty()) throw UsageError("play wants a file to play");
        if (o.seconds) throw UsageError("play takes no --seconds: it plays the whole file");
        if (!o.in.empty()) throw UsageError("play takes no --in");
        if (network_set) throw UsageError("play has no network");
        if (!o.echo.empty() || o.process != 0) throw UsageError("--echo and --process are for loopback");
        if (o.sequence) throw UsageError("--seq and --conceal are for loopback");
        break;
    case Command::record:
        if (o.file.empty()) throw UsageError("record wants a file to write");
        if (!o.seconds) throw UsageError("record wants --seconds");
        if (!o.out.empty()) throw UsageError("record takes no --out");
        if (network_set) throw UsageError("record has no network");
        if (!o.echo.empty() || o.process != 0) throw UsageError("--echo and --process are for loopback");
        if (o.sequence) throw UsageError("--seq and --conceal are for loopback");
        break;
    case Command::none: break;
    }
    return o;
}

}  // namespace zv::talk
