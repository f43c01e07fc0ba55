// commands.cpp - loopback, play and record, each with a status line while it
// runs and a summary at the end.
#include "commands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "audio_io.h"
#include "echo_level.h"
#include "failure.h"
#include "mulaw_frames.h"
#include "output_file.h"
#include "plot.h"
#include "progress.h"
#include "session.h"
#include "zuvaVud_ext.h"

namespace zv::talk {
namespace {

using namespace std::chrono_literals;
using tool::Failure;
using tool::strprintf;

constexpr double rate = 8000;
constexpr auto frame_period = 40ms;

std::vector<int16_t> read_audio(const std::string& path) {
    tool::AudioSource source(path);
    tool::Progress progress("zvtalk: reading " + path);
    std::vector<int16_t> all;
    std::vector<int16_t> chunk(4096);
    while (const size_t n = source.read(chunk)) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + n);
        progress.update(source.progress());
    }
    return all;
}

// The format follows the name's ending, unless the caller fixes it.
void write_wav(const std::string& path, const std::vector<int16_t>& samples, int format = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure(strprintf("cannot create %s", path.c_str()));
    try {
        tool::AudioWriter writer(fd, path, format != 0 ? format : tool::audio_format_for(path));
        writer.write(samples);
        writer.close();
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw Failure(strprintf("cannot write %s", path.c_str()));
}

// --in and --out put the engine on the real-time backend with files; the
// input, whatever its format, is handed over as 8000 Hz mono 16-bit WAV.
// Without them the tool asks for the sound card (ZV_SOUND_BACKEND, when set,
// names another backend) and may fall back to the real-time backend.
class BackendFiles {
public:
    explicit BackendFiles(const Options& o) {
        if (o.in.empty() && o.out.empty()) {
            const char* v = std::getenv("ZV_SOUND_BACKEND");
            const std::string named = v != nullptr ? v : "";
            if (named.empty() || named == "auto" || named == "alsa") {
                // The library itself never falls back unasked: the tool does, and says so.
                may_fall_back_ = named != "alsa";
                ::setenv("ZV_SOUND_BACKEND", "alsa", 1);
                name_ = "the sound card (ALSA)";
            } else if (named == "realtime") {
                name_ = "the real-time backend";
            } else {
                name_ = "the " + named + " backend";
            }
            return;
        }
        on_files_ = true;
        ::setenv("ZV_SOUND_BACKEND", "realtime", 1);
        ::unsetenv("ZV_SOUND_CAPTURE_TONE");
        if (!o.in.empty()) {
            input_ = read_audio(o.in);
            if (input_.empty()) throw Failure(strprintf("%s holds no audio", o.in.c_str()));
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zvtalk-in-XXXXXX";
            const int fd = ::mkstemp(pattern.data());
            if (fd < 0) throw Failure("cannot create a temporary file");
            ::close(fd);
            temp_ = pattern;
            write_wav(temp_, input_, tool::audio_format_for("-"));
            ::setenv("ZV_SOUND_CAPTURE_FILE", temp_.c_str(), 1);
        } else {
            ::unsetenv("ZV_SOUND_CAPTURE_FILE");
        }
        if (!o.out.empty())
            ::setenv("ZV_SOUND_PLAY_FILE", o.out.c_str(), 1);
        else
            ::unsetenv("ZV_SOUND_PLAY_FILE");
    }
    ~BackendFiles() {
        if (!temp_.empty()) std::remove(temp_.c_str());
    }
    BackendFiles(const BackendFiles&) = delete;
    BackendFiles& operator=(const BackendFiles&) = delete;

    bool on_files() const { return on_files_; }
    const std::vector<int16_t>& input() const { return input_; }
    const char* backend() const { return name_.c_str(); }
    bool may_fall_back() const { return may_fall_back_; }
    void fall_back() {
        ::setenv("ZV_SOUND_BACKEND", "realtime", 1);
        name_ = "the real-time backend (no sound card)";
        may_fall_back_ = false;
    }

private:
    bool on_files_ = false;
    bool may_fall_back_ = false;
    std::string name_ = "the real-time backend";
    std::vector<int16_t> input_;
    std::string temp_;
};

// One line, rewritten in place, when stderr is a terminal.
class StatusLine {
public:
    StatusLine() : on_(::isatty(STDERR_FILENO) == 1) {}
    ~StatusLine() { end(); }
    void show(const std::string& text) {
        if (!on_) return;
        std::fprintf(stderr, "\r%-78s", text.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void end() {
        if (shown_) std::fputc('\n', stderr);
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
};

// Ctrl-C: the first asks the run to end with its summary; a second one
// does what the signal did before (the output file's clean-up, or the end).
struct sigaction previous_int {};

extern "C" void on_interrupt(int) {
    if (Session::stop_requested()) {
        sigaction(SIGINT, &previous_int, nullptr);
        raise(SIGINT);
        return;
    }
    Session::request_stop();
}

void catch_interrupt() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_int);
}

int exit_status() { return Session::stop_requested() ? 130 : 0; }

void note_interrupt() {
    if (Session::stop_requested()) std::printf("interrupted: the summary covers the run up to Ctrl-C\n");
}

std::string status_text(const Session& s, const std::string& extra = {}) {
    const TimelinePoint& p = s.latest();
    std::string text = strprintf("%6.1f s  queue %2lld  doubled %llu  dropped %llu  pauses %llu  packets %zu",
                                 p.t_ms / 1000, static_cast<long long>(p.queue_blocks),
                                 static_cast<unsigned long long>(p.doubled), static_cast<unsigned long long>(p.dropped),
                                 static_cast<unsigned long long>(p.pauses), s.packet_count());
    if (p.latency_ms > 0) text += strprintf("  latency ~%.0f ms", p.latency_ms);
    return text + extra;
}

// The library's sentence for a failed start of `what` ("MAUD_startPlay" or
// "MAUD_startCapture"), empty when it has none.
std::string start_error_of(const char* what) {
    const char* text = zv_last_start_error(std::strcmp(what, "MAUD_startPlay") == 0 ? ZV_PLAY : ZV_CAPTURE);
    return text != nullptr ? text : "";
}

// -2 is the engine's "no device": without a sound card the tool goes on, on
// the real-time backend, and says so, with the library's reason.
void start_or_throw(Session& s, BackendFiles& files) {
    const char* what = "";
    int r = s.start(&what);
    if (r == -2 && files.may_fall_back()) {
        const std::string why = start_error_of(what);
        s.stop();
        if (!why.empty()) std::fprintf(stderr, "zvtalk: %s: %s\n", what, why.c_str());
        std::fprintf(stderr,
                     "zvtalk: no sound card (%s gave -2): falling back to the real-time backend, "
                     "which plays to nobody and records silence\n",
                     what);
        files.fall_back();
        r = s.start(&what);
    }
    if (r != 0) {
        const std::string why = start_error_of(what);
        throw Failure(strprintf("%s failed with %d%s%s", what, r, why.empty() ? "" : ": ", why.c_str()));
    }
}

// Opened before any device, so a path that cannot be written fails first.
std::unique_ptr<tool::OutputFile> open_plot(const Options& o) {
    if (o.plot.empty()) return nullptr;
    return std::make_unique<tool::OutputFile>(o.plot);
}

void write_plot(tool::OutputFile* plot, const Session& s, const std::string& title, const EchoTrace* echo = nullptr) {
    if (plot == nullptr) return;
    std::vector<double> times;
    for (const auto& p : s.packets()) times.push_back(p.t_ms);
    const std::string svg = plot_svg(s.timeline(), times, s.lost_packets(), title, echo);
    plot->write(svg.data(), svg.size());
    plot->commit();
    std::printf("plot: %s\n", plot->path().c_str());
}

std::string network_text(const Options& o) {
    std::string text = strprintf("delay %.0f ms, jitter %.0f ms, loss %.1f %%", o.network.delay_ms, o.network.jitter_ms,
                                 o.network.loss_pct);
    if (o.network.reorder_pct != 0) text += strprintf(", reorder %.1f %%", o.network.reorder_pct);
    if (o.network.duplicate_pct != 0) text += strprintf(", duplicate %.1f %%", o.network.duplicate_pct);
    return text + strprintf(", seed %u", o.network.seed);
}

// How the frames went into play.
const char* insert_text(const Options& o) {
    if (o.conceal) return "in sequence order, missing frames concealed";
    if (o.sequence) return "in sequence order, missing frames skipped";
    return "as they arrive";
}

void print_capture(const std::vector<CapturedPacket>& packets, const BackendFiles& files) {
    // mu-law 0xFF and 0x7F are the two zeros.
    const bool silent = std::all_of(packets.begin(), packets.end(), [](const CapturedPacket& p) {
        return std::all_of(p.payload.begin(), p.payload.end(), [](uint8_t c) { return (c & 0x7F) == 0x7F; });
    });
    if (!packets.empty() && silent)
        std::fprintf(stderr, "zvtalk: warning: the recording is all silence (on %s)\n", files.backend());
    std::vector<double> times;
    bool in_order = !packets.empty() && packets.front().sequence == 1;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        times.push_back(packets[i].t_ms);
        if (i > 0 && packets[i].sequence != static_cast<uint16_t>(packets[i - 1].sequence + 1)) in_order = false;
    }
    const IntervalStats st = interval_stats(times);
    std::printf("capture: %zu packets, sequence %s; interval mean %.1f ms, sd %.1f ms, min %.1f, max %.1f\n",
                packets.size(), in_order ? "1, 2, 3 ... in order" : "NOT in order", st.mean_ms, st.sd_ms, st.min_ms,
                st.max_ms);
}

void print_play(const SessionStats& st) {
    const zv_counters& c = st.counters;
    std::printf(
        "play: %llu frames inserted, %llu refused; %llu blocks written, %llu frames doubled, "
        "%llu dropped, %llu pauses (%llu while fed)\n",
        static_cast<unsigned long long>(st.inserted), static_cast<unsigned long long>(st.refused),
        static_cast<unsigned long long>(c.play_blocks_written), static_cast<unsigned long long>(c.play_frames_doubled),
        static_cast<unsigned long long>(c.play_frames_dropped), static_cast<unsigned long long>(c.play_pauses),
        static_cast<unsigned long long>(st.pauses_while_fed));
    const uint64_t late_or_copies = c.play_frames_late + c.play_frames_duplicate;
    std::printf(
        "frames: %llu taken by the play thread of %llu inserted%s%s\n",
        static_cast<unsigned long long>(frames_taken(c, st.conceal)), static_cast<unsigned long long>(st.inserted),
        late_or_copies == 0
            ? ""
            : strprintf(", %llu dropped as late or copies", static_cast<unsigned long long>(late_or_copies)).c_str(),
        st.drained ? "" : " (not all taken)");
}

void print_order(const SessionStats& st) {
    if (!st.sequence) {
        std::printf("order: as the frames arrived (--seq puts them in sequence order)\n");
        return;
    }
    const zv_counters& c = st.counters;
    std::printf("order: %llu late, %llu duplicate, %llu reordered; %llu missing skipped, %llu concealed\n",
                static_cast<unsigned long long>(c.play_frames_late),
                static_cast<unsigned long long>(c.play_frames_duplicate),
                static_cast<unsigned long long>(c.play_frames_reordered),
                static_cast<unsigned long long>(c.play_frames_skipped),
                static_cast<unsigned long long>(c.play_frames_concealed));
}

void print_device(const zv_counters& c) {
    std::printf(
        "device: %llu underruns, %llu overruns, %llu + %llu reopenings, %llu + %llu ms without a device "
        "(play + capture)\n",
        static_cast<unsigned long long>(c.play_underruns), static_cast<unsigned long long>(c.capture_overruns),
        static_cast<unsigned long long>(c.play_reopens), static_cast<unsigned long long>(c.capture_reopens),
        static_cast<unsigned long long>(c.play_device_away_ms),
        static_cast<unsigned long long>(c.capture_device_away_ms));
}

// What went into the microphone against what the speaker played: both
// files, each from the moment its stream started.
void print_end_to_end(const Options& o, const BackendFiles& files, const Session& s) {
    if (o.in.empty() || o.out.empty()) {
        std::printf("end-to-end delay: not measured (it needs both --in and --out)\n");
        return;
    }
    const std::vector<int16_t> out = read_audio(o.out);
    std::vector<int16_t> in;
    while (in.size() < out.size()) in.insert(in.end(), files.input().begin(), files.input().end());
    // Block by block the track follows the frames skipped, doubled,
    // reordered or concealed and the pauses, which move the output against
    // the input; one lag for the whole run (the cross-correlation) tells only
    // how much of the output lines up as a whole.
    const auto max_lag = static_cast<std::size_t>(3 * rate);
    const auto a = align(in, out, max_lag);
    const auto snr = a ? path_snr(in, out, 0, 8, 15, max_lag) : std::nullopt;
    if (!snr || snr->blocks < snr->unmatched) {
        std::printf("end-to-end delay: the output does not match the input (correlation %.2f, %zu of %zu blocks)\n",
                    a ? a->correlation : 0.0, snr ? snr->blocks : 0, snr ? snr->blocks + snr->unmatched : 0);
        return;
    }
    const double start_ms = s.play_started_ms() - s.capture_started_ms();
    const auto ms = [&](std::size_t lag) { return start_ms + static_cast<double>(lag) / rate * 1000; };
    std::printf("end-to-end delay: %.0f ms (median; %.0f to %.0f ms over the run; cross-correlation %.3f)\n",
                ms(snr->lag_median), ms(snr->lag_min), ms(snr->lag_max), a->correlation);
    const std::string apart =
        snr->unmatched == 0 ? "" : strprintf("; %zu blocks match no input (concealed or spliced)", snr->unmatched);
    if (std::isinf(snr->snr_db))
        std::printf("mu-law path SNR: exact over %zu blocks%s\n", snr->blocks, apart.c_str());
    else
        std::printf("mu-law path SNR: %.1f dB over %zu blocks%s\n", snr->snr_db, snr->blocks, apart.c_str());
}

}  // namespace

