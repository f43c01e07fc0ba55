// Encode and decode speed of every codec type the library accepts, through
// the public functions: 320-sample frames of a speech-like signal, one stream
// with its state carried from frame to frame. ns_per_sample is the figure;
// each benchmark's label names the instruction-set path it ran on
// (ZV_CODEC_PATH=plain|sse2|avx2|avx512 forces one). The batch benchmarks
// code 64 such streams per call (HI_VOICE_EncodeFrames, HI_VOICE_DecodeFrames);
// their ns_per_sample is per sample of each stream, beside the single calls'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec_path.h"
#include "hi_voice.h"
#include "hi_voice_batch.h"
#include "speech_signal.h"
#include "voice_types.h"

namespace {

constexpr int frame_samples = 320;
constexpr int frame_count = 100;  // 4 s, cycled

const std::vector<int16_t>& speech() {
    static const std::vector<int16_t> signal = zv::speech_like_signal(std::size_t{frame_samples} * frame_count, 7);
    return signal;
}

// Wall time of the timed loop per coded sample, in nanoseconds. Computed
// here rather than as an inverted rate, which the console would print as
// seconds. Stretches that are no coding (the decode benchmark's copies of the
// arriving frames) are left out between stop() and start().
class SampleClock {
public:
    SampleClock() : start_(std::chrono::steady_clock::now()) {}
    void stop() { elapsed_ += std::chrono::steady_clock::now() - start_; }
    void start() { start_ = std::chrono::steady_clock::now(); }
    void report(benchmark::State& state, double samples) {
        stop();
        state.counters["ns_per_sample"] = samples > 0 ? elapsed_.count() / samples : 0.0;
        state.SetLabel(zv::codec_path_name(zv::codec_path()));
    }

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::duration<double, std::nano> elapsed_{0};
};

void encode_bench(benchmark::State& state, int16_t type) {
    const std::vector<int16_t>& signal = speech();
    VoiceCodecState record;
    HI_VOICE_EncReset(&record, type);
    unsigned char frame[HI_VOICE_MAX_FRAME_BYTES];
    int index = 0;
    double samples = 0;
    SampleClock clock;
    for (auto _ : state) {
        const int32_t rc = HI_VOICE_EncodeFrame(&record, signal.data() + index * frame_samples, frame, frame_samples);
        if (rc != 0) {
            state.SkipWithError("encode refused");
            break;
        }
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
        samples += frame_samples;
        index = index + 1 == frame_count ? 0 : index + 1;
    }
    clock.report(state, samples);
}

void decode_bench(benchmark::State& state, int16_t type) {
    // The stream is encoded once, from a reset, and decoded in order.
    const std::vector<int16_t>& signal = speech();
    VoiceCodecState record;
    HI_VOICE_EncReset(&record, type);
    std::vector<std::vector<unsigned char>> frames(frame_count);
    for (int f = 0; f < frame_count; ++f) {
        frames[f].resize(HI_VOICE_MAX_FRAME_BYTES);
        HI_VOICE_EncodeFrame(&record, signal.data() + f * frame_samples, frames[f].data(), frame_samples);
    }
    HI_VOICE_DecReset(&record, type);
    int16_t decoded[HI_VOICE_MAX_SAMPLES];
    // Each frame arrives afresh, as from a peer: the MSB-first G.726 forms are
    // rewritten in place by the decode, so decoding the stored frame again
    // would decode other codes. The whole stream is copied in between laps,
    // off the clock.
    std::vector<std::vector<unsigned char>> arrived = frames;
    int index = 0;
    double samples = 0;
    SampleClock clock;
    for (auto _ : state) {
        int16_t count = 0;
        if (HI_VOICE_DecodeFrame(&record, arrived[index].data(), decoded, &count) != 0) {
            state.SkipWithError("decode refused");
            break;
        }
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
        samples += count;
        if (++index == frame_count) {
            index = 0;
            clock.stop();
            for (int f = 0; f < frame_count; ++f) std::memcpy(arrived[f].data(), frames[f].data(), frames[f].size());
            clock.start();
        }
    }
    clock.report(state, samples);
}

constexpr int batch_streams = 64;

// Each stream starts at its own frame of the signal.
const int16_t* stream_frame(int stream, int index) {
    return speech().data() + ((index + stream * 7) % frame_count) * frame_samples;
}

void encode_batch_bench(benchmark::State& state, int16_t type) {
    std::vector<VoiceCodecState> records(batch_streams);
    std::vector<std::vector<unsigned char>> frames(batch_streams, std::vector<unsigned char>(HI_VOICE_MAX_FRAME_BYTES));
    std::vector<void*> states(batch_streams), out(batch_streams);
    std::vector<const int16_t*> in(batch_streams);
    const std::vector<int16_t> n(batch_streams, frame_samples);
    std::vector<int32_t> results(batch_streams);
    for (int s = 0; s < batch_streams; ++s) {
        HI_VOICE_EncReset(&records[s], type);
        states[s] = &records[s];
        out[s] = frames[s].data();
    }
    int index = 0;
    double samples = 0;
    SampleClock clock;
    for (auto _ : state) {
        for (int s = 0; s < batch_streams; ++s) in[s] = stream_frame(s, index);
        if (HI_VOICE_EncodeFrames(batch_streams, states.data(), in.data(), n.data(), out.data(), results.data()) != 0) {
            state.SkipWithError("encode refused");
            break;
        }
        benchmark::ClobberMemory();
        samples += double{frame_samples} * batch_streams;
        index = index + 1 == frame_count ? 0 : index + 1;
    }
    clock.report(state, samples);
}

void decode_batch_bench(benchmark::State& state, int16_t type) {
    // Every stream is the same encoded signal from its own starting frame.
    VoiceCodecState record;
    HI_VOICE_EncReset(&record, type);
    std::vector<std::vector<unsigned char>> frames(frame_count, std::vector<unsigned char>(HI_VOICE_MAX_FRAME_BYTES));
    for (int f = 0; f < frame_count; ++f)
        HI_VOICE_EncodeFrame(&record, speech().data() + f * frame_samples, frames[f].data(), frame_samples);
    std::vector<VoiceCodecState> records(batch_streams);
    std::vector<std::vector<unsigned char>> arrived(batch_streams,
                                                    std::vector<unsigned char>(HI_VOICE_MAX_FRAME_BYTES));
    std::vector<std::vector<int16_t>> decoded(batch_streams, std::vector<int16_t>(HI_VOICE_MAX_SAMPLES));
    std::vector<void*> states(batch_streams), in(batch_streams);
    std::vector<int16_t*> out(batch_streams);
    std::vector<int16_t> counts(batch_streams);
    std::vector<int32_t> results(batch_streams);
    for (int s = 0; s < batch_streams; ++s) {
        HI_VOICE_DecReset(&records[s], type);
        states[s] = &records[s];
        in[s] = arrived[s].data();
        out[s] = decoded[s].data();
    }
    int index = 0;
    double samples = 0;
    SampleClock clock;
    for (auto _ : state) {
        // The frames arrive afresh (MSB-first forms are rewritten in place), off the clock.
        clock.stop();
        for (int s = 0; s < batch_streams; ++s) {
            const auto& frame = frames[(index + s * 7) % frame_count];
            std::memcpy(arrived[s].data(), frame.data(), frame.size());
        }
        clock.start();
        if (HI_VOICE_DecodeFrames(batch_streams, states.data(), in.data(), out.data(), counts.data(), results.data()) !=
            0) {
            state.SkipWithError("decode refused");
            break;
        }
        benchmark::ClobberMemory();
        for (int s = 0; s < batch_streams; ++s) samples += counts[s];
        index = index + 1 == frame_count ? 0 : index + 1;
    }
    clock.report(state, samples);
}

}  // namespace

int main(int argc, char** argv) {
    const zv::CodecPathRequest path = zv::codec_path_request();
    if (!path.ok) {
        std::fprintf(stderr, "codec_bench: %s\n", path.message);
        return 2;
    }
    for (const zv::VoiceTypeName& t : zv::voice_types) {
        if (!zv::voice_type_available(t.type)) continue;
        const int16_t type = t.type;
        benchmark::RegisterBenchmark(("encode/" + std::to_string(type)).c_str(),
                                     [type](benchmark::State& s) { encode_bench(s, type); });
        benchmark::RegisterBenchmark(("decode/" + std::to_string(type)).c_str(),
                                     [type](benchmark::State& s) { decode_bench(s, type); });
        benchmark::RegisterBenchmark(("encode_batch/" + std::to_string(type)).c_str(),
                                     [type](benchmark::State& s) { encode_batch_bench(s, type); });
        benchmark::RegisterBenchmark(("decode_batch/" + std::to_string(type)).c_str(),
                                     [type](benchmark::State& s) { decode_batch_bench(s, type); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
