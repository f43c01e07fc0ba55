#include "adpcm.h"

#include <algorithm>
#include <array>

#include "codec_path.h"
#include "frame.h"
#include "hi_voice.h"

#if ZV_CODEC_X86
// The lane vectors are passed between helpers that are all inlined into
// their path's function; no such value crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>
#endif

namespace zv {
namespace {

constexpr std::array<int16_t, 89> step_sizes = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static_assert(step_sizes.size() == adpcm_max_step_index + 1);

constexpr std::array<int, 8> index_adjust = {-1, -1, -1, -1, 2, 4, 6, 8};

// The running state of a block: the predictor, and the step index together
// with its step size, (size << 8) | index. The table gives that word for the
// index after a code of each magnitude, limited to 0..88, so one load per
// sample yields the next index and size and the dependency chain stays short.
constexpr auto next_step = [] {
    std::array<std::array<uint32_t, 8>, 89> next{};
    for (int index = 0; index < 89; ++index) {
        for (int magnitude = 0; magnitude < 8; ++magnitude) {
            const int after = std::clamp(index + index_adjust[magnitude], 0, adpcm_max_step_index);
            next[index][magnitude] = (static_cast<uint32_t>(step_sizes[after]) << 8) | static_cast<uint32_t>(after);
        }
    }
    return next;
}();

struct Coder {
    int predictor;
    uint32_t step;
};

inline int step_size(uint32_t step) { return static_cast<int>(step >> 8); }
inline unsigned step_index(uint32_t step) { return step & 0xFFu; }
inline uint32_t step_word(int index) {
    return (static_cast<uint32_t>(step_sizes[static_cast<unsigned>(index)]) << 8) | static_cast<uint32_t>(index);
}

// All-ones when the condition holds. The selects below are arithmetic or
// conditional moves: the conditions follow the signal and would mispredict.
inline int mask_if(bool condition) { return -static_cast<int>(condition); }

// P - E for a negative code, P + E otherwise, limited to 16 bits. E >= 0, so
// only the sum can pass the top and only the difference the bottom.
inline int next_predictor(int predictor, int estimate, int negative_mask) {
    const int up = std::min(predictor + estimate, 32767);
    const int down = std::max(predictor - estimate, -32768);
    return up + ((down - up) & negative_mask);
}

inline unsigned encode_sample(int sample, Coder& c) {
    const auto step = static_cast<unsigned>(step_size(c.step));
    const int diff = sample - c.predictor;
    const int negative = diff >> 31;
    const auto d = static_cast<unsigned>(std::max(diff, -diff));

    // The comparisons with S, S >> 1 and S >> 2: each subtraction is kept
    // when it does not wrap, which an unsigned minimum decides without a
    // branch. What they took away, d - d3, is the estimate less S >> 3.
    const unsigned d1 = std::min(d, d - step);
    const unsigned d2 = std::min(d1, d1 - (step >> 1));
    const unsigned d3 = std::min(d2, d2 - (step >> 2));
    const auto estimate = static_cast<int>((step >> 3) + (d - d3));
    const unsigned magnitude = (unsigned{d1 != d} << 2) | (unsigned{d2 != d1} << 1) | unsigned{d3 != d2};

    c.predictor = next_predictor(c.predictor, estimate, negative);
    c.step = next_step[step_index(c.step)][magnitude];
    return magnitude | static_cast<unsigned>(negative & 8);
}

inline int decode_sample(unsigned code, Coder& c) {
    const int step = step_size(c.step);  // the size from before this code's adjustment
    c.step = next_step[step_index(c.step)][code & 7u];

    int estimate = step >> 3;
    estimate += step & mask_if(code & 4u);
    estimate += (step >> 1) & mask_if(code & 2u);
    estimate += (step >> 2) & mask_if(code & 1u);
    c.predictor = next_predictor(c.predictor, estimate, mask_if(code & 8u));
    return c.predictor;
}

inline Coder coder_from(const AdpcmState* state) { return {state->predictor, step_word(state->step_index)}; }

inline void coder_to(const Coder& c, AdpcmState* state) {
    state->predictor = static_cast<int16_t>(c.predictor);
    state->step_index = static_cast<int8_t>(step_index(c.step));
}

// Word 1 of a type 3 or 35 header: the low byte read as signed 8-bit, limited
// to the step table (a damaged frame must not index outside it).
inline int8_t header_step_index(const uint8_t* frame) {
    const auto raw = static_cast<int8_t>(read_payload_word(frame, 1) & 0xFF);
    return static_cast<int8_t>(std::clamp<int>(raw, 0, adpcm_max_step_index));
}

inline void write_header(uint8_t* frame, int16_t first_word, const AdpcmState* state) {
    write_payload_word(frame, 0, static_cast<uint16_t>(first_word));
    write_payload_word(frame, 1, static_cast<uint8_t>(state->step_index));
}

// Codes after the two header words of types 3 and 35.
inline constexpr std::size_t headered_codes_offset = frame_payload_offset + 4;

}  // namespace

void adpcm_state_reset(AdpcmState* state) {
    state->predictor = 0;
    state->step_index = 0;
}

void adpcm_encode(const int16_t* samples, uint8_t* codes, int n, AdpcmState* state) {
    Coder c = coder_from(state);
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const unsigned first = encode_sample(samples[i], c);
        const unsigned second = encode_sample(samples[i + 1], c);
        codes[i / 2] = static_cast<uint8_t>((first << 4) | second);
    }
    if (i < n) codes[i / 2] = static_cast<uint8_t>(encode_sample(samples[i], c) << 4);
    coder_to(c, state);
}

