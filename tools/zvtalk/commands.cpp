// commands.cpp - loopback, play and record, each with a status line while it
// runs and a summary at the end.
#include "commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "audio_io.h"
#include "failure.h"
#include "mulaw_frames.h"
#include "plot.h"
#include "session.h"

namespace zv::talk {
namespace {

using namespace std::chrono_literals;
using tool::Failure;
using tool::strprintf;

constexpr double rate = 8000;
constexpr auto frame_period = 40ms;

std::vector<int16_t> read_audio(const std::string& path) {
    tool::AudioSource source(path);
    std::vector<int16_t> all;
    std::vector<int16_t> chunk(4096);
    while (const size_t n = source.read(chunk)) all.insert(all.end(), chunk.begin(), chunk.begin() + n);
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
class BackendFiles {
public:
    explicit BackendFiles(const Options& o) {
        if (o.in.empty() && o.out.empty()) return;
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
    const char* backend() const { return on_files_ ? "the real-time backend" : "the sound card (or the real-time backend)"; }

private:
    bool on_files_ = false;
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

std::string status_text(const Session& s, double extra_latency_ms) {
    const TimelinePoint& p = s.latest();
    const double latency = extra_latency_ms + static_cast<double>(p.queue_blocks) * 40.0;
    return strprintf("%6.1f s  queue %2lld  doubled %llu  dropped %llu  pauses %llu  packets %zu  latency ~%.0f ms",
                     p.t_ms / 1000, static_cast<long long>(p.queue_blocks), static_cast<unsigned long long>(p.doubled),
                     static_cast<unsigned long long>(p.dropped), static_cast<unsigned long long>(p.pauses),
                     s.packet_count(), latency);
}

void start_or_throw(Session& s) {
    const char* what = "";
    if (const int r = s.start(&what); r != 0) throw Failure(strprintf("%s failed with %d", what, r));
}

void write_plot(const Options& o, const Session& s, const std::string& title) {
    if (o.plot.empty()) return;
    std::vector<double> times;
    for (const auto& p : s.packets()) times.push_back(p.t_ms);
    std::ofstream f(o.plot, std::ios::trunc);
    f << plot_svg(s.timeline(), times, title);
    if (!f) throw Failure(strprintf("cannot write %s", o.plot.c_str()));
    std::printf("plot: %s\n", o.plot.c_str());
}

void print_capture(const std::vector<CapturedPacket>& packets) {
    std::vector<double> times;
    bool in_order = !packets.empty() && packets.front().sequence == 1;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        times.push_back(packets[i].t_ms);
        if (i > 0 && packets[i].sequence != static_cast<uint16_t>(packets[i - 1].sequence + 1)) in_order = false;
    }
    const IntervalStats st = interval_stats(times);
    std::printf("capture: %zu packets, sequence %s; interval mean %.1f ms, sd %.1f ms, min %.1f, max %.1f\n",
                packets.size(), in_order ? "1, 2, 3 ... in order" : "NOT in order", st.mean_ms, st.sd_ms,
                st.min_ms, st.max_ms);
}

void print_play(const SessionStats& st) {
    const zv_counters& c = st.counters;
    std::printf("play: %llu frames inserted, %llu refused; %llu blocks written, %llu frames doubled, "
                "%llu dropped, %llu pauses (%llu while fed)\n",
                static_cast<unsigned long long>(st.inserted), static_cast<unsigned long long>(st.refused),
                static_cast<unsigned long long>(c.play_blocks_written),
                static_cast<unsigned long long>(c.play_frames_doubled),
                static_cast<unsigned long long>(c.play_frames_dropped), static_cast<unsigned long long>(c.play_pauses),
                static_cast<unsigned long long>(st.pauses_while_fed));
    std::printf("frames: %llu taken by the play thread of %llu inserted%s\n",
                static_cast<unsigned long long>(frames_taken(c)), static_cast<unsigned long long>(st.inserted),
                st.drained ? "" : " (not all taken)");
}

void print_device(const zv_counters& c) {
    std::printf("device: %llu underruns, %llu overruns, %llu + %llu reopenings (play + capture)\n",
                static_cast<unsigned long long>(c.play_underruns), static_cast<unsigned long long>(c.capture_overruns),
                static_cast<unsigned long long>(c.play_reopens), static_cast<unsigned long long>(c.capture_reopens));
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
    const auto a = align(in, out, static_cast<std::size_t>(3 * rate));
    if (!a || a->correlation < 0.3) {
        std::printf("end-to-end delay: the output does not match the input (correlation %.2f)\n",
                    a ? a->correlation : 0.0);
        return;
    }
    const double delay_ms = s.play_started_ms() - s.capture_started_ms() + static_cast<double>(a->lag) / rate * 1000;
    std::printf("end-to-end delay: %.0f ms (cross-correlation %.3f)\n", delay_ms, a->correlation);
    if (const auto snr = path_snr(in, out, a->lag)) {
        if (std::isinf(snr->snr_db))
            std::printf("mu-law path SNR: exact over %zu blocks\n", snr->blocks);
        else
            std::printf("mu-law path SNR: %.1f dB over %zu blocks\n", snr->snr_db, snr->blocks);
    }
}

}  // namespace

int run_loopback(const Options& o) {
    const BackendFiles files(o);
    Session::Options so;
    so.play = so.capture = so.loopback = true;
    so.network = o.network;
    Session s(so);
    start_or_throw(s);
    StatusLine status;
    const double path_ms = 40 + o.network.delay_ms + o.network.jitter_ms / 2;
    s.run_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.seconds)),
                [&] { status.show(status_text(s, path_ms)); });
    s.finish();
    const auto stop_took = s.stop();
    status.end();

