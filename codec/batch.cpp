// The batch calls: the whole-call checks, then every entry as its single
// call would code it. Entries that pass every check of their single call and
// share nothing with another entry are grouped by type and length into full
// groups of vector lanes; every other entry, and what is left of a group, is
// coded by the single call itself. Entries that share any byte (two naming
// one record, say) make their part of the batch run as single calls in index
// order, which is what the caller would get from a loop of single calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adpcm.h"
#include "batch_lanes.h"
#include "codec_path.h"
#include "codec_types.h"
#include "frame.h"
#include "g726.h"
#include "hi_voice.h"
#include "hi_voice_batch.h"

namespace zv {
namespace {

// Entries are taken in parts of this many, each finished before the next
// begins: the bookkeeping stays on the stack (some tens of kilobytes),
// whatever the count.
constexpr int part_entries = 128;

// ------------------------------------------------------------ sharing

// A byte range an entry touches; entry -1 marks the caller's result and
// count arrays, which every entry writes into.
struct Region {
    uintptr_t begin, end;
    int32_t entry;
    bool writes;
};

// Regions of one part: three per entry (record, input, output) and the two
// arrays.
struct Regions {
    Region list[3 * part_entries + 2];
    int size = 0;

    void add(const void* begin, std::size_t bytes, int32_t entry, bool writes) {
        if (begin == nullptr || bytes == 0) return;
        const auto b = reinterpret_cast<uintptr_t>(begin);
        list[size++] = {b, b + bytes, entry, writes};
    }
};

// The furthest-reaching regions seen so far, from two different entries.
struct Reach {
    uintptr_t end = 0, second_end = 0;
    int32_t entry = -2;

    void take(const Region& r) {
        if (r.end > end) {
            if (r.entry != entry) second_end = end;
            end = r.end;
            entry = r.entry;
        } else if (r.entry != entry && r.end > second_end) {
            second_end = r.end;
        }
    }
    // Whether a region starting at r.begin overlaps one of another entry.
    bool overlaps_other(const Region& r) const {
        return (r.begin < end && (entry != r.entry || r.entry == -1)) || r.begin < second_end;
    }
};

// Whether two different entries share a byte that one of them writes.
bool entries_share(Regions& regions) {
    Region* list = regions.list;
    std::sort(list, list + regions.size, [](const Region& a, const Region& b) { return a.begin < b.begin; });
    Reach all, written;
    for (int k = 0; k < regions.size; ++k) {
        const Region& r = list[k];
        if (r.writes ? all.overlaps_other(r) : written.overlaps_other(r)) return true;
        all.take(r);
        if (r.writes) written.take(r);
    }
    return false;
}

// Sample buffers may sit at odd addresses; the lanes take aligned ones and
// leave the others to the single calls, which copy them through aligned ones.
inline bool samples_aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(int16_t) == 0; }

// The result and count arrays are written as bytes: they may sit at any address.
inline void put_result(int32_t* results, int32_t i, int32_t value) { std::memcpy(results + i, &value, sizeof value); }

inline void put_count(int16_t* count, int value) {
    const auto narrowed = static_cast<int16_t>(value);
    std::memcpy(count, &narrowed, sizeof narrowed);
}

bool ranges_overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + b_bytes && y < x + a_bytes;
}

// ------------------------------------------------------------ grouping

// An entry ready for the lanes, keyed by type and length, with the size of
// its family's groups.
struct Candidate {
    uint32_t key;
    int32_t entry;
    int lanes;
};

inline uint32_t group_key(int16_t type, unsigned length) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(type)) << 16) | length;
}

// Calls code(first, lanes) for each full group of candidates of one key
// (first points at the group's candidates) and single(entry) for every
// candidate left over.
template <class Group, class Single>
void run_groups(Candidate* candidates, int size, Group code, Single single) {
    std::sort(candidates, candidates + size, [](const Candidate& a, const Candidate& b) {
        return a.key != b.key ? a.key < b.key : a.entry < b.entry;
    });
    int k = 0;
    while (k < size) {
        int end = k;
        while (end < size && candidates[end].key == candidates[k].key) ++end;
        const int lanes = candidates[k].lanes;
        for (; lanes > 0 && end - k >= lanes; k += lanes) code(candidates + k, lanes);
        for (; k < end; ++k) single(candidates[k].entry);
    }
}