namespace {

// Code i of a nibble stream: the high nibble of each byte first, or the low.
template <bool LowFirst>
inline unsigned nibble(const uint8_t* codes, int i) {
    const unsigned byte = codes[i >> 1];
    const bool high = ((i & 1) == 0) != LowFirst;
    return high ? byte >> 4 : byte & 0x0Fu;
}

template <bool LowFirst>
void decode_serial(const uint8_t* codes, int16_t* samples, int from, int n, Coder& c) {
    for (int i = from; i < n; ++i) samples[i] = static_cast<int16_t>(decode_sample(nibble<LowFirst>(codes, i), c));
}

#if ZV_CODEC_X86
// Both chains of the decoder, the step index and the predictor, are made of
// steps x -> clamp(x + a, lo, hi), and two such steps make one of the same
// form: clamp(clamp(x + a1, lo1, hi1) + a2, lo2, hi2) = clamp(x + a1 + a2,
// clamp(lo1 + a2, lo2, hi2), clamp(hi1 + a2, lo2, hi2)). So a block of codes
// is cut into eight runs decoded side by side, one per vector lane: each
// lane composes its run into one step, the eight steps are applied in turn
// to find where each run starts, and the lanes then replay their runs. The
// index chain goes first (it needs the codes alone), then the predictor.
// Without AVX2's 32-bit minimum and maximum the lanes cost more than they
// save, so the SSE2 path decodes serially like the plain one.

using Lanes = int32_t __attribute__((vector_size(32)));
constexpr int lane_count = 8;
constexpr int max_run = 60;  // 480 codes per block

// The lane helpers run on the AVX2 path only, and carry its instruction set.
#define ZV_LANES_INLINE inline __attribute__((always_inline))

// A signed maximum and minimum: the compare-and-select form would cost a
// compare and a blend each.
ZV_TARGET_AVX2 ZV_LANES_INLINE Lanes clamp_lanes(Lanes v, int32_t lo, int32_t hi) {
    const __m256i low = _mm256_max_epi32(reinterpret_cast<__m256i>(v), _mm256_set1_epi32(lo));
    return reinterpret_cast<Lanes>(_mm256_min_epi32(low, _mm256_set1_epi32(hi)));
}

// One composed step per lane.
struct Composed {
    Lanes a, lo, hi;
};

ZV_TARGET_AVX2 ZV_LANES_INLINE void compose(Composed& f, Lanes a, int32_t lo, int32_t hi) {
    f.a += a;
    f.lo = clamp_lanes(f.lo + a, lo, hi);
    f.hi = clamp_lanes(f.hi + a, lo, hi);
}

// Applies the lanes' steps in order from `start`; fills each lane's start
// and returns where the last run ends.
ZV_TARGET_AVX2 ZV_LANES_INLINE int32_t stitch(const Composed& f, int32_t start, int32_t* starts) {
    int32_t x = start;
    for (int j = 0; j < lane_count; ++j) {
        starts[j] = x;
        const int32_t y = x + f.a[j];
        x = y < f.lo[j] ? f.lo[j] : (y > f.hi[j] ? f.hi[j] : y);
    }
    return x;
}

ZV_TARGET_AVX2 ZV_LANES_INLINE Lanes load_lanes(const int32_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

ZV_TARGET_AVX2 ZV_LANES_INLINE void store_lanes(int32_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The step sizes widened to 32 bits, for the gather.
constexpr auto step_sizes32 = [] {
    std::array<int32_t, 89> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = step_sizes[i];
    return out;
}();

ZV_TARGET_AVX2 inline Lanes gather_step_sizes(Lanes index) {
    return reinterpret_cast<Lanes>(_mm256_i32gather_epi32(step_sizes32.data(), reinterpret_cast<__m256i>(index), 4));
}

// The step index adjustment of each lane's code: -1 for magnitudes 0..3, 2m - 6 above.
ZV_TARGET_AVX2 ZV_LANES_INLINE Lanes index_adjustment(Lanes code) {
    const Lanes m = code & 7;
    return m > 3 ? 2 * m - 6 : Lanes{} - 1;
}

// The eight codes of each lane's 32-bit word into rows[0..7][lane].
template <bool LowFirst>
ZV_TARGET_AVX2 ZV_LANES_INLINE void unpack_words(Lanes words, int32_t* rows) {
    for (int k = 0; k < 8; ++k) {
        // Byte k / 2 of the word; the first code of a byte in its high nibble unless LowFirst.
        const int shift = 8 * (k / 2) + (((k & 1) == 0) != LowFirst ? 4 : 0);
        store_lanes(rows + k * lane_count, (words >> shift) & 15);
    }
}

// One 8 x 8 block of the [t][lane] rows, rows t..t+7, as each lane's eight
// samples packed to 16 bits: lanes 0-3 in out[0..3], lanes 4-7 in the high
// halves.
ZV_TARGET_AVX2 ZV_LANES_INLINE void transpose_rows(const int32_t* rows, __m256i out[4]) {
    __m256i r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + k * lane_count));
    __m256i u[8], v[8];
    for (int k = 0; k < 8; k += 2) {
        u[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        u[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        v[k] = _mm256_unpacklo_epi64(u[k], u[k + 2]);
        v[k + 1] = _mm256_unpackhi_epi64(u[k], u[k + 2]);
        v[k + 2] = _mm256_unpacklo_epi64(u[k + 1], u[k + 3]);
        v[k + 3] = _mm256_unpackhi_epi64(u[k + 1], u[k + 3]);
    }
    // v[0..3] hold lanes 0, 1, 2, 3 (low half) and 4, 5, 6, 7 (high half) of
    // the first four rows, v[4..7] of the last four.
    for (int k = 0; k < 4; ++k) {
        const __m256i low = _mm256_permute2x128_si256(v[k], v[k + 4], 0x20);   // lane k
        const __m256i high = _mm256_permute2x128_si256(v[k], v[k + 4], 0x31);  // lane k + 4
        out[k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    }
}

// The eight packed samples of lane j from transpose_rows.
ZV_TARGET_AVX2 ZV_LANES_INLINE __m128i lane_samples(const __m256i out[4], int j) {
    return j < 4 ? _mm256_castsi256_si128(out[j]) : _mm256_extracti128_si256(out[j - 4], 1);
}

// Decodes a block of codes from code `first` (even) on in eight runs, one a
// lane: lanes below `long_lanes` take run codes, the others run - 2 (run even,
// at most 60, at least 10 when some lanes are short), so a block takes any
// even number of codes from 64 to 480 and no code is left to a serial tail.
// Reads no byte outside the codes it decodes and writes no sample outside
// the ones it decodes.
template <bool LowFirst>
ZV_TARGET_AVX2 ZV_LANES_INLINE void decode_block_lanes(const uint8_t* codes, int16_t* samples, int first, int run,
                                                       int long_lanes, Coder& c) {
    // [t][lane]: code t of each lane's run; rows up to a whole group of 8.
    alignas(32) int32_t code[(max_run + 7) / 8 * 8 * lane_count];
    alignas(32) int32_t step[max_run * lane_count];  // step size before each code, then its signed estimate
    alignas(32) int32_t starts[lane_count];

    // Every lane's run is even, so each one starts on a byte.
    const int shortest = long_lanes == lane_count ? run : run - 2;
    int32_t lane_first[lane_count];  // each lane's first code, from `first`
    for (int j = 0; j < lane_count; ++j) lane_first[j] = j * run - 2 * std::max(0, j - long_lanes);
    const int last_length = long_lanes == lane_count ? run : run - 2;  // lane 7's run
    // The same in the lanes, made there: a vector load of the eight stores
    // above would wait for them to retire.
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i short_by =
        _mm256_max_epi32(_mm256_sub_epi32(lane, _mm256_set1_epi32(long_lanes)), _mm256_setzero_si256());
    const __m256i byte_offsets = _mm256_srli_epi32(
        _mm256_sub_epi32(_mm256_mullo_epi32(lane, _mm256_set1_epi32(run)), _mm256_slli_epi32(short_by, 1)), 1);
    const uint8_t* base = codes + first / 2;

    // The codes come in 32-bit words, one word per lane at a time: whole
    // groups of 8 while every lane has them, then one last group whose words
    // run past the shorter runs into the next lane's codes (rows no lane
    // uses); lane 7's part of it is read byte by byte, as its words would
    // pass the end of the block.
    const int whole = shortest & ~7;  // rows in groups that every lane fills
    for (int t = 0; t < whole; t += 8) {
        unpack_words<LowFirst>(reinterpret_cast<Lanes>(
                                   _mm256_i32gather_epi32(reinterpret_cast<const int*>(base + t / 2), byte_offsets, 1)),
                               code + t * lane_count);
    }
    if (whole < run) {
        const __m256i first_seven = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
        unpack_words<LowFirst>(
            reinterpret_cast<Lanes>(_mm256_mask_i32gather_epi32(
                _mm256_setzero_si256(), reinterpret_cast<const int*>(base + whole / 2), byte_offsets, first_seven, 1)),
            code + whole * lane_count);
        const uint8_t* bytes = base + lane_first[lane_count - 1] / 2;
        for (int t = whole; t < last_length; t += 2) {
            const unsigned byte = bytes[t / 2];
            code[t * lane_count + lane_count - 1] = static_cast<int32_t>(LowFirst ? byte & 0x0Fu : byte >> 4);
            code[(t + 1) * lane_count + lane_count - 1] = static_cast<int32_t>(LowFirst ? byte >> 4 : byte & 0x0Fu);
        }
    }
    const Lanes in_run = reinterpret_cast<Lanes>(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(long_lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));

    // The index chain. Rows from `shortest` on hold codes of the long lanes
    // only: in the short ones they take no step (a zero adjustment, and a
    // zero step size, which gives a zero estimate, leave both chains as they are).
    Composed index{Lanes{} + 0, Lanes{} + 0, Lanes{} + adpcm_max_step_index};
    int t = 0;
    for (; t < shortest; ++t)
        compose(index, index_adjustment(load_lanes(code + t * lane_count)), 0, adpcm_max_step_index);
    for (; t < run; ++t) {
        compose(index, index_adjustment(load_lanes(code + t * lane_count)) & in_run, 0, adpcm_max_step_index);
    }
    const auto end_index = static_cast<int32_t>(step_index(c.step));
    const int32_t last_index = stitch(index, end_index, starts);
    Lanes x = load_lanes(starts);
    for (t = 0; t < shortest; ++t) {
        store_lanes(step + t * lane_count, gather_step_sizes(x));
        x = clamp_lanes(x + index_adjustment(load_lanes(code + t * lane_count)), 0, adpcm_max_step_index);
    }
    for (; t < run; ++t) {
        store_lanes(step + t * lane_count, gather_step_sizes(x) & in_run);
        x = clamp_lanes(x + (index_adjustment(load_lanes(code + t * lane_count)) & in_run), 0, adpcm_max_step_index);
    }

    // The predictor chain, from the signed estimates.
    Composed predictor{Lanes{} + 0, Lanes{} - 32768, Lanes{} + 32767};
    for (t = 0; t < run; ++t) {
        const Lanes k = load_lanes(code + t * lane_count);
        const Lanes s = load_lanes(step + t * lane_count);
        Lanes e = s >> 3;
        e += s & ((k << 29) >> 31);
        e += (s >> 1) & ((k << 30) >> 31);
        e += (s >> 2) & ((k << 31) >> 31);
        const Lanes negative = (k << 28) >> 31;
        e = (e ^ negative) - negative;
        store_lanes(step + t * lane_count, e);
        compose(predictor, e, -32768, 32767);
    }
    c.predictor = stitch(predictor, c.predictor, starts);
    c.step = step_word(last_index);

    Lanes p = load_lanes(starts);
    for (t = 0; t < run; ++t) {
        p = clamp_lanes(p + load_lanes(step + t * lane_count), -32768, 32767);
        store_lanes(code + t * lane_count, p);
    }

    // Back to sample order, eight samples of a lane at a time. The last group
    // goes first: lanes 0-6 store it whole, their rows past a run landing on
    // the next lane's first samples, which the whole groups then overwrite;
    // lane 7 stores only its own.
    int16_t* out = samples + first;
    __m256i packed[4];
    if (whole < run) {
        transpose_rows(code + whole * lane_count, packed);
        for (int j = 0; j < lane_count - 1; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lane_first[j] + whole), lane_samples(packed, j));
        }
        alignas(16) int16_t last[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(last), lane_samples(packed, lane_count - 1));
        std::memcpy(out + lane_first[lane_count - 1] + whole, last,
                    static_cast<std::size_t>(last_length - whole) * sizeof(int16_t));
    }
    for (int g = 0; g < whole; g += 8) {
        transpose_rows(code + g * lane_count, packed);
        for (int j = 0; j < lane_count; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lane_first[j] + g), lane_samples(packed, j));
        }
    }
}

