// The batch calls against loops of single calls. Every record and buffer of
// a test lives in one arena; the batch runs on one copy of it and the single
// calls, in index order, on the other, and afterwards the two copies must
// agree byte for byte (states, outputs and the sentinels between them), as
// must the results, the counts and the returned number of failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec_path.h"
#include "codec_test_support.h"
#include "codec_types.h"
#include "hi_voice.h"
#include "hi_voice_batch.h"
#include "speech_signal.h"

namespace {

using namespace zv::test;

constexpr std::ptrdiff_t null_entry = -1;

struct Rng {
    std::mt19937 engine;
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
};
constexpr int32_t result_sentinel = 0x5A5A5A5A;

// Two copies of one memory image; offsets name places in both.
struct Arenas {
    std::vector<uint8_t> batch, single;

    // Appends `bytes` sentinel bytes after a gap, at an offset that is
    // `misalign` past a multiple of 8, and returns the offset.
    std::ptrdiff_t add(std::size_t bytes, std::size_t misalign = 0) {
        std::size_t at = (batch.size() + 16 + 7) & ~std::size_t{7};
        at += misalign;
        batch.resize(at + bytes + 16, byte_sentinel);
        single.resize(batch.size(), byte_sentinel);
        return static_cast<std::ptrdiff_t>(at);
    }
    void* in_batch(std::ptrdiff_t at) { return at == null_entry ? nullptr : batch.data() + at; }
    void* in_single(std::ptrdiff_t at) { return at == null_entry ? nullptr : single.data() + at; }
    void fill(std::ptrdiff_t at, const void* data, std::size_t bytes) {
        std::memcpy(batch.data() + at, data, bytes);
        std::memcpy(single.data() + at, data, bytes);
    }
    // The first byte at which the copies differ, or -1.
    std::ptrdiff_t first_difference() const {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (batch[i] != single[i]) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
};

// Streams: records in the arena, each reset to a type (or to a value that is
// no type), some of them then damaged.
struct Streams {
    std::vector<std::ptrdiff_t> records;
    std::vector<int16_t> types;
};

Streams make_streams(Arenas& arenas, Rng& rng, const std::vector<int16_t>& types, int count, bool decoders) {
    Streams s;
    for (int k = 0; k < count; ++k) {
        const int16_t type = types[rng() % types.size()];
        const std::ptrdiff_t at = arenas.add(HI_VOICE_STATE_BYTES_MAX, rng() % 8);
        for (void* record : {arenas.in_batch(at), arenas.in_single(at)}) {
            if (decoders) {
                HI_VOICE_DecReset(record, type);
            } else {
                HI_VOICE_EncReset(record, type);
            }
        }
        // A damaged record: every byte past the type field arbitrary.
        if (rng() % 16 == 0) {
            std::vector<uint8_t> junk(HI_VOICE_STATE_BYTES_MAX - 2);
            for (auto& b : junk) b = static_cast<uint8_t>(rng());
            arenas.fill(at + 2, junk.data(), junk.size());
        }
        s.records.push_back(at);
        s.types.push_back(type);
    }
    return s;
}

// A payload length a decoder of this type takes: mostly that of a frame of
// one of the run's lengths, so that frames of one length fill groups.
unsigned decode_words(int16_t type, const std::vector<int16_t>& lengths, Rng& rng) {
    const zv::CodecTypeFacts* facts = zv::find_type_facts(type);
    if (facts != nullptr && rng() % 8 != 0) {
        const unsigned w = encoded_words(type, lengths[rng() % lengths.size()]);
        if (zv::decode_length_accepted(facts->decode_length, w)) return w;
    }
    for (int tries = 0; facts != nullptr && tries < 1000; ++tries) {
        const auto w = static_cast<unsigned>(1 + rng() % 240);
        if (zv::decode_length_accepted(facts->decode_length, w)) return w;
    }
    return static_cast<unsigned>(1 + rng() % 240);
}

// A few lengths per run, so that entries of one type and length fill groups.
int16_t pick_length(const std::vector<int16_t>& lengths, Rng& rng) {
    if (rng() % 20 == 0) return static_cast<int16_t>(1 + rng() % 481);
    return lengths[rng() % lengths.size()];
}

struct Mix {
    std::vector<int16_t> types;
    std::vector<int16_t> lengths;
    int streams;
};

// The types the lanes code.
constexpr int16_t lane_types[] = {3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 67, 68};

// Every third run codes one of the lanes' types at one length, with enough
// streams to fill its groups (32 for IMA ADPCM); the others mix up to four
// types, now and then a value that is no type, and up to three lengths.
Mix random_mix(Rng& rng, uint32_t seed) {
    Mix mix;
    constexpr int16_t common[] = {160, 320, 80, 240, 480, 481, 2, 1, 161, 7};
    if (seed % 3 == 0) {
        mix.types.push_back(lane_types[(seed / 3) % std::size(lane_types)]);
        mix.lengths.push_back(common[rng() % 6]);
        mix.streams = 64 + static_cast<int>(rng() % 200);
        return mix;
    }
    const int type_count = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < type_count; ++k) mix.types.push_back(covered_types[rng() % std::size(covered_types)]);
    if (rng() % 4 == 0) mix.types.push_back(not_types[rng() % std::size(not_types)]);
    const int length_count = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < length_count; ++k) mix.lengths.push_back(common[rng() % std::size(common)]);
    mix.streams = 1 + static_cast<int>(rng() % 300);
    return mix;
}

