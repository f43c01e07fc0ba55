// A transcoding gateway: G.726 16 kbit/s frames in, G.711 mu-law frames out,
// 40 ms (320 samples) per frame. One thread per core, each carrying many
// independent streams (one decoder and one encoder record each), for 1, 2,
// 4 ... all cores of the process's CPU set. Reports, per thread count, how
// many streams one core carries in real time (25 frames a second each) and
// the scaling against one core.
//
//   gateway_bench [--seconds=S] [--streams=N] [--batch] [--transcode]
//
// --batch codes each tick's frames with the batch calls (HI_VOICE_DecodeFrames
// then HI_VOICE_EncodeFrames over all of a thread's streams) instead of two
// single calls per stream. --transcode runs the gateway on the transcode
// selector 100 instead (word-packed G.726-16 in, G.726-16 out, in place; each
// arriving frame is copied into place first, as a receive would).
// ZV_CODEC_PATH=plain|sse2|avx2|avx512 forces the codec path.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec_path.h"
#include "hi_voice.h"
#include "hi_voice_batch.h"
#include "speech_signal.h"

namespace {

constexpr int frame_samples = 320;
constexpr int stream_frames = 50;  // 2 s of speech, cycled; each stream starts elsewhere
constexpr double frames_per_second = 25.0;

struct Options {
    double seconds = 2.0;
    int streams = 64;
    bool batch = false;
    bool transcode = false;
};

// The G.726-16 frames a peer would send: the speech encoded once from a reset.
std::vector<std::vector<unsigned char>> peer_frames(int16_t type) {
    const std::vector<int16_t> speech = zv::speech_like_signal(std::size_t{frame_samples} * stream_frames, 11);
    VoiceCodecState encoder;
    HI_VOICE_EncReset(&encoder, type);
    std::vector<std::vector<unsigned char>> frames(stream_frames);
    for (int f = 0; f < stream_frames; ++f) {
        frames[f].resize(HI_VOICE_MAX_FRAME_BYTES);
        HI_VOICE_EncodeFrame(&encoder, speech.data() + f * frame_samples, frames[f].data(), frame_samples);
    }
    return frames;
}

struct Stream {
    VoiceCodecState decoder;
    VoiceCodecState encoder;
    VoiceTranscodeState pair;
    int next_frame;
};

// Per-thread buffers of the batch and transcode modes: one of each per stream.
struct Lanes {
    std::vector<void*> decoders, encoders, pairs, in, out;
    std::vector<int16_t*> pcm;
    std::vector<const int16_t*> pcm_in;
    std::vector<int16_t> counts;
    std::vector<int32_t> results;
    std::vector<std::vector<int16_t>> pcm_store;
    std::vector<std::vector<unsigned char>> out_store;

    explicit Lanes(std::vector<Stream>& streams) {
        const std::size_t n = streams.size();
        pcm_store.assign(n, std::vector<int16_t>(HI_VOICE_MAX_SAMPLES));
        out_store.assign(n, std::vector<unsigned char>(HI_VOICE_MAX_FRAME_BYTES + 8));
        counts.assign(n, 0);
        results.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            decoders.push_back(&streams[i].decoder);
            encoders.push_back(&streams[i].encoder);
            pairs.push_back(&streams[i].pair);
            in.push_back(nullptr);
            out.push_back(out_store[i].data());
            pcm.push_back(pcm_store[i].data());
            pcm_in.push_back(pcm_store[i].data());
        }
    }
};

// One 40 ms tick: every stream's frame once. Returns false when a call fails.
bool tick(const Options& opt, std::vector<Stream>& streams, Lanes& lanes,
          const std::vector<std::vector<unsigned char>>& frames) {
    const auto n = static_cast<int32_t>(streams.size());
    if (opt.transcode) {
        // The frame is rewritten in place: each arrives afresh.
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const auto& frame = frames[static_cast<std::size_t>(streams[i].next_frame)];
            std::memcpy(lanes.out[i], frame.data(), frame.size());
        }
        if (opt.batch)
            return HI_VOICE_TransCodeFrames(n, lanes.pairs.data(), lanes.out.data(), lanes.results.data()) == 0;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (HI_VOICE_TransCodeFrame(&streams[i].pair, lanes.out[i]) != 0) return false;
        }
        return true;
    }
    // The type-4 decode reads the frame and leaves it as it was.
    for (std::size_t i = 0; i < streams.size(); ++i)
        lanes.in[i] = const_cast<unsigned char*>(frames[static_cast<std::size_t>(streams[i].next_frame)].data());
    if (opt.batch) {
        if (HI_VOICE_DecodeFrames(n, lanes.decoders.data(), lanes.in.data(), lanes.pcm.data(), lanes.counts.data(),
                                  lanes.results.data()) != 0)
            return false;
        return HI_VOICE_EncodeFrames(n, lanes.encoders.data(), lanes.pcm_in.data(), lanes.counts.data(),
                                     lanes.out.data(), lanes.results.data()) == 0;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        int16_t count = 0;
        if (HI_VOICE_DecodeFrame(&streams[i].decoder, lanes.in[i], lanes.pcm[i], &count) != 0 ||
            HI_VOICE_EncodeFrame(&streams[i].encoder, lanes.pcm[i], lanes.out[i], count) != 0)
            return false;
    }
    return true;
}