    const SessionStats st = s.stats();
    std::printf("zvtalk loopback: %.1f s on %s; network delay %.0f ms, jitter %.0f ms, loss %.1f %%, seed %u\n",
                *o.seconds, files.backend(), o.network.delay_ms, o.network.jitter_ms, o.network.loss_pct,
                o.network.seed);
    print_capture(s.packets());
    std::printf("network: %llu sent, %llu lost\n", static_cast<unsigned long long>(s.network().sent()),
                static_cast<unsigned long long>(s.network().lost()));
    print_play(st);
    print_device(st.counters);
    std::printf("stop: %lld ms\n", static_cast<long long>(stop_took.count()));
    print_end_to_end(o, files, s);
    write_plot(o, s, "zvtalk loopback");
    return 0;
}

int run_play(const Options& o) {
    const std::vector<int16_t> audio = read_audio(o.file);
    std::vector<Payload> frames;
    for (std::size_t at = 0; at < audio.size(); at += block_samples) {
        Block b{};
        std::copy(audio.begin() + static_cast<std::ptrdiff_t>(at),
                  audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + block_samples)), b.begin());
        Payload p;
        if (!encode_block(b, &p)) throw Failure("the codec refused a block");
        frames.push_back(p);
    }
    const BackendFiles files(o);
    Session::Options so;
    so.play = true;
    Session s(so);
    start_or_throw(s);
    StatusLine status;
    const Clock::time_point t0 = Clock::now();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        s.run_until(t0 + frame_period * k, [&] { status.show(status_text(s, 0)); });
        s.insert(frames[k].data(), static_cast<uint16_t>(k + 1));
    }
    s.finish();
    // Played out once the queue has run dry: the engine pauses.
    const uint64_t pauses = s.stats().counters.play_pauses;
    const Clock::time_point limit = Clock::now() + 3s;
    while (s.stats().counters.play_pauses == pauses && Clock::now() < limit) s.run_until(Clock::now() + 20ms);
    const auto stop_took = s.stop();
    status.end();

    std::printf("zvtalk play: %s, %.2f s (%zu frames) on %s, a frame every 40 ms\n", o.file.c_str(),
                static_cast<double>(audio.size()) / rate, frames.size(), files.backend());
    print_play(s.stats());
    print_device(s.stats().counters);
    std::printf("stop: %lld ms\n", static_cast<long long>(stop_took.count()));
    write_plot(o, s, "zvtalk play " + o.file);
    return 0;
}

int run_record(const Options& o) {
    const BackendFiles files(o);
    Session::Options so;
    so.capture = true;
    Session s(so);
    start_or_throw(s);
    StatusLine status;
    s.run_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.seconds)),
                [&] { status.show(status_text(s, 0)); });
    const auto stop_took = s.stop();
    status.end();

    const std::vector<CapturedPacket> packets = s.packets();
    std::vector<int16_t> pcm;
    for (const auto& p : packets) {
        Block b;
        if (!decode_payload(p.payload, &b)) throw Failure("the codec refused a packet");
        pcm.insert(pcm.end(), b.begin(), b.end());
    }
    write_wav(o.file, pcm);
    std::printf("zvtalk record: %s, %.2f s on %s\n", o.file.c_str(), static_cast<double>(pcm.size()) / rate,
                files.backend());
    print_capture(packets);
    print_device(s.stats().counters);
    std::printf("stop: %lld ms\n", static_cast<long long>(stop_took.count()));
    write_plot(o, s, "zvtalk record " + o.file);
    return 0;
}

}  // namespace zv::talk
