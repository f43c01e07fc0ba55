#include "adpcm.h"

#include <algorithm>
#include <array>

#include "frame.h"
#include "hi_voice.h"

namespace zv {
namespace {

constexpr std::array<int16_t, 89> kStepSize = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static_assert(kStepSize.size() == kAdpcmMaxStepIndex + 1);

constexpr std::array<int, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

// The running state of a block: the predictor, and the step index together
// with its step size, (size << 8) | index. The table gives that word for the
// index after a code of each magnitude, limited to 0..88, so one load per
// sample yields the next index and size and the dependency chain stays short.
constexpr auto kNextStep = [] {
    std::array<std::array<uint32_t, 8>, 89> next{};
    for (int index = 0; index < 89; ++index) {
        for (int magnitude = 0; magnitude < 8; ++magnitude) {
            const int after = std::clamp(index + kIndexAdjust[magnitude], 0, kAdpcmMaxStepIndex);
            next[index][magnitude] =
                (static_cast<uint32_t>(kStepSize[after]) << 8) | static_cast<uint32_t>(after);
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
    return (static_cast<uint32_t>(kStepSize[static_cast<unsigned>(index)]) << 8) |
           static_cast<uint32_t>(index);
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
    const unsigned magnitude =
        (unsigned{d1 != d} << 2) | (unsigned{d2 != d1} << 1) | unsigned{d3 != d2};

    c.predictor = next_predictor(c.predictor, estimate, negative);
    c.step = kNextStep[step_index(c.step)][magnitude];
    return magnitude | static_cast<unsigned>(negative & 8);
}

inline int decode_sample(unsigned code, Coder& c) {
    const int step = step_size(c.step);  // the size from before this code's adjustment
    c.step = kNextStep[step_index(c.step)][code & 7u];

    int estimate = step >> 3;
    estimate += step & mask_if(code & 4u);
    estimate += (step >> 1) & mask_if(code & 2u);
    estimate += (step >> 2) & mask_if(code & 1u);
    c.predictor = next_predictor(c.predictor, estimate, mask_if(code & 8u));
    return c.predictor;
}

inline Coder coder_from(const AdpcmState* state) {
    return {state->predictor, step_word(state->step_index)};
}

inline void coder_to(const Coder& c, AdpcmState* state) {
    state->predictor = static_cast<int16_t>(c.predictor);
    state->step_index = static_cast<int8_t>(step_index(c.step));
}

// Word 1 of a type 3 or 35 header: the low byte read as signed 8-bit, limited
// to the step table (a damaged frame must not index outside it).
inline int8_t header_step_index(const uint8_t* frame) {
    const auto raw = static_cast<int8_t>(read_payload_word(frame, 1) & 0xFF);
    return static_cast<int8_t>(std::clamp<int>(raw, 0, kAdpcmMaxStepIndex));
}

inline void write_header(uint8_t* frame, int16_t first_word, const AdpcmState* state) {
    write_payload_word(frame, 0, static_cast<uint16_t>(first_word));
    write_payload_word(frame, 1, static_cast<uint8_t>(state->step_index));
}

// Codes after the two header words of types 3 and 35.
inline constexpr std::size_t kHeaderedCodesOffset = kFramePayloadOffset + 4;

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

void adpcm_decode(const uint8_t* codes, int16_t* samples, int n, AdpcmState* state) {
    Coder c = coder_from(state);
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const unsigned byte = codes[i / 2];
        samples[i] = static_cast<int16_t>(decode_sample(byte >> 4, c));
        samples[i + 1] = static_cast<int16_t>(decode_sample(byte & 0x0Fu, c));
    }
    if (i < n) samples[i] = static_cast<int16_t>(decode_sample(codes[i / 2] >> 4u, c));
    coder_to(c, state);
}

void adpcm_swap_nibbles(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>((bytes[i] << 4) | (bytes[i] >> 4));
    }
}

void adpcm_encode_frame(AdpcmState* state, const int16_t* samples, uint8_t* frame,
                        int16_t type, int n) {
    unsigned w = 0;
    switch (type) {
    case VOICE_TYPE_ADPCM:
        write_header(frame, state->predictor, state);
        adpcm_encode(samples, frame + kHeaderedCodesOffset, n, state);
        w = static_cast<unsigned>(n / 4 + 2);
        break;
    case VOICE_TYPE_ADPCM_IMA:
        // Each frame restarts from its own first sample, carried as plain PCM.
        state->predictor = samples[0];
        write_header(frame, samples[0], state);
        adpcm_encode(samples + 1, frame + kHeaderedCodesOffset, n - 1, state);
        adpcm_swap_nibbles(frame + kHeaderedCodesOffset, (n - 1) / 2);
        w = static_cast<unsigned>((n - 1) / 4 + 2);
        break;
    default:  // VOICE_TYPE_ADPCM_RAW
        adpcm_encode(samples, frame + kFramePayloadOffset, n, state);
        w = static_cast<unsigned>(n / 4);
        break;
    }
    write_frame_header(frame, w);
}

void adpcm_decode_frame(AdpcmState* state, const uint8_t* frame, int16_t* samples,
                        int16_t type, int16_t* count) {
    const int w = static_cast<int>(frame_payload_words(frame));
    switch (type) {
    case VOICE_TYPE_ADPCM:
        state->predictor = static_cast<int16_t>(read_payload_word(frame, 0));
        state->step_index = header_step_index(frame);
        adpcm_decode(frame + kHeaderedCodesOffset, samples, 4 * (w - 2), state);
        *count = static_cast<int16_t>(4 * w - 8);
        break;
    case VOICE_TYPE_ADPCM_IMA: {
        const auto first = static_cast<int16_t>(read_payload_word(frame, 0));
        samples[0] = first;
        state->predictor = first;
        state->step_index = header_step_index(frame);
        // The caller's frame stays as it is: the nibbles are exchanged in a copy.
        uint8_t codes[kScratchFrameBytes];
        const int code_bytes = 2 * (w - 2);
        std::memcpy(codes, frame + kHeaderedCodesOffset, static_cast<std::size_t>(code_bytes));
        adpcm_swap_nibbles(codes, code_bytes);
        adpcm_decode(codes, samples + 1, 4 * (w - 2), state);
        *count = static_cast<int16_t>(4 * w - 7);
        break;
    }
    default:  // VOICE_TYPE_ADPCM_RAW
        adpcm_decode(frame + kFramePayloadOffset, samples, 4 * w, state);
        *count = static_cast<int16_t>(4 * w);
        break;
    }
}

}  // namespace zv