template <bool LowFirst>
ZV_TARGET_AVX2 ZV_LANES_INLINE void decode_lanes(const uint8_t* codes, int16_t* samples, int n, Coder& c) {
    int done = 0;
    // Short blocks cost more to stitch than they save.
    while (n - done >= 8 * lane_count) {
        const int block = std::min(n - done, lane_count * max_run) & ~1;
        const int run = (block + 15) / 16 * 2;  // the least even run that eight lanes cover it with
        const int long_lanes = (block - lane_count * (run - 2)) / 2;
        decode_block_lanes<LowFirst>(codes, samples, done, run, long_lanes, c);
        done += block;
    }
    decode_serial<LowFirst>(codes, samples, done, n, c);
}

template <bool LowFirst>
ZV_VECTOR_ENTRY ZV_TARGET_AVX2 void decode_avx2(const uint8_t* codes, int16_t* samples, int n, Coder& c) {
    decode_lanes<LowFirst>(codes, samples, n, c);
}
#endif  // ZV_CODEC_X86

template <bool LowFirst>
void decode_on(CodecPath path, const uint8_t* codes, int16_t* samples, int n, AdpcmState* state) {
    Coder c = coder_from(state);
    switch (single_stream_path(path)) {
#if ZV_CODEC_X86
    case CodecPath::avx2: decode_avx2<LowFirst>(codes, samples, n, c); break;
#endif
    default: decode_serial<LowFirst>(codes, samples, 0, n, c); break;
    }
    coder_to(c, state);
}

}  // namespace