// Where a sample buffer starts past a multiple of 8: on a 2-byte boundary,
// now and then an odd one.
std::size_t sample_misalign(Rng& rng) { return rng() % 8 == 0 ? 1 + 2 * (rng() % 4) : 2 * (rng() % 4); }

std::string context(uint32_t seed, int round) {
    return "seed " + std::to_string(seed) + " round " + std::to_string(round) + " on " +
           zv::codec_path_name(zv::codec_path());
}

void expect_same_results(const std::vector<int32_t>& batch, const std::vector<int32_t>& single, int32_t returned,
                         const std::string& where) {
    int32_t failed = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ASSERT_EQ(batch[i], single[i]) << where << " entry " << i;
        failed += single[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(returned, failed) << where;
}

void expect_same_memory(const Arenas& arenas, const std::string& where) {
    const std::ptrdiff_t at = arenas.first_difference();
    EXPECT_EQ(at, -1) << where << ": byte " << at << " is " << (at >= 0 ? int{arenas.batch[at]} : 0)
                      << " after the batch, " << (at >= 0 ? int{arenas.single[at]} : 0) << " after single calls";
}

// How a round's entries pick their streams and buffers. Most rounds share
// nothing between entries, so that full groups reach the lanes; the others
// name records more than once and let buffers of entries overlap.
struct Picker {
    bool sharing;
    std::vector<std::size_t> order;  // distinct streams, when not sharing
    std::vector<std::ptrdiff_t> earlier;

    Picker(Rng& rng, std::size_t streams) : sharing(rng() % 4 == 0) {
        for (std::size_t k = 0; k < streams; ++k) order.push_back(k);
        std::shuffle(order.begin(), order.end(), rng.engine);
    }
    int count(Rng& rng) const {
        const int most = sharing ? 300 : static_cast<int>(order.size());
        return 1 + static_cast<int>(rng() % static_cast<uint32_t>(most));
    }
    std::size_t stream(Rng& rng, int i) const {
        return sharing ? rng() % order.size() : order[static_cast<std::size_t>(i)];
    }
    // Null now and then, or (when sharing) the buffer of an earlier entry.
    std::ptrdiff_t buffer(std::ptrdiff_t own, Rng& rng) {
        const unsigned roll = rng() % 100;
        if (roll < 2) return null_entry;
        if (sharing && roll < 5 && !earlier.empty()) return earlier[rng() % earlier.size()];
        earlier.push_back(own);
        return own;
    }
};

void encode_round(Arenas& arenas, const Streams& streams, const Mix& mix, Rng& rng, const std::string& where) {
    Picker pick(rng, streams.records.size());
    const int count = pick.count(rng);
    std::vector<std::ptrdiff_t> state(count), in(count), out(count);
    std::vector<int16_t> n(count);
    for (int i = 0; i < count; ++i) {
        const std::size_t k = pick.stream(rng, i);
        state[i] = rng() % 50 == 0 ? null_entry : streams.records[k];
        n[i] = rng() % 30 == 0 ? static_cast<int16_t>(rng() % 3 == 0 ? 0 : 482 + rng() % 30000)
                               : pick_length(mix.lengths, rng);
        const std::size_t samples = std::max<int>(n[i], 1);
        in[i] = arenas.add(2 * samples, sample_misalign(rng));
        std::vector<int16_t> signal =
            rng() % 2 == 0 ? zv::speech_like_signal(samples, rng()) : random_samples(samples, rng());
        arenas.fill(in[i], signal.data(), 2 * samples);
        in[i] = pick.buffer(in[i], rng);
        out[i] = pick.buffer(arenas.add(HI_VOICE_MAX_FRAME_BYTES, rng() % 8), rng);
    }
    std::vector<int32_t> results[2];
    int32_t returned = 0;
    for (int copy = 0; copy < 2; ++copy) {
        const bool batch = copy == 0;
        std::vector<void*> states(count), frames(count);
        std::vector<const int16_t*> samples(count);
        for (int i = 0; i < count; ++i) {
            states[i] = batch ? arenas.in_batch(state[i]) : arenas.in_single(state[i]);
            samples[i] = static_cast<const int16_t*>(batch ? arenas.in_batch(in[i]) : arenas.in_single(in[i]));
            frames[i] = batch ? arenas.in_batch(out[i]) : arenas.in_single(out[i]);
        }
        results[copy].assign(count, result_sentinel);
        if (batch) {
            returned =
                HI_VOICE_EncodeFrames(count, states.data(), samples.data(), n.data(), frames.data(), results[0].data());
        } else {
            for (int i = 0; i < count; ++i)
                results[1][i] = HI_VOICE_EncodeFrame(states[i], samples[i], frames[i], n[i]);
        }
    }
    expect_same_results(results[0], results[1], returned, where + " encode");
    expect_same_memory(arenas, where + " encode");
}

void decode_round(Arenas& arenas, const Streams& streams, const Mix& mix, Rng& rng, const std::string& where) {
    Picker pick(rng, streams.records.size());
    const int count = pick.count(rng);
    std::vector<std::ptrdiff_t> state(count), in(count), out(count);
    for (int i = 0; i < count; ++i) {
        const std::size_t k = pick.stream(rng, i);
        state[i] = rng() % 50 == 0 ? null_entry : streams.records[k];
        // Most frames of the stream's type at a length it takes; some of
        // another frame type, of no payload or of a length it refuses.
        const unsigned roll = rng() % 100;
        const unsigned w = roll < 3 ? 0 : roll < 6 ? 1 + rng() % 255 : decode_words(streams.types[k], mix.lengths, rng);
        const uint16_t header = roll >= 6 && roll < 9 ? 0x0200 : 0x0100;
        const std::vector<uint8_t> frame = make_frame(w, header, rng());
        in[i] = arenas.add(frame.size(), rng() % 8);
        arenas.fill(in[i], frame.data(), frame.size());
        in[i] = pick.buffer(in[i], rng);
        out[i] = pick.buffer(arenas.add(2 * HI_VOICE_MAX_SAMPLES, sample_misalign(rng)), rng);
    }
    std::vector<int16_t> counts[2];
    std::vector<int32_t> results[2];
    int32_t returned = 0;
    for (int copy = 0; copy < 2; ++copy) {
        const bool batch = copy == 0;
        std::vector<void*> states(count), frames(count);
        std::vector<int16_t*> samples(count);
        for (int i = 0; i < count; ++i) {
            states[i] = batch ? arenas.in_batch(state[i]) : arenas.in_single(state[i]);
            frames[i] = batch ? arenas.in_batch(in[i]) : arenas.in_single(in[i]);
            samples[i] = static_cast<int16_t*>(batch ? arenas.in_batch(out[i]) : arenas.in_single(out[i]));
        }
        counts[copy].assign(count, sample_sentinel);
        results[copy].assign(count, result_sentinel);
        if (batch) {
            returned = HI_VOICE_DecodeFrames(count, states.data(), frames.data(), samples.data(), counts[0].data(),
                                             results[0].data());
        } else {
            for (int i = 0; i < count; ++i)
                results[1][i] = HI_VOICE_DecodeFrame(states[i], frames[i], samples[i], &counts[1][i]);
        }
    }
    expect_same_results(results[0], results[1], returned, where + " decode");
    EXPECT_EQ(counts[0], counts[1]) << where << " decode";
    expect_same_memory(arenas, where + " decode");
}

void transcode_round(Arenas& arenas, const Mix& mix, Rng& rng, const std::string& where) {
    const int pairs = 1 + static_cast<int>(rng() % 200);
    std::vector<std::ptrdiff_t> pair_at;
    std::vector<int16_t> arriving;
    for (int k = 0; k < pairs; ++k) {
        const auto selector = static_cast<int16_t>(rng() % 10 == 0 ? 101 : 97 + rng() % 4);
        const std::ptrdiff_t at = arenas.add(HI_VOICE_TRANS_BYTES_MAX, rng() % 8);
        HI_VOICE_TransCodeReset(arenas.in_batch(at), selector);
        HI_VOICE_TransCodeReset(arenas.in_single(at), selector);
        pair_at.push_back(at);
        arriving.push_back(static_cast<int16_t>(selector - 32));
    }
    Picker pick(rng, static_cast<std::size_t>(pairs));
    const int count = pick.count(rng);
    std::vector<std::ptrdiff_t> state(count), frame_at(count);
    for (int i = 0; i < count; ++i) {
        const std::size_t k = pick.stream(rng, i);
        state[i] = rng() % 50 == 0 ? null_entry : pair_at[k];
        const std::vector<uint8_t> frame = make_frame(decode_words(arriving[k], mix.lengths, rng), 0x0100, rng());
        // Room for a frame that grows by two words on the way.
        frame_at[i] = arenas.add(frame.size() + 4, rng() % 8);
        arenas.fill(frame_at[i], frame.data(), frame.size());
        frame_at[i] = pick.buffer(frame_at[i], rng);
    }
    std::vector<int32_t> results[2];
    int32_t returned = 0;
    for (int copy = 0; copy < 2; ++copy) {
        std::vector<void*> states(count), frames(count);
        for (int i = 0; i < count; ++i) {
            states[i] = copy == 0 ? arenas.in_batch(state[i]) : arenas.in_single(state[i]);
            frames[i] = copy == 0 ? arenas.in_batch(frame_at[i]) : arenas.in_single(frame_at[i]);
        }
        results[copy].assign(count, result_sentinel);
        if (copy == 0) {
            returned = HI_VOICE_TransCodeFrames(count, states.data(), frames.data(), results[0].data());
        } else {
            for (int i = 0; i < count; ++i) results[1][i] = HI_VOICE_TransCodeFrame(states[i], frames[i]);
        }
    }
    expect_same_results(results[0], results[1], returned, where + " transcode");
    expect_same_memory(arenas, where + " transcode");
}

// Seeded random batches mixing types, lengths, refused and null entries,
// shared and damaged records at every alignment, and buffers shared between
// entries; state carries from round to round.
TEST(BatchCalls, EveryEntryDoesWhatItsSingleCallDoes) {
    for (uint32_t seed = 1; seed <= 36; ++seed) {
        Rng rng{std::mt19937(seed)};
        const Mix mix = random_mix(rng, seed);
        Arenas arenas;
        const Streams encoders = make_streams(arenas, rng, mix.types, mix.streams, false);
        const Streams decoders = make_streams(arenas, rng, mix.types, mix.streams, true);
        for (int round = 0; round < 3; ++round) {
            encode_round(arenas, encoders, mix, rng, context(seed, round));
            decode_round(arenas, decoders, mix, rng, context(seed, round));
            transcode_round(arenas, mix, rng, context(seed, round));
            if (HasFailure()) return;
        }
    }
}

// Whole-call checks come first, in parameter order, and touch nothing.
TEST(BatchCalls, WholeCallChecksTouchNothing) {
    VoiceCodecState record;
    HI_VOICE_EncReset(&record, VOICE_TYPE_G726_32);
    const VoiceCodecState before = record;
    int16_t pcm[160] = {};
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    std::memset(frame, byte_sentinel, sizeof frame);
    void* states[1] = {&record};
    const int16_t* samples[1] = {pcm};
    int16_t* outs[1] = {pcm};
    const int16_t n[1] = {160};
    void* frames[1] = {frame};
    int16_t counts[1] = {sample_sentinel};
    int32_t results[1] = {result_sentinel};
    struct Case {
        const char* what;
        int32_t expected;
        int32_t got;
    };
    const Case cases[] = {
        {"encode, count -1", HI_ERR_VOICE_INVALID_DEVICE,
         HI_VOICE_EncodeFrames(-1, states, samples, n, frames, results)},
        {"encode, no states", HI_ERR_VOICE_INVALID_DEVICE,
         HI_VOICE_EncodeFrames(1, nullptr, samples, n, frames, results)},
        {"encode, no samples", HI_ERR_VOICE_INVALID_INBUF,
         HI_VOICE_EncodeFrames(1, states, nullptr, n, frames, results)},
        {"encode, no lengths", HI_ERR_VOICE_INVALID_INBUF,
         HI_VOICE_EncodeFrames(1, states, samples, nullptr, frames, results)},
        {"encode, no frames", HI_ERR_VOICE_INVALID_OUTBUF,
         HI_VOICE_EncodeFrames(1, states, samples, n, nullptr, results)},
        {"encode, no results", HI_ERR_VOICE_INVALID_OUTBUF,
         HI_VOICE_EncodeFrames(1, states, samples, n, frames, nullptr)},
        {"encode, count 0, no arrays", 0, HI_VOICE_EncodeFrames(0, nullptr, nullptr, nullptr, nullptr, nullptr)},
        {"encode, null before a bad count", HI_ERR_VOICE_INVALID_DEVICE,
         HI_VOICE_EncodeFrames(-5, nullptr, nullptr, nullptr, nullptr, nullptr)},
        {"decode, count -1", HI_ERR_VOICE_INVALID_DEVICE,
         HI_VOICE_DecodeFrames(-1, states, frames, outs, counts, results)},
        {"decode, no states", HI_ERR_VOICE_INVALID_DEVICE,
         HI_VOICE_DecodeFrames(1, nullptr, frames, outs, counts, results)},
        {"decode, no frames", HI_ERR_VOICE_INVALID_INBUF,
         HI_VOICE_DecodeFrames(1, states, nullptr, outs, counts, results)},
        {"decode, no samples", HI_ERR_VOICE_INVALID_OUTBUF,
         HI_VOICE_DecodeFrames(1, states, frames, nullptr, counts, results)},
        {"decode, no counts", HI_ERR_VOICE_INVALID_OUTBUF,
         HI_VOICE_DecodeFrames(1, states, frames, outs, nullptr, results)},
        {"decode, no results", HI_ERR_VOICE_INVALID_OUTBUF,
         HI_VOICE_DecodeFrames(1, states, frames, outs, counts, nullptr)},
        {"decode, count 0, no arrays", 0, HI_VOICE_DecodeFrames(0, nullptr, nullptr, nullptr, nullptr, nullptr)},
        {"transcode, count -1", HI_ERR_VOICE_TRANS_DEVICE, HI_VOICE_TransCodeFrames(-1, states, frames, results)},
        {"transcode, no states", HI_ERR_VOICE_TRANS_DEVICE, HI_VOICE_TransCodeFrames(1, nullptr, frames, results)},
        {"transcode, no frames", HI_ERR_VOICE_INVALID_INBUF, HI_VOICE_TransCodeFrames(1, states, nullptr, results)},
        {"transcode, no results", HI_ERR_VOICE_INVALID_OUTBUF, HI_VOICE_TransCodeFrames(1, states, frames, nullptr)},
        {"transcode, count 0, no arrays", 0, HI_VOICE_TransCodeFrames(0, nullptr, nullptr, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    EXPECT_EQ(results[0], result_sentinel);
    EXPECT_EQ(counts[0], sample_sentinel);
    for (uint8_t b : frame) ASSERT_EQ(b, byte_sentinel);
    for (int16_t s : pcm) ASSERT_EQ(s, 0);
}

// The signal of one stream over many frames: speech, a tone switched on and
// off with jumps in level, or random samples.
std::vector<int16_t> long_signal(int stream, std::size_t n) {
    switch (stream % 3) {
    case 0: return zv::speech_like_signal(n, static_cast<uint32_t>(stream + 1));
    case 1: {
        std::vector<int16_t> out = zv::tone_signal(n, 400.0 + 37.0 * stream, 12000.0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t part = i / 500;
            const int gain = part % 3 == 2 ? 0 : static_cast<int>(1 + part % 4);  // off, and jumps in level
            out[i] = static_cast<int16_t>(std::clamp(out[i] * gain / 2, -32768, 32767));
        }
        return out;
    }
    default: return random_samples(n, static_cast<uint32_t>(stream + 1));
    }
}

// 64 streams for 50 frames, each state carried from frame to frame: the
// batch gives each stream's frames, samples and state as single calls do.
TEST(BatchCalls, LongRunsMatchSingleCallsForEveryLaneType) {
    constexpr int streams = 64;
    constexpr int frames = 50;
    constexpr int n = 160;
    for (const int16_t type : lane_types) {
        std::vector<VoiceCodecState> enc_batch(streams), enc_single(streams), dec_batch(streams), dec_single(streams);
        std::vector<std::vector<int16_t>> signal(streams);
        for (int s = 0; s < streams; ++s) {
            HI_VOICE_EncReset(&enc_batch[s], type);
            HI_VOICE_DecReset(&dec_batch[s], type);
            signal[s] = long_signal(s, std::size_t{n} * frames);
        }
        enc_single = enc_batch;
        dec_single = dec_batch;
        std::vector<std::vector<uint8_t>> frame_batch(streams, std::vector<uint8_t>(HI_VOICE_MAX_FRAME_BYTES));
        std::vector<std::vector<uint8_t>> frame_single = frame_batch;
        std::vector<std::vector<int16_t>> pcm_batch(streams, std::vector<int16_t>(HI_VOICE_MAX_SAMPLES));
        std::vector<std::vector<int16_t>> pcm_single = pcm_batch;
        for (int f = 0; f < frames; ++f) {
            std::vector<void*> states(streams), fr(streams), dstates(streams);
            std::vector<const int16_t*> in(streams);
            std::vector<int16_t*> out(streams);
            const std::vector<int16_t> lengths(streams, n);
            std::vector<int16_t> counts(streams);
            std::vector<int32_t> results(streams);
            for (int s = 0; s < streams; ++s) {
                states[s] = &enc_batch[s];
                dstates[s] = &dec_batch[s];
                in[s] = signal[s].data() + std::size_t{n} * f;
                fr[s] = frame_batch[s].data();
                out[s] = pcm_batch[s].data();
            }
            ASSERT_EQ(
                HI_VOICE_EncodeFrames(streams, states.data(), in.data(), lengths.data(), fr.data(), results.data()), 0);
            ASSERT_EQ(
                HI_VOICE_DecodeFrames(streams, dstates.data(), fr.data(), out.data(), counts.data(), results.data()),
                0);
            for (int s = 0; s < streams; ++s) {
                ASSERT_EQ(HI_VOICE_EncodeFrame(&enc_single[s], in[s], frame_single[s].data(), n), 0);
                int16_t count = 0;
                ASSERT_EQ(HI_VOICE_DecodeFrame(&dec_single[s], frame_single[s].data(), pcm_single[s].data(), &count),
                          0);
                ASSERT_EQ(counts[s], count);
                const std::string where = "type " + std::to_string(type) + " stream " + std::to_string(s) + " frame " +
                                          std::to_string(f) + " on " + zv::codec_path_name(zv::codec_path());
                ASSERT_EQ(frame_batch[s], frame_single[s]) << where;
                ASSERT_EQ(pcm_batch[s], pcm_single[s]) << where;
                ASSERT_EQ(std::memcmp(&enc_batch[s], &enc_single[s], sizeof(VoiceCodecState)), 0) << where;
                ASSERT_EQ(std::memcmp(&dec_batch[s], &dec_single[s], sizeof(VoiceCodecState)), 0) << where;
            }
        }
    }
}

}  // namespace