std::string process_names(unsigned flags) {
    std::string s;
    for (auto [flag, name] :
         {std::pair{ZV_PROCESS_ECHO, "echo"}, {ZV_PROCESS_NOISE, "noise"}, {ZV_PROCESS_LEVEL, "level"}})
        if ((flags & flag) != 0) {
            if (!s.empty()) s += ',';
            s += name;
        }
    return s;
}

void set_processing(unsigned flags) {
    if (zv_set_capture_processing(flags) != 0) throw Failure("this build has no capture processing");
}

void print_echo(const Options& o, const std::optional<EchoTrace>& echo) {
    if (!echo) {
        std::printf("echo: none found in the capture\n");
        return;
    }
    std::printf("echo: loop %.0f ms; %.1f dB without processing", echo->loop_ms, echo->without_db);
    if (echo->with_db)
        std::printf(", %.1f dB with %s (%.1f dB less, from 2 s after it was turned on)", *echo->with_db,
                    process_names(o.process).c_str(), echo->without_db - *echo->with_db);
    std::printf("\n");
}

int run_loopback(const Options& o) {
    if (!o.echo.empty()) ::setenv("ZV_SOUND_ECHO", o.echo.c_str(), 1);
    // With an echo the processing comes on half-way, to compare.
    const bool compare = !o.echo.empty() && o.process != 0;
    set_processing(compare ? 0 : o.process);
    auto plot = open_plot(o);
    BackendFiles files(o);
    Session::Options so;
    so.play = so.capture = so.loopback = true;
    so.sequence = o.sequence;
    so.conceal = o.conceal;
    so.network = o.network;
    Session s(so);
    catch_interrupt();
    start_or_throw(s, files);
    StatusLine status;
    const auto run_for = [&](double seconds) {
        s.run_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                    [&] { status.show(status_text(s)); });
    };
    double processing_from_ms = 0;
    if (compare) {
        run_for(*o.seconds / 2);
        processing_from_ms = s.now_ms();
        set_processing(o.process);
        run_for(*o.seconds / 2);
    } else {
        run_for(*o.seconds);
    }
    s.finish();
    const auto stop_took = s.stop();
    status.end();

    const SessionStats st = s.stats();
    std::printf("zvtalk loopback: %.1f s on %s; network %s; frames %s\n", s.now_ms() / 1000, files.backend(),
                network_text(o).c_str(), insert_text(o));
    note_interrupt();
    print_capture(s.packets(), files);
    std::printf("network: %llu sent, %llu lost, %llu duplicated, %llu reordered\n",
                static_cast<unsigned long long>(s.network().sent()),
                static_cast<unsigned long long>(s.network().lost()),
                static_cast<unsigned long long>(s.network().duplicated()),
                static_cast<unsigned long long>(s.network().reordered()));
    print_play(st);
    print_order(st);
    print_device(st.counters);
    std::printf("stop: %lld ms\n", static_cast<long long>(stop_took.count()));
    if (s.mean_latency_ms() > 0) std::printf("latency (status line): mean %.0f ms\n", s.mean_latency_ms());
    print_end_to_end(o, files, s);
    std::optional<EchoTrace> echo;
    if (!o.echo.empty()) {
        echo = measure_echo(s.packets(), processing_from_ms);
        print_echo(o, echo);
    }
    set_processing(0);
    std::string title = strprintf("zvtalk loopback, %.0f s, %s", *o.seconds, network_text(o).c_str());
    if (o.sequence) title += o.conceal ? ", sequenced, concealed" : ", sequenced, skipped";
    write_plot(plot.get(), s, title, echo ? &*echo : nullptr);
    return exit_status();
}