void adpcm_decode_on(CodecPath path, const uint8_t* codes, int16_t* samples, int n, AdpcmState* state,
                     bool low_nibble_first) {
    if (low_nibble_first) {
        decode_on<true>(path, codes, samples, n, state);
    } else {
        decode_on<false>(path, codes, samples, n, state);
    }
}

void adpcm_decode(const uint8_t* codes, int16_t* samples, int n, AdpcmState* state) {
    adpcm_decode_on(codec_path(), codes, samples, n, state, false);
}

void adpcm_swap_nibbles(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>((bytes[i] << 4) | (bytes[i] >> 4));
    }
}

AdpcmFrameCodes adpcm_encode_frame_start(AdpcmState* state, const int16_t* samples, uint8_t* frame, int16_t type,
                                         int n) {
    switch (type) {
    case VOICE_TYPE_ADPCM:
        write_header(frame, state->predictor, state);
        return {0, n, headered_codes_offset, static_cast<unsigned>(n / 4 + 2), false};
    case VOICE_TYPE_ADPCM_IMA:
        // Each frame restarts from its own first sample, carried as plain PCM.
        state->predictor = samples[0];
        write_header(frame, samples[0], state);
        return {1, n - 1, headered_codes_offset, static_cast<unsigned>((n - 1) / 4 + 2), true};
    default:  // VOICE_TYPE_ADPCM_RAW
        return {0, n, frame_payload_offset, static_cast<unsigned>(n / 4), false};
    }
}

