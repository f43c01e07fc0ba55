#include "cli.h"

#include "codec_names.h"
#include "failure.h"
#include "voice_forms.h"

#include <array>
#include <cctype>
#include <charconv>

namespace zv::tool {
namespace {

enum option_bit : unsigned {
    opt_type = 1u,
    opt_type_optional = 2u,
    opt_selector = 4u,
    opt_samples = 8u,
    opt_raw = 16u,
    opt_pcm = 32u,  // --pcm and --rate
    opt_rtp = 64u,  // --ssrc, --port, --probe, --type g726-auto
};

struct CommandEntry {
    Command command;
    std::string_view name;
    unsigned options;
    size_t files;  // number of file arguments (one fewer with --probe)
    std::string_view usage;
    std::string_view summary;
    std::string_view details;
};

constexpr std::array<CommandEntry, 6> command_table{{
    {Command::encode, "encode", opt_type | opt_samples | opt_raw | opt_pcm, 2,
     "encode --type TYPE [--samples N] [--raw] [--pcm [--rate R]] IN.audio OUT",
     "encode an audio file into voice frames",
     "Reads any audio file libsndfile reads, converts it to 8000 Hz mono 16-bit\n"
     "(channels are mixed down, other rates resampled) and encodes frames of N\n"
     "samples (default 320, 1 to 481). A shorter last block becomes a shorter\n"
     "frame, filled with silence up to the nearest length the type's decoder\n"
     "accepts. --pcm reads IN as bare 16-bit little-endian mono samples at R Hz\n"
     "(default 8000). What is written follows OUT's name:\n"
     "  .vf      voice frames back to back, after an 8-byte header naming the type\n"
     "  .ul .al  bare G.711 mu-law / A-law bytes, one per sample (types 2 / 1)\n"
     "  .g726    bare G.726 codes as the type packs them (types 4-7, 36-39)\n"
     "  .wav     a WAV file of the codec: mu-law (format tag 7), A-law (6),\n"
     "           IMA ADPCM (0x11, type 35, N - 1 a multiple of 8; default N 321),\n"
     "           G.726 (0x64, the MSB-first types 36-39)\n"
     "  other    voice frames without the header, as standard output gets them\n"
     "A name whose form cannot hold the type is refused. With --raw only the\n"
     "payloads are written, without the 4-byte frame headers (as sox -t ul,\n"
     "FFmpeg -f mulaw and others exchange them); bare G.711 keeps one byte per\n"
     "sample whatever N is. '-' reads standard input or writes standard output.\n"},
    {Command::decode, "decode", opt_type | opt_samples | opt_raw | opt_pcm, 2,
     "decode --type TYPE [--raw [--samples N]] [--pcm [--rate R]] IN OUT.audio",
     "decode voice frames into an audio file (8000 Hz mono 16-bit)",
     "The output format follows OUT's ending (.wav, .flac, .ogg, .aiff, .au, ...;\n"
     "'-' writes WAV to standard output); --pcm writes bare 16-bit little-endian\n"
     "mono samples at R Hz (default 8000) under any name. Stops at the first\n"
     "truncated or refused frame, naming its byte offset; OUT is then not\n"
     "written. A .vf file that names its type must name TYPE. IN named .ul, .al\n"
     "or .g726, and --raw, mean bare payloads, cut into frames of N samples\n"
     "(default 320); bare G.711 decodes to one sample per byte, to the last\n"
     "byte; of other types, bytes at the end that make no whole frame are\n"
     "dropped with a warning.\n"},
    {Command::transcode, "transcode", opt_selector | opt_samples | opt_raw, 2,
     "transcode --selector SEL [--raw [--samples N]] IN.vf OUT.vf",
     "transcode voice frames from one frame form into another",
     "Every arriving frame must be one that a decoder of the arriving form accepts;\n"
     "the first that is not stops the run, naming its byte offset. With --raw both\n"
     "files are bare payloads, IN cut into frames of N samples (default 320).\n"
     "A .vf input that names its type must name the arriving form; a .vf output\n"
     "gets a header naming the leaving form.\n"},
    {Command::info, "info", opt_type | opt_samples | opt_raw, 1, "info --type TYPE [--raw [--samples N]] IN.vf",
     "count frames, samples, duration and bit rate; list refused frames",
     "Exits with 1 when a frame is refused or the last frame is truncated. A .vf\n"
     "file that names its type must name TYPE.\n"},
    {Command::roundtrip, "roundtrip", opt_type_optional | opt_samples, 1,
     "roundtrip [--type TYPE] [--samples N] IN.audio", "encode and decode an audio file and print the SNR",
     "Without --type, runs every codec type this library provides.\n"},
    {Command::rtp, "rtp", opt_type_optional | opt_rtp, 2,
     "rtp [--ssrc X] [--port P] [--type TYPE|g726-auto] IN.pcap OUT.audio\n"
     "       zvcodec rtp --probe [--ssrc X] [--port P] IN.pcap",
     "decode one RTP stream of a capture file into an audio file",
     "Reads the RTP packets of a capture (libpcap or pcapng; Ethernet, Linux\n"
     "cooked, loopback or raw IP; UDP over IPv4 or IPv6) and takes one stream:\n"
     "--ssrc X (decimal or 0x hex) and --port P (either UDP port) choose, else\n"
     "the stream with the most packets. Its packets are put in sequence order,\n"
     "duplicates dropped, and a gap filled with silence as long as the RTP\n"
     "timestamps say. The payload type chooses the decoder: 0 mu-law, 8 A-law,\n"
     "2 G.726-32 LSB-first, 5 DVI4 (through type 3: its predictor is sent\n"
     "big-endian; packets of up to 480 samples); --type TYPE decodes a dynamic\n"
     "one. --type g726-auto tells the rate (from payload sizes and timestamps)\n"
     "and the packing (LSB-first as RFC 3551, or MSB-first as AAL2) of a G.726\n"
     "stream from the audio: both orders are decoded and the one that looks\n"
     "like speech is kept. --probe prints the report and that verdict only.\n"
     "The report (standard output; standard error when OUT is '-') lists the\n"
     "streams, then packets, lost, reordered, duplicates, payload types and\n"
     "SSRCs of the one taken.\n"},
}};

const CommandEntry *find_command(std::string_view name) {
    for (const auto &entry : command_table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

const CommandEntry &entry_of(Command command) {
    for (const auto &entry : command_table) {
        if (entry.command == command) return entry;
    }
    return command_table[0];
}

std::string type_list() {
    std::string out = "Codec types (name or number):\n";
    for (const auto &t : codec_types())
        out += strprintf("  %-13s %3d  %s\n", std::string(t.name).c_str(), t.code, std::string(t.description).c_str());
    out += "  (ulaw and mulaw also name type 2, alaw type 1)\n";
    return out;
}

std::string selector_list() {
    std::string out = "Transcode selectors (name or number):\n";
    for (const auto &s : transcode_selectors())
        out += strprintf("  %-8s %3d  type %d -> type %d\n", std::string(s.name).c_str(), s.code, s.arriving_type,
                         s.leaving_type);
    return out;
}

int parse_samples(std::string_view text) {
    int value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < min_frame_samples || value > max_frame_samples) {
        throw UsageError(strprintf("--samples must be a whole number from %d to %d, not '%.*s'", min_frame_samples,
                                   max_frame_samples, static_cast<int>(text.size()), text.data()));
    }
    return value;
}

std::optional<unsigned long long> parse_number(std::string_view text, int base) {
    unsigned long long value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// Splits "--name=value" and "--name value" alike.
struct OptionArg {
    std::string_view name;
    std::optional<std::string_view> inline_value;
};

OptionArg split_option(std::string_view arg) {
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

}  // namespace

Options parse_command_line(int argc, const char *const argv[]) {
    Options opts;
    int i = 1;
    if (i >= argc) throw UsageError("no command given");
    const std::string_view first = argv[i];
    if (first == "--help" || first == "-h" || first == "help") {
        opts.help = true;
        if (first == "help" && i + 1 < argc) {
            const CommandEntry *entry = find_command(argv[i + 1]);
            if (!entry) throw UsageError(strprintf("unknown command '%s'", argv[i + 1]));
            opts.command = entry->command;
        }
        return opts;
    }
    if (first == "--version") {
        opts.version = true;
        return opts;
    }
    const CommandEntry *entry = find_command(first);
    if (!entry) throw UsageError(strprintf("unknown command '%s'", argv[i]));
    opts.command = entry->command;
    ++i;

    bool files_only = false;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // "-" alone is standard input or output.
        if (files_only || arg.size() < 2 || arg[0] != '-') {
            opts.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            files_only = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            opts.help = true;
            return opts;
        }
        const OptionArg opt = split_option(arg);
        auto value = [&]() -> std::string_view {
            if (opt.inline_value) return *opt.inline_value;
            if (i + 1 >= argc)
                throw UsageError(strprintf("%.*s needs a value", static_cast<int>(opt.name.size()), opt.name.data()));
            return argv[++i];
        };
        if (opt.name == "--type" && (entry->options & (opt_type | opt_type_optional))) {
            const std::string_view text = value();
            if ((entry->options & opt_rtp) && text == "g726-auto") {
                opts.type_auto = true;
                opts.type.reset();
                continue;
            }
            opts.type = parse_codec_type(text);
            opts.type_auto = false;
            if (!opts.type)
                throw UsageError(strprintf("unknown codec type '%.*s'", static_cast<int>(text.size()), text.data()));
        } else if (opt.name == "--selector" && (entry->options & opt_selector)) {
            const std::string_view text = value();
            opts.selector = parse_selector(text);
            if (!opts.selector)
                throw UsageError(
                    strprintf("unknown transcode selector '%.*s'", static_cast<int>(text.size()), text.data()));
        } else if (opt.name == "--samples" && (entry->options & opt_samples)) {
            opts.samples = parse_samples(value());
            opts.samples_given = true;
        } else if (opt.name == "--raw" && (entry->options & opt_raw) && !opt.inline_value) {
            opts.raw = true;
        } else if (opt.name == "--pcm" && (entry->options & opt_pcm) && !opt.inline_value) {
            opts.pcm = true;
        } else if (opt.name == "--rate" && (entry->options & opt_pcm)) {
            const std::string_view text = value();
            const auto rate = parse_number(text, 10);
            if (!rate || *rate < min_pcm_rate || *rate > max_pcm_rate)
                throw UsageError(strprintf("--rate must be a whole number of Hz from %d to %d, not '%.*s'",
                                           min_pcm_rate, max_pcm_rate, static_cast<int>(text.size()), text.data()));
            opts.rate = static_cast<int>(*rate);
            opts.rate_given = true;
        } else if (opt.name == "--ssrc" && (entry->options & opt_rtp)) {
            const std::string_view text = value();
            const bool hex = text.starts_with("0x") || text.starts_with("0X");
            const auto ssrc = parse_number(hex ? text.substr(2) : text, hex ? 16 : 10);
            if (!ssrc || *ssrc > 0xFFFFFFFFull)
                throw UsageError(strprintf("--ssrc must be a 32-bit number (decimal, or hex after 0x), not '%.*s'",
                                           static_cast<int>(text.size()), text.data()));
            opts.ssrc = static_cast<uint32_t>(*ssrc);
        } else if (opt.name == "--port" && (entry->options & opt_rtp)) {
            const std::string_view text = value();
            const auto port = parse_number(text, 10);
            if (!port || *port < 1 || *port > 65535)
                throw UsageError(strprintf("--port must be a UDP port from 1 to 65535, not '%.*s'",
                                           static_cast<int>(text.size()), text.data()));
            opts.port = static_cast<uint16_t>(*port);
        } else if (opt.name == "--probe" && (entry->options & opt_rtp) && !opt.inline_value) {
            opts.probe = true;
        } else {
            throw UsageError(strprintf("%s does not take the option '%.*s'", std::string(entry->name).c_str(),
                                       static_cast<int>(opt.name.size()), opt.name.data()));
        }
    }

    const bool bare_input = !opts.files.empty() && bare_payload_form(voice_form_for(opts.files[0]));
    if (opts.samples_given && !opts.raw && !bare_input && entry->command != Command::encode &&
        entry->command != Command::roundtrip)
        throw UsageError(strprintf("%s takes --samples only with --raw (frames carry their own length)",
                                   std::string(entry->name).c_str()));
    if ((entry->options & opt_type) && !opts.type)
        throw UsageError(strprintf("%s needs --type TYPE", std::string(entry->name).c_str()));
    if ((entry->options & opt_selector) && !opts.selector)
        throw UsageError(strprintf("%s needs --selector SEL", std::string(entry->name).c_str()));
    if (opts.rate_given && !opts.pcm)
        throw UsageError(strprintf("%s takes --rate only with --pcm (other audio files carry their rate)",
                                   std::string(entry->name).c_str()));
    if (opts.probe && (opts.type || opts.type_auto))
        throw UsageError("rtp --probe tells the type itself and takes no --type");
    const size_t files = opts.probe ? entry->files - 1 : entry->files;
    if (opts.files.size() != files)
        throw UsageError(strprintf("%s%s takes %zu file argument%s, got %zu", std::string(entry->name).c_str(),
                                   opts.probe ? " --probe" : "", files, files == 1 ? "" : "s", opts.files.size()));
    return opts;
}

std::string tool_help() {
    std::string out =
        "Usage: zvcodec COMMAND [OPTIONS] FILES...\n"
        "       zvcodec --version\n"
        "       zvcodec COMMAND --help\n\n"
        "Encodes, decodes and transcodes voice frames (.vf: an 8-byte header naming\n"
        "the type, then frames back to back, each 4 + 2w bytes) with the voice codec\n"
        "library, and reads RTP captures.\n\nCommands:\n";
    for (const auto &entry : command_table)
        out += strprintf("  %-10s %s\n", std::string(entry.name).c_str(), std::string(entry.summary).c_str());
    out += '\n';
    out += type_list();
    out += '\n';
    out += selector_list();
    out += "\nExit status: 0 success, 1 bad input or failed output, 2 bad command line.\n";
    return out;
}

std::string command_help(Command command) {
    if (command == Command::none) return tool_help();
    const CommandEntry &entry = entry_of(command);
    std::string summary(entry.summary);
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string out = strprintf("Usage: zvcodec %s\n\n%s.\n\n%s", std::string(entry.usage).c_str(), summary.c_str(),
                                std::string(entry.details).c_str());
    if (entry.options & (opt_type | opt_type_optional)) {
        out += '\n';
        out += type_list();
    }
    if (entry.options & opt_selector) {
        out += '\n';
        out += selector_list();
    }
    return out;
}

}  // namespace zv::tool