// Codes one part: every entry by its single call where entries share
// anything or too few fill a group, else the full groups in lanes (each
// entry's result 0) and the rest one by one. `Entry` is the direction's entry
// with its facts; code_group(path, group, lanes) codes one group.
template <class Entry, class Single, class CodeGroup>
void code_part(const Entry* entries, int32_t count, Candidate* candidates, int candidate_count, int smallest_group,
               Regions& regions, int32_t* results, Single single, CodeGroup code_group) {
    if (candidate_count < smallest_group || entries_share(regions)) {
        for (int32_t i = 0; i < count; ++i) single(i);
        return;
    }
    // Entries share nothing: each may be coded in any order.
    bool grouped[part_entries] = {};
    for (int k = 0; k < candidate_count; ++k) grouped[candidates[k].entry] = true;
    for (int32_t i = 0; i < count; ++i) {
        if (!grouped[i]) single(i);
    }
    run_groups(
        candidates, candidate_count,
        [&](const Candidate* first, int group_lanes) {
            const Entry* group[batch_max_group];
            for (int j = 0; j < group_lanes; ++j) group[j] = &entries[first[j].entry];
            code_group(group, group_lanes);
            for (int j = 0; j < group_lanes; ++j) put_result(results, first[j].entry, 0);
        },
        single);
}

// ------------------------------------------------------------ records

G726State load_g726(const void* record, int code_bits) {
    G726State state;
    std::memcpy(&state, static_cast<const unsigned char*>(record) + offsetof(G726Record, st), sizeof state);
    state.code_bits = code_bits;
    g726_limit_to_coder_ranges(&state);
    return state;
}

void store_g726(void* record, const G726State& state) {
    std::memcpy(static_cast<unsigned char*>(record) + offsetof(G726Record, st), &state, sizeof state);
}

G726WordState load_g726w(const void* record) {
    G726WordState state;
    std::memcpy(&state, static_cast<const unsigned char*>(record) + offsetof(G726WordRecord, st), sizeof state);
    return state;
}

void store_g726w(void* record, const G726WordState& state) {
    std::memcpy(static_cast<unsigned char*>(record) + offsetof(G726WordRecord, st), &state, sizeof state);
}

// ------------------------------------------------------------ encode

struct EncodeEntry {
    void* record;
    const int16_t* samples;
    uint8_t* frame;
    int16_t n;
    const CodecTypeFacts* facts;  // set when the entry passes every check
};

// Payload words an accepted encode writes.
unsigned encoded_words(const CodecTypeFacts& facts, int n) {
    switch (facts.family) {
    case CodecFamily::g711: return static_cast<unsigned>(n / 2);
    case CodecFamily::g726: return static_cast<unsigned>(n * facts.code_bits / 16);
    case CodecFamily::g726w: return static_cast<unsigned>(n / 8);
    case CodecFamily::adpcm: break;
    }
    switch (facts.type) {
    case VOICE_TYPE_ADPCM: return static_cast<unsigned>(n / 4 + 2);
    case VOICE_TYPE_ADPCM_IMA: return static_cast<unsigned>((n - 1) / 4 + 2);
    default: return static_cast<unsigned>(n / 4);
    }
}

void encode_g726_group(CodecPath path, const EncodeEntry* const* group, int lanes) {
    const CodecTypeFacts& facts = *group[0]->facts;
    const int n = group[0]->n;
    const unsigned w = encoded_words(facts, n);
    G726State states[batch_max_group];
    const int16_t* samples[batch_max_group];
    // Room for the bytes of 480 codes at 5 bits; only the frame's 2w are sent.
    uint8_t payload[batch_max_group][300];
    uint8_t* payloads[batch_max_group];
    for (int j = 0; j < lanes; ++j) {
        states[j] = load_g726(group[j]->record, facts.code_bits);
        samples[j] = group[j]->samples;
        payloads[j] = payload[j];
    }
    g726_encode_lanes(path, facts.code_bits, states, samples, payloads, n & ~1);
    for (int j = 0; j < lanes; ++j) {
        store_g726(group[j]->record, states[j]);
        uint8_t* frame = group[j]->frame;
        write_frame_header(frame, w);
        std::memcpy(frame + frame_payload_offset, payload[j], 2 * std::size_t{w});
        // A payload that is not a whole number of codes stays LSB-first.
        if (facts.msb_first)
            g726_to_msb_first(frame + frame_payload_offset, facts.code_bits, static_cast<int16_t>(2 * w));
    }
}