void adpcm_encode_frame_finish(const AdpcmFrameCodes& codes, uint8_t* frame) {
    if (codes.low_nibble_first) adpcm_swap_nibbles(frame + codes.offset, codes.count / 2);
    write_frame_header(frame, codes.words);
}

void adpcm_encode_frame(AdpcmState* state, const int16_t* samples, uint8_t* frame, int16_t type, int n) {
    const AdpcmFrameCodes codes = adpcm_encode_frame_start(state, samples, frame, type, n);
    adpcm_encode(samples + codes.first_sample, frame + codes.offset, codes.count, state);
    adpcm_encode_frame_finish(codes, frame);
}

AdpcmFrameCodes adpcm_decode_frame_start(AdpcmState* state, const uint8_t* frame, int16_t* samples, int16_t type,
                                         int16_t* count) {
    const int w = static_cast<int>(frame_payload_words(frame));
    switch (type) {
    case VOICE_TYPE_ADPCM:
        state->predictor = static_cast<int16_t>(read_payload_word(frame, 0));
        state->step_index = header_step_index(frame);
        *count = static_cast<int16_t>(4 * w - 8);
        return {0, 4 * (w - 2), headered_codes_offset, 0, false};
    case VOICE_TYPE_ADPCM_IMA: {
        const auto first = static_cast<int16_t>(read_payload_word(frame, 0));
        samples[0] = first;
        state->predictor = first;
        state->step_index = header_step_index(frame);
        *count = static_cast<int16_t>(4 * w - 7);
        // The codes are read low nibble first: the caller's frame stays as it is.
        return {1, 4 * (w - 2), headered_codes_offset, 0, true};
    }
    default:  // VOICE_TYPE_ADPCM_RAW
        *count = static_cast<int16_t>(4 * w);
        return {0, 4 * w, frame_payload_offset, 0, false};
    }
}

void adpcm_decode_frame(AdpcmState* state, const uint8_t* frame, int16_t* samples, int16_t type, int16_t* count) {
    const AdpcmFrameCodes codes = adpcm_decode_frame_start(state, frame, samples, type, count);
    adpcm_decode_on(codec_path(), frame + codes.offset, samples + codes.first_sample, codes.count, state,
                    codes.low_nibble_first);
}

}  // namespace zv