int run_play(const Options& o) {
    auto plot = open_plot(o);
    // Read as it plays: a file of hours needs no more memory than one of seconds.
    tool::AudioSource source(o.file);
    BackendFiles files(o);
    Session::Options so;
    so.play = true;
    Session s(so);
    catch_interrupt();
    start_or_throw(s, files);
    StatusLine status;
    const Clock::time_point t0 = Clock::now();
    std::size_t frames = 0;
    unsigned long long samples = 0;
    auto show = [&] {
        const double share = source.progress();
        status.show(status_text(s, share >= 0 ? strprintf("  %3.0f %%", share * 100) : std::string()));
    };
    for (bool more = true; more && !Session::stop_requested();) {
        Block b{};
        std::size_t filled = 0;
        while (filled < block_samples) {
            const std::size_t n = source.read(std::span<int16_t>(b.data() + filled, block_samples - filled));
            if (n == 0) break;
            filled += n;
        }
        more = filled == block_samples;
        if (filled == 0) break;
        samples += filled;
        Payload p;
        if (!encode_block(b, &p)) throw Failure("the codec refused a block");
        s.run_until(t0 + frame_period * frames, show);
        if (Session::stop_requested()) break;
        s.insert(p.data(), static_cast<uint16_t>(frames + 1));
        ++frames;
    }
    if (!Session::stop_requested()) {
        s.finish();
        // Played out once the queue has run dry: the engine pauses.
        const uint64_t pauses = s.stats().counters.play_pauses;
        const Clock::time_point limit = Clock::now() + 3s;
        while (s.stats().counters.play_pauses == pauses && Clock::now() < limit && !Session::stop_requested())
            s.run_until(Clock::now() + 20ms);
    }
    const auto stop_took = s.stop();
    status.end();

    std::printf("zvtalk play: %s, %.2f s (%zu frames) on %s, a frame every 40 ms\n", o.file.c_str(),
                static_cast<double>(samples) / rate, frames, files.backend());
    note_interrupt();
    if (source.clipped() != 0)
        std::fprintf(stderr, "zvtalk: warning: %s: %llu samples clipped to the 16-bit range\n", o.file.c_str(),
                     source.clipped());
    if (!source.truncation().empty())
        std::fprintf(stderr, "zvtalk: warning: %s: truncated input: %s; played what is there\n", o.file.c_str(),
                     source.truncation().c_str());
    print_play(s.stats());
    print_device(s.stats().counters);
    std::printf("stop: %lld ms\n", static_cast<long long>(stop_took.count()));
    if (s.mean_latency_ms() > 0) std::printf("latency (status line): mean %.0f ms\n", s.mean_latency_ms());
    write_plot(plot.get(), s, "zvtalk play " + o.file);
    return exit_status();
}