void encode_adpcm_group(CodecPath path, const EncodeEntry* const* group, int lanes) {
    const CodecTypeFacts& facts = *group[0]->facts;
    const int n = group[0]->n;
    AdpcmState states[batch_max_group];
    AdpcmFrameCodes codes[batch_max_group];
    const int16_t* samples[batch_max_group];
    uint8_t* code_bytes[batch_max_group];
    // The frame is built here: the codes of an odd count run a byte past it.
    uint8_t scratch[batch_max_group][frame_header_bytes + 4 + (max_samples + 1) / 2];
    for (int j = 0; j < lanes; ++j) {
        states[j] = adpcm_load_record(group[j]->record);
        codes[j] = adpcm_encode_frame_start(&states[j], group[j]->samples, scratch[j], facts.type, n);
        samples[j] = group[j]->samples + codes[j].first_sample;
        code_bytes[j] = scratch[j] + codes[j].offset;
    }
    adpcm_encode_lanes(path, states, samples, code_bytes, codes[0].count);
    for (int j = 0; j < lanes; ++j) {
        adpcm_encode_frame_finish(codes[j], scratch[j]);
        adpcm_store_record(group[j]->record, states[j]);
        std::memcpy(group[j]->frame, scratch[j], frame_bytes(codes[j].words));
    }
}

void encode_g726w_group(CodecPath path, const EncodeEntry* const* group, int lanes) {
    const int n = group[0]->n;
    G726WordState states[batch_max_group];
    const int16_t* samples[batch_max_group];
    uint8_t* payloads[batch_max_group];
    for (int j = 0; j < lanes; ++j) {
        states[j] = load_g726w(group[j]->record);
        samples[j] = group[j]->samples;
        payloads[j] = group[j]->frame + frame_payload_offset;
        write_frame_header(group[j]->frame, static_cast<unsigned>(n / 8));
    }
    g726w_encode_lanes(path, states, samples, payloads, n);
    for (int j = 0; j < lanes; ++j) store_g726w(group[j]->record, states[j]);
}

int32_t encode_part(CodecPath path, int32_t count, void* const states[], const int16_t* const samples[],
                    const int16_t n[], void* const frames[], int32_t results[]) {
    EncodeEntry entries[part_entries];
    Regions regions;
    Candidate candidates[part_entries];
    int candidate_count = 0;
    int smallest_group = batch_max_group;
    for (int32_t i = 0; i < count; ++i) {
        EncodeEntry& e = entries[i];
        int16_t length;
        std::memcpy(&length, n + i, sizeof length);
        e = {states[i], samples[i], static_cast<uint8_t*>(frames[i]), length, nullptr};
        if (e.record == nullptr) continue;
        const CodecTypeFacts* facts = find_type_facts(record_type_of(e.record));
        const bool accepted =
            facts != nullptr && e.samples != nullptr && e.frame != nullptr && e.n >= 1 && e.n <= max_samples;
        regions.add(e.record, accepted ? facts->record_bytes : sizeof(int16_t), i, accepted);
        if (!accepted) continue;
        e.facts = facts;
        const std::size_t in_bytes = sizeof(int16_t) * static_cast<std::size_t>(e.n);
        const std::size_t out_bytes = frame_bytes(encoded_words(*facts, e.n));
        regions.add(e.samples, in_bytes, i, false);
        regions.add(e.frame, out_bytes, i, true);
        // An entry whose own buffers overlap keeps its single call's rules.
        const bool own_overlap = ranges_overlap(e.samples, in_bytes, e.frame, out_bytes) ||
                                 ranges_overlap(e.record, facts->record_bytes, e.samples, in_bytes) ||
                                 ranges_overlap(e.record, facts->record_bytes, e.frame, out_bytes);
        // G.726 codes pairs of samples: a single sample leaves the state as it was.
        const bool codes_any = facts->family != CodecFamily::g726 || e.n >= 2;
        const int lanes = batch_lanes(path, facts->family);
        if (lanes > 0 && !own_overlap && codes_any && samples_aligned(e.samples)) {
            candidates[candidate_count++] = {group_key(facts->type, static_cast<unsigned>(e.n)), i, lanes};
            smallest_group = std::min(smallest_group, lanes);
        }
    }
    regions.add(results, sizeof(int32_t) * static_cast<std::size_t>(count), -1, true);

    int32_t failed = 0;
    auto single = [&](int32_t i) {
        const EncodeEntry& e = entries[i];
        const int32_t result = HI_VOICE_EncodeFrame(e.record, e.samples, e.frame, e.n);
        put_result(results, i, result);
        failed += result != 0 ? 1 : 0;
    };
    code_part(entries, count, candidates, candidate_count, smallest_group, regions, results, single,
              [&](const EncodeEntry* const* group, int lanes) {
                  switch (group[0]->facts->family) {
                  case CodecFamily::g726: encode_g726_group(path, group, lanes); break;
                  case CodecFamily::g726w: encode_g726w_group(path, group, lanes); break;
                  default: encode_adpcm_group(path, group, lanes); break;
                  }
              });
    return failed;
}