struct Worker {
    int cpu;
    uint64_t frames = 0;
    double busy_seconds = 0;
    bool failed = false;
};

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void run_worker(Worker& w, const Options& opt, const std::vector<std::vector<unsigned char>>& frames,
                std::atomic<int>& ready, const std::atomic<bool>& go) {
    pin_to(w.cpu);
    std::vector<Stream> streams(static_cast<std::size_t>(opt.streams));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        HI_VOICE_DecReset(&streams[i].decoder, VOICE_TYPE_G726_16);
        HI_VOICE_EncReset(&streams[i].encoder, VOICE_TYPE_G711U);
        HI_VOICE_TransCodeReset(&streams[i].pair, VOICE_TRANS_G726_16);
        streams[i].next_frame = static_cast<int>((i * 7) % stream_frames);
    }
    Lanes lanes(streams);
    ready.fetch_add(1);
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(opt.seconds);
    uint64_t done = 0;
    auto now = start;
    while (now < deadline) {
        if (!tick(opt, streams, lanes, frames)) {
            w.failed = true;
            return;
        }
        for (Stream& s : streams) s.next_frame = s.next_frame + 1 == stream_frames ? 0 : s.next_frame + 1;
        done += streams.size();
        now = std::chrono::steady_clock::now();
    }
    w.frames = done;
    w.busy_seconds = std::chrono::duration<double>(now - start).count();
}

bool parse(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            opt.seconds = std::atof(arg.c_str() + 10);
        } else if (arg.rfind("--streams=", 0) == 0) {
            opt.streams = std::atoi(arg.c_str() + 10);
        } else if (arg == "--batch") {
            opt.batch = true;
        } else if (arg == "--transcode") {
            opt.transcode = true;
        } else {
            return false;
        }
    }
    return opt.seconds > 0 && opt.streams > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: gateway_bench [--seconds=S] [--streams=N] [--batch] [--transcode]\n");
        return 2;
    }
    const zv::CodecPathRequest path = zv::codec_path_request();
    if (!path.ok) {
        std::fprintf(stderr, "gateway_bench: %s\n", path.message);
        return 2;
    }

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    }
    const int cores = static_cast<int>(cpus.size());
    std::vector<int> counts;
    for (int t = 1; t < cores; t *= 2) counts.push_back(t);
    counts.push_back(cores);

    const std::vector<std::vector<unsigned char>> frames =
        peer_frames(opt.transcode ? VOICE_TYPE_G726_16_WORD : VOICE_TYPE_G726_16);
    std::printf(
        "gateway_bench: %s, %s calls, 40 ms frames, %d streams per thread, %.1f s per run, "
        "path %s, %d cores\n",
        opt.transcode ? "transcode selector 100 (G.726-16 word-packed -> G.726-16)" : "G.726-16 -> mu-law",
        opt.batch ? "batch" : "single", opt.streams, opt.seconds, zv::codec_path_name(path.path), cores);
    std::printf("%8s %18s %14s %14s %9s\n", "threads", "streams_per_core", "total_streams", "us_per_frame", "scaling");
    double one_core = 0;
    for (int threads : counts) {
        std::vector<Worker> workers(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) workers[static_cast<std::size_t>(i)].cpu = cpus[static_cast<std::size_t>(i)];
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> pool;
        for (Worker& w : workers)
            pool.emplace_back(run_worker, std::ref(w), std::cref(opt), std::cref(frames), std::ref(ready),
                              std::cref(go));
        while (ready.load() < threads) std::this_thread::yield();
        go.store(true, std::memory_order_release);
        for (std::thread& t : pool) t.join();

        double total = 0;
        uint64_t frames_done = 0;
        double busy = 0;
        for (const Worker& w : workers) {
            if (w.failed) {
                std::fprintf(stderr, "gateway_bench: a codec call failed\n");
                return 1;
            }
            total += static_cast<double>(w.frames) / w.busy_seconds / frames_per_second;
            frames_done += w.frames;
            busy += w.busy_seconds;
        }
        const double per_core = total / threads;
        if (threads == 1) one_core = per_core;
        std::printf("%8d %18.0f %14.0f %14.2f %8.1f%%\n", threads, per_core, total,
                    busy / static_cast<double>(frames_done) * 1e6, one_core > 0 ? 100.0 * per_core / one_core : 0.0);
    }
    return 0;
}