int run_record(const Options& o) {
    // The output first: a name that cannot be written fails before any device opens.
    const int format = tool::audio_format_for(o.file);
    // "-": the audio goes to standard output as it was, the report to stderr.
    int piped = -1;
    if (o.file == "-") {
        std::fflush(stdout);
        piped = ::dup(STDOUT_FILENO);
        if (piped < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) throw Failure("cannot use standard output");
    }
    std::unique_ptr<tool::OutputFile> out = piped < 0 ? std::make_unique<tool::OutputFile>(o.file) : nullptr;
    auto plot = open_plot(o);
    BackendFiles files(o);
    const auto wanted = static_cast<std::size_t>(std::llround(*o.seconds * rate));
    const std::size_t packets_needed = (wanted + block_samples - 1) / block_samples;
    Session::Options so;
    so.capture = true;
    Session s(so);
    catch_interrupt();
    start_or_throw(s, files);
    StatusLine status;
    // Until the blocks for exactly --seconds are in, with room for a slow start.
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.seconds + 10));
    s.run_until(
        Clock::now() + limit, [&] { status.show(status_text(s)); }, [&] { return s.packet_count() >= packets_needed; });
    const auto stop_took = s.stop();
    status.end();

    std::vector<CapturedPacket> packets = s.packets();
    if (packets.size() > packets_needed) packets.resize(packets_needed);
    std::vector<int16_t> pcm;
    for (const auto& p : packets) {
        Block b;
        if (!decode_payload(p.payload, &b)) throw Failure("the codec refused a packet");
        pcm.insert(pcm.end(), b.begin(), b.end());
    }
    if (pcm.size() > wanted) pcm.resize(wanted);
    {
        tool::AudioWriter writer(out ? out->fd() : piped, out ? out->path() : "standard output", format);
        writer.write(pcm);
        writer.close();
    }
    if (out) out->commit();
    if (piped >= 0 && ::close(piped) != 0) throw Failure("cannot write standard output");
    std::printf("zvtalk record: %s, %.3f s (%zu samples) on %s\n", o.file.c_str(),
                static_cast<double>(pcm.size()) / rate, pcm.size(), files.backend());
    note_interrupt();
    if (pcm.size() < wanted && !Session::stop_requested())
        std::fprintf(stderr, "zvtalk: warning: the microphone gave only %.3f of %.3f s\n",
                     static_cast<double>(pcm.size()) / rate, *o.seconds);
    print_capture(packets, files);
    print_device(s.stats().counters);
    std::printf("stop: %lld ms\n", static_cast<long long>(stop_took.count()));
    write_plot(plot.get(), s, strprintf("zvtalk record %s, %.3f s", o.file.c_str(), *o.seconds));
    return exit_status();
}

}  // namespace zv::talk