// ------------------------------------------------------------ decode

struct DecodeEntry {
    void* record;
    uint8_t* frame;
    int16_t* samples;
    int16_t* count;
    const CodecTypeFacts* facts;  // set when the entry passes every check
    unsigned w;
};

void decode_g726_group(CodecPath path, const DecodeEntry* const* group, int lanes) {
    const CodecTypeFacts& facts = *group[0]->facts;
    const unsigned w = group[0]->w;
    const int count = decode_sample_count(facts.decode_length, w);
    G726State states[batch_max_group];
    const uint8_t* payloads[batch_max_group];
    int16_t* samples[batch_max_group];
    for (int j = 0; j < lanes; ++j) {
        const DecodeEntry& e = *group[j];
        put_count(e.count, count);
        uint8_t* payload = e.frame + frame_payload_offset;
        // The MSB-first forms are rewritten in the caller's own frame, which
        // keeps the LSB-first order afterwards.
        if (facts.msb_first) g726_to_lsb_first(payload, facts.code_bits, static_cast<int16_t>(2 * w));
        states[j] = load_g726(e.record, facts.code_bits);
        payloads[j] = payload;
        samples[j] = e.samples;
    }
    g726_decode_lanes(path, facts.code_bits, states, payloads, samples, count);
    for (int j = 0; j < lanes; ++j) store_g726(group[j]->record, states[j]);
}

void decode_adpcm_group(CodecPath path, const DecodeEntry* const* group, int lanes) {
    const CodecTypeFacts& facts = *group[0]->facts;
    AdpcmState states[batch_max_group];
    AdpcmFrameCodes codes[batch_max_group];
    const uint8_t* code_bytes[batch_max_group];
    int16_t* samples[batch_max_group];
    for (int j = 0; j < lanes; ++j) {
        const DecodeEntry& e = *group[j];
        states[j] = adpcm_load_record(e.record);
        int16_t count = 0;
        codes[j] = adpcm_decode_frame_start(&states[j], e.frame, e.samples, facts.type, &count);
        put_count(e.count, count);
        code_bytes[j] = e.frame + codes[j].offset;
        samples[j] = e.samples + codes[j].first_sample;
    }
    adpcm_decode_lanes(path, states, code_bytes, samples, codes[0].count, codes[0].low_nibble_first);
    for (int j = 0; j < lanes; ++j) adpcm_store_record(group[j]->record, states[j]);
}

void decode_g726w_group(CodecPath path, const DecodeEntry* const* group, int lanes) {
    const unsigned w = group[0]->w;
    G726WordState states[batch_max_group];
    const uint8_t* payloads[batch_max_group];
    int16_t* samples[batch_max_group];
    for (int j = 0; j < lanes; ++j) {
        const DecodeEntry& e = *group[j];
        put_count(e.count, static_cast<int>(8 * w));
        states[j] = load_g726w(e.record);
        payloads[j] = e.frame + frame_payload_offset;
        samples[j] = e.samples;
    }
    g726w_decode_lanes(path, states, payloads, samples, static_cast<int>(w));
    for (int j = 0; j < lanes; ++j) store_g726w(group[j]->record, states[j]);
}

