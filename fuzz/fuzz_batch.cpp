// The batch calls against loops of single calls: the input picks the call,
// the records (type, alignment, damage), which record each entry names, and
// the frames and lengths; every buffer is an exact-size heap block, made
// twice. The batch codes one copy, single calls in index order the other, and
// the results, counts and every byte of both copies must agree.
#include <hi_voice_batch.h>

#include <vector>

#include "fuzz_common.h"

using namespace zv::fuzz;

namespace {

constexpr int max_entries = 48;

// Two copies of every buffer of a run.
struct Twins {
    std::vector<ExactBuffer> a, b;

    size_t add(size_t bytes, size_t misalign, const uint8_t* fill) {
        a.emplace_back(bytes, misalign);
        b.emplace_back(bytes, misalign);
        if (fill != nullptr) {
            std::memcpy(a.back().data(), fill, bytes);
            std::memcpy(b.back().data(), fill, bytes);
        }
        return a.size() - 1;
    }
    uint8_t* at(bool first, size_t k) { return (first ? a : b)[k].data(); }
    bool same() const {
        for (size_t k = 0; k < a.size(); ++k)
            if (std::memcmp(a[k].data(), b[k].data(), a[k].size()) != 0) return false;
        return true;
    }
};

// Bytes from a seed the input gives: long buffers without long inputs.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

constexpr size_t none = SIZE_MAX;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int call = in.byte() % 3;
    const int count = 1 + in.byte() % max_entries;
    const int records = 1 + in.byte() % count;
    Twins twins;

    std::vector<size_t> record(static_cast<size_t>(records));
    for (int r = 0; r < records; ++r) {
        const uint8_t pick = in.byte();
        const size_t misalign = pick & 7;
        if (call == 2) {
            const int16_t selector = static_cast<int16_t>(97 + (pick >> 3) % 5);  // 101 is refused
            record[r] = twins.add(HI_VOICE_TRANS_BYTES_MAX, misalign, nullptr);
            for (bool first : {true, false}) HI_VOICE_TransCodeReset(twins.at(first, record[r]), selector);
        } else {
            const TypeInfo& t = type_table[(pick >> 3) % type_table.size()];
            record[r] = twins.add(t.record_bytes, misalign, nullptr);
            for (bool first : {true, false}) {
                if (call == 0) HI_VOICE_EncReset(twins.at(first, record[r]), t.type);
                if (call == 1) HI_VOICE_DecReset(twins.at(first, record[r]), t.type);
            }
            // Now and then a damaged record: every byte past the type arbitrary.
            if (in.byte() % 8 == 0 && t.record_bytes > 2) {
                const std::vector<uint8_t> junk = noise(t.record_bytes - 2, in.word());
                for (bool first : {true, false}) std::memcpy(twins.at(first, record[r]) + 2, junk.data(), junk.size());
            }
        }
    }

    // One length and one frame length for the run, so that entries group;
    // an entry may take its own.
    const auto run_n = static_cast<int16_t>(in.word() % 500);
    const unsigned run_w = in.byte();
    std::vector<size_t> state(static_cast<size_t>(count)), buf_in(static_cast<size_t>(count)),
        buf_out(static_cast<size_t>(count));
    std::vector<int16_t> n(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const uint8_t flags = in.byte();
        state[i] = (flags & 0x0F) == 0 ? none : record[in.byte() % records];
        const uint32_t seed = in.word();
        if (call == 0) {
            n[i] = (flags & 0x10) != 0 ? static_cast<int16_t>(in.word()) : run_n;
            const size_t samples = n[i] >= 1 && n[i] <= HI_VOICE_MAX_SAMPLES ? static_cast<size_t>(n[i]) : 1;
            buf_in[i] = (flags & 0xE0) == 0x20 ? none : twins.add(2 * samples, 0, noise(2 * samples, seed).data());
            buf_out[i] = (flags & 0xE0) == 0x40 ? none : twins.add(HI_VOICE_MAX_FRAME_BYTES, flags >> 7, nullptr);
        } else {
            const unsigned w = (flags & 0x10) != 0 ? in.byte() : run_w;
            std::vector<uint8_t> frame = noise(4 + 2 * w + 4, seed);
            frame[0] = 0x00;
            frame[1] = (flags & 0x60) == 0x60 ? 0x02 : 0x01;
            frame[2] = static_cast<uint8_t>(w);
            frame[3] = 0;
            // Room for a transcode that lengthens the frame by two words.
            buf_in[i] = (flags & 0xE0) == 0x20 ? none : twins.add(frame.size(), flags >> 7, frame.data());
            buf_out[i] = call == 2 || (flags & 0xE0) == 0x40 ? none : twins.add(2 * HI_VOICE_MAX_SAMPLES, 0, nullptr);
        }
    }

    std::vector<int32_t> results[2];
    std::vector<int16_t> counts[2];
    int32_t returned = 0;
    for (int copy = 0; copy < 2; ++copy) {
        const bool first = copy == 0;
        auto ptr = [&](size_t k) -> uint8_t* { return k == none ? nullptr : twins.at(first, k); };
        std::vector<void*> states, ins, outs;
        std::vector<const int16_t*> samples_in;
        std::vector<int16_t*> samples_out;
        for (int i = 0; i < count; ++i) {
            states.push_back(ptr(state[i]));
            ins.push_back(ptr(buf_in[i]));
            outs.push_back(ptr(buf_out[i]));
            samples_in.push_back(reinterpret_cast<const int16_t*>(ptr(buf_in[i])));
            samples_out.push_back(reinterpret_cast<int16_t*>(ptr(buf_out[i])));
        }
        results[copy].assign(static_cast<size_t>(count), 0x5A5A5A5A);
        counts[copy].assign(static_cast<size_t>(count), 0x5A5A);
        int32_t* r = results[copy].data();
        int16_t* c = counts[copy].data();
        if (first) {
            switch (call) {
            case 0:
                returned = HI_VOICE_EncodeFrames(count, states.data(), samples_in.data(), n.data(), outs.data(), r);
                break;
            case 1: returned = HI_VOICE_DecodeFrames(count, states.data(), ins.data(), samples_out.data(), c, r); break;
            default: returned = HI_VOICE_TransCodeFrames(count, states.data(), ins.data(), r); break;
            }
        } else {
            for (int i = 0; i < count; ++i) {
                switch (call) {
                case 0: r[i] = HI_VOICE_EncodeFrame(states[i], samples_in[i], outs[i], n[i]); break;
                case 1: r[i] = HI_VOICE_DecodeFrame(states[i], ins[i], samples_out[i], &c[i]); break;
                default: r[i] = HI_VOICE_TransCodeFrame(states[i], ins[i]); break;
                }
            }
        }
    }
    int32_t failed = 0;
    for (int i = 0; i < count; ++i) {
        check(known_result(results[0][i]), "unknown result");
        failed += results[1][i] != 0 ? 1 : 0;
    }
    check(results[0] == results[1], "a batch entry's result differs from its single call's");
    check(counts[0] == counts[1], "a batch entry's count differs from its single call's");
    check(returned == failed, "the batch's return is not its number of failed entries");
    check(twins.same(), "a batch wrote other bytes than single calls do");
    return 0;
}
