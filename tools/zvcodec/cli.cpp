#include "cli.h"

#include "codec_names.h"
#include "failure.h"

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
};

struct CommandEntry {
    Command command;
    std::string_view name;
    unsigned options;
    size_t files;  // exact number of file arguments
    std::string_view usage;
    std::string_view summary;
    std::string_view details;
};

constexpr std::array<CommandEntry, 5> command_table{{
    {Command::encode, "encode", opt_type | opt_samples | opt_raw, 2,
     "encode --type TYPE [--samples N] [--raw] IN.audio OUT.vf", "encode an audio file into voice frames",
     "Reads any audio file libsndfile reads, converts it to 8000 Hz mono 16-bit\n"
     "(channels are mixed down, other rates resampled) and encodes frames of N\n"
     "samples (default 320, 1 to 481), written back to back. A shorter last block\n"
     "becomes a shorter frame, filled with silence up to the nearest length the\n"
     "type's decoder accepts. With --raw only the payloads are written, without\n"
     "the 4-byte frame headers (as sox -t ul, FFmpeg -f mulaw and others exchange\n"
     "them). '-' reads standard input or writes standard output.\n"},
    {Command::decode, "decode", opt_type | opt_samples | opt_raw, 2,
     "decode --type TYPE [--raw [--samples N]] IN.vf OUT.audio",
     "decode voice frames into an audio file (8000 Hz mono 16-bit)",
     "The output format follows OUT's ending (.wav, .flac, .ogg, .aiff, .au, ...;\n"
     "'-' writes WAV to standard output). Stops at the first truncated or refused\n"
     "frame, naming its byte offset; OUT is then not written. With --raw, IN is\n"
     "bare payloads cut into frames of N samples (default 320); bytes at the end\n"
     "that make no whole frame are dropped with a warning.\n"},
    {Command::transcode, "transcode", opt_selector | opt_samples | opt_raw, 2,
     "transcode --selector SEL [--raw [--samples N]] IN.vf OUT.vf",
     "transcode voice frames from one frame form into another",
     "Every arriving frame must be one that a decoder of the arriving form accepts;\n"
     "the first that is not stops the run, naming its byte offset. With --raw both\n"
     "files are bare payloads, IN cut into frames of N samples (default 320).\n"},
    {Command::info, "info", opt_type | opt_samples | opt_raw, 1, "info --type TYPE [--raw [--samples N]] IN.vf",
     "count frames, samples, duration and bit rate; list refused frames",
     "Exits with 1 when a frame is refused or the last frame is truncated.\n"},
    {Command::roundtrip, "roundtrip", opt_type_optional | opt_samples, 1,
     "roundtrip [--type TYPE] [--samples N] IN.audio", "encode and decode an audio file and print the SNR",
     "Without --type, runs every codec type this library provides.\n"},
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
            opts.type = parse_codec_type(text);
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
        } else {
            throw UsageError(strprintf("%s does not take the option '%.*s'", std::string(entry->name).c_str(),
                                       static_cast<int>(opt.name.size()), opt.name.data()));
        }
    }

    if (opts.samples_given && !opts.raw && entry->command != Command::encode && entry->command != Command::roundtrip)
        throw UsageError(strprintf("%s takes --samples only with --raw (frames carry their own length)",
                                   std::string(entry->name).c_str()));
    if ((entry->options & opt_type) && !opts.type)
        throw UsageError(strprintf("%s needs --type TYPE", std::string(entry->name).c_str()));
    if ((entry->options & opt_selector) && !opts.selector)
        throw UsageError(strprintf("%s needs --selector SEL", std::string(entry->name).c_str()));
    if (opts.files.size() != entry->files)
        throw UsageError(strprintf("%s takes %zu file argument%s, got %zu", std::string(entry->name).c_str(),
                                   entry->files, entry->files == 1 ? "" : "s", opts.files.size()));
    return opts;
}

std::string tool_help() {
    std::string out =
        "Usage: zvcodec COMMAND [OPTIONS] FILES...\n"
        "       zvcodec --version\n"
        "       zvcodec COMMAND --help\n\n"
        "Encodes, decodes and transcodes voice frames (.vf: frames back to back,\n"
        "each 4 + 2w bytes) with the voice codec library.\n\nCommands:\n";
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