int32_t decode_part(CodecPath path, int32_t count, void* const states[], void* const frames[], int16_t* const samples[],
                    int16_t counts[], int32_t results[]) {
    DecodeEntry entries[part_entries];
    Regions regions;
    Candidate candidates[part_entries];
    int candidate_count = 0;
    int smallest_group = batch_max_group;
    for (int32_t i = 0; i < count; ++i) {
        DecodeEntry& e = entries[i];
        e = {states[i], static_cast<uint8_t*>(frames[i]), samples[i], &counts[i], nullptr, 0};
        if (e.record == nullptr || e.frame == nullptr || e.samples == nullptr) continue;
        // The single call reads the frame's header and the record's type
        // before it refuses anything.
        const CodecTypeFacts* facts = find_type_facts(record_type_of(e.record));
        e.w = frame_payload_words(e.frame);
        const bool accepted = facts != nullptr && frame_type(e.frame) == frame_type_data &&
                              decode_length_accepted(facts->decode_length, e.w);
        regions.add(e.record, accepted ? facts->record_bytes : sizeof(int16_t), i, accepted);
        if (!accepted) {
            regions.add(e.frame, frame_header_bytes, i, false);
            continue;
        }
        e.facts = facts;
        const std::size_t in_bytes = frame_bytes(e.w);
        const std::size_t out_bytes =
            sizeof(int16_t) * static_cast<std::size_t>(decode_sample_count(facts->decode_length, e.w));
        // G.726's MSB-first forms rewrite the frame in place.
        regions.add(e.frame, in_bytes, i, facts->msb_first);
        regions.add(e.samples, out_bytes, i, true);
        const bool own_overlap = ranges_overlap(e.frame, in_bytes, e.samples, out_bytes) ||
                                 ranges_overlap(e.record, facts->record_bytes, e.frame, in_bytes) ||
                                 ranges_overlap(e.record, facts->record_bytes, e.samples, out_bytes);
        const int lanes = batch_lanes(path, facts->family);
        if (lanes > 0 && !own_overlap && samples_aligned(e.samples)) {
            candidates[candidate_count++] = {group_key(facts->type, e.w), i, lanes};
            smallest_group = std::min(smallest_group, lanes);
        }
    }
    regions.add(results, sizeof(int32_t) * static_cast<std::size_t>(count), -1, true);
    regions.add(counts, sizeof(int16_t) * static_cast<std::size_t>(count), -1, true);

    int32_t failed = 0;
    auto single = [&](int32_t i) {
        const DecodeEntry& e = entries[i];
        const int32_t result = HI_VOICE_DecodeFrame(e.record, e.frame, e.samples, e.count);
        put_result(results, i, result);
        failed += result != 0 ? 1 : 0;
    };
    code_part(entries, count, candidates, candidate_count, smallest_group, regions, results, single,
              [&](const DecodeEntry* const* group, int lanes) {
                  switch (group[0]->facts->family) {
                  case CodecFamily::g726: decode_g726_group(path, group, lanes); break;
                  case CodecFamily::g726w: decode_g726w_group(path, group, lanes); break;
                  default: decode_adpcm_group(path, group, lanes); break;
                  }
              });
    return failed;
}

// ------------------------------------------------------------ transcode

// A transcode of selector 99 or 100 is a decode into samples and an encode
// of them back into the frame. Entries that share nothing run as two batches,
// all decodes and then all encodes, through the grouped coders; the samples
// between them need a buffer per entry, so transcodes go in smaller parts.
constexpr int transcode_part_entries = 32;

// Bytes of a pair whose encoder record has this type: the encoder record's
// 2048 and the decoder record of its selector; 2 (the type field) when the
// type is no encoder of a selector.
std::size_t pair_bytes(int16_t encoder_type) {
    switch (encoder_type) {
    case VOICE_TYPE_G711A:
    case VOICE_TYPE_G711U: return HI_VOICE_TRANS_BYTES(HI_VOICE_STATE_BYTES_G711);
    case VOICE_TYPE_ADPCM: return HI_VOICE_TRANS_BYTES(HI_VOICE_STATE_BYTES_ADPCM);
    case VOICE_TYPE_G726_16: return HI_VOICE_TRANS_BYTES(HI_VOICE_STATE_BYTES_G726_WORD);
    default: return sizeof(int16_t);
    }
}

int32_t transcode_part(CodecPath path, int32_t count, void* const pairs[], void* const frames[], int32_t results[]) {
    Regions regions;
    bool coded[transcode_part_entries] = {};
    int coded_count = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (pairs[i] == nullptr || frames[i] == nullptr) continue;
        const int16_t type = record_type_of(pairs[i]);
        regions.add(pairs[i], pair_bytes(type), i, true);
        // The frame may grow by two words on the way (selector 99).
        const unsigned w = frame_payload_words(static_cast<const uint8_t*>(frames[i]));
        regions.add(frames[i], frame_bytes(w + 2), i, true);
        coded[i] = type == VOICE_TYPE_ADPCM || type == VOICE_TYPE_G726_16;
        coded_count += coded[i] ? 1 : 0;
    }
    regions.add(results, sizeof(int32_t) * static_cast<std::size_t>(count), -1, true);

    int32_t failed = 0;
    auto single = [&](int32_t i) {
        const int32_t result = HI_VOICE_TransCodeFrame(pairs[i], frames[i]);
        put_result(results, i, result);
        failed += result != 0 ? 1 : 0;
    };
    // Entries that share a byte run as single calls in index order: a frame
    // that two entries transcode must pass through both in turn.
    const int lanes = batch_lanes(path, CodecFamily::g726);
    if (lanes == 0 || coded_count < lanes || entries_share(regions)) {
        for (int32_t i = 0; i < count; ++i) single(i);
        return failed;
    }
    void* decoders[transcode_part_entries];
    void* encoders[transcode_part_entries];
    void* coded_frames[transcode_part_entries];
    int16_t pcm[transcode_part_entries][max_samples + 1];
    int16_t* pcm_out[transcode_part_entries];
    const int16_t* pcm_in[transcode_part_entries];
    int16_t counts[transcode_part_entries];
    int32_t ignored[transcode_part_entries];
    int32_t g = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!coded[i]) {
            single(i);
            continue;
        }
        encoders[g] = pairs[i];
        decoders[g] = static_cast<unsigned char*>(pairs[i]) + HI_VOICE_TRANS_DECODER_OFFSET;
        coded_frames[g] = frames[i];
        pcm_out[g] = pcm[g];
        pcm_in[g] = pcm[g];
        put_result(results, i, 0);
        ++g;
    }
    // A refused decode leaves its count 0, which the encode refuses in turn,
    // so a bad frame stays as it was; neither result is reported.
    decode_part(path, g, decoders, coded_frames, pcm_out, counts, ignored);
    encode_part(path, g, encoders, pcm_in, counts, coded_frames, ignored);
    return failed;
}

// ------------------------------------------------------------ the calls

// Runs a batch part by part; returns the failed entries of all parts.
template <class Part>
int32_t by_parts(int32_t count, int32_t part_size, Part part) {
    int32_t failed = 0;
    for (int32_t first = 0; first < count; first += part_size) {
        failed += part(first, std::min<int32_t>(part_size, count - first));
    }
    return failed;
}

}  // namespace
}  // namespace zv

extern "C" {

HI_VOICE_API int32_t HI_VOICE_EncodeFrames(int32_t count, void* const states[], const int16_t* const samples[],
                                           const int16_t n[], void* const frames[], int32_t results[]) {
    if (count < 0) return HI_ERR_VOICE_INVALID_DEVICE;
    if (count == 0) return 0;
    if (states == nullptr) return HI_ERR_VOICE_INVALID_DEVICE;
    if (samples == nullptr || n == nullptr) return HI_ERR_VOICE_INVALID_INBUF;
    if (frames == nullptr || results == nullptr) return HI_ERR_VOICE_INVALID_OUTBUF;
    const zv::CodecPath path = zv::codec_path();
    return zv::by_parts(count, zv::part_entries, [&](int32_t first, int32_t size) {
        return zv::encode_part(path, size, states + first, samples + first, n + first, frames + first, results + first);
    });
}

HI_VOICE_API int32_t HI_VOICE_DecodeFrames(int32_t count, void* const states[], void* const frames[],
                                           int16_t* const samples[], int16_t counts[], int32_t results[]) {
    if (count < 0) return HI_ERR_VOICE_INVALID_DEVICE;
    if (count == 0) return 0;
    if (states == nullptr) return HI_ERR_VOICE_INVALID_DEVICE;
    if (frames == nullptr) return HI_ERR_VOICE_INVALID_INBUF;
    if (samples == nullptr || counts == nullptr || results == nullptr) return HI_ERR_VOICE_INVALID_OUTBUF;
    const zv::CodecPath path = zv::codec_path();
    return zv::by_parts(count, zv::part_entries, [&](int32_t first, int32_t size) {
        return zv::decode_part(path, size, states + first, frames + first, samples + first, counts + first,
                               results + first);
    });
}

HI_VOICE_API int32_t HI_VOICE_TransCodeFrames(int32_t count, void* const trans_states[], void* const frames[],
                                              int32_t results[]) {
    if (count < 0) return HI_ERR_VOICE_TRANS_DEVICE;
    if (count == 0) return 0;
    if (trans_states == nullptr) return HI_ERR_VOICE_TRANS_DEVICE;
    if (frames == nullptr) return HI_ERR_VOICE_INVALID_INBUF;
    if (results == nullptr) return HI_ERR_VOICE_INVALID_OUTBUF;
    const zv::CodecPath path = zv::codec_path();
    return zv::by_parts(count, zv::transcode_part_entries, [&](int32_t first, int32_t size) {
        return zv::transcode_part(path, size, trans_states + first, frames + first, results + first);
    });
}

}  // extern "C"
