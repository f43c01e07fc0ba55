// HI_VOICE_TransCodeFrame for every selector: the first byte picks it, the
// rest is a run of frames transcoded in order on one pair. The pair is exactly
// as large as its selector needs; each frame buffer is exactly as large as the
// library may write: the frame itself, plus two words for selector 99.
#include "fuzz_common.h"

#include <vector>

using namespace zv::fuzz;

namespace {

struct SelectorInfo {
    int16_t selector;
    size_t decoder_record_bytes;
};

constexpr std::array<SelectorInfo, 8> selector_table{{
    {VOICE_TRANS_G711A, HI_VOICE_STATE_BYTES_G711},
    {VOICE_TRANS_G711U, HI_VOICE_STATE_BYTES_G711},
    {VOICE_TRANS_ADPCM, HI_VOICE_STATE_BYTES_ADPCM},
    {VOICE_TRANS_G726_16, HI_VOICE_STATE_BYTES_G726_WORD},
    {0, 2},
    {96, 2},
    {101, 2},
    {-97, 2},
}};

bool is_header_0100(const uint8_t *f) { return f[0] == 0x00 && f[1] == 0x01 && f[3] == 0x00; }

// A frame the pair's decoder half accepts (its type 67 or 68).
bool decodable(int16_t selector, const uint8_t *f) {
    const unsigned w = f[2];
    if (frame_type_bits(f) != 1 || w == 0) return false;
    if (selector == VOICE_TRANS_ADPCM) return w <= 120;
    return w % 10 == 0 && w <= 60;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const SelectorInfo &s = selector_table[in.byte() % selector_table.size()];
    ExactBuffer pair(HI_VOICE_TRANS_BYTES(s.decoder_record_bytes));
    const int32_t reset = HI_VOICE_TransCodeReset(pair.data(), s.selector);
    check(reset == 0 || reset == HI_ERR_VOICE_TRANS_TYPE, "reset result");
    const size_t growth = s.selector == VOICE_TRANS_ADPCM ? 4 : 0;

    for (int i = 0; i < frames_per_input; ++i) {
        ExactBuffer frame = in.frame(growth);
        if (frame.size() == 0) break;
        const size_t arriving = frame.size() - growth;
        const std::vector<uint8_t> before(frame.data(), frame.data() + frame.size());

        const int32_t rc = HI_VOICE_TransCodeFrame(pair.data(), frame.data());
        const uint8_t *f = frame.data();
        const unsigned w = before[2];
        if (reset != 0) {
            check(rc == HI_ERR_VOICE_TRANS_TYPE, "transcoded on a refused pair");
            check(std::memcmp(f, before.data(), frame.size()) == 0, "refusal changed the frame");
            continue;
        }
        check(rc == 0, "transcode failed on a ready pair");
        switch (s.selector) {
        case VOICE_TRANS_G711A:
        case VOICE_TRANS_G711U:
            check(std::memcmp(f, before.data(), 4) == 0, "swap touched the header");
            for (size_t j = 4; j < arriving; j += 2)
                check(f[j] == before[j + 1] && f[j + 1] == before[j], "payload word not swapped");
            break;
        case VOICE_TRANS_ADPCM:
        case VOICE_TRANS_G726_16:
            if (!decodable(s.selector, before.data())) {
                check(std::memcmp(f, before.data(), frame.size()) == 0, "refused frame changed");
                break;
            }
            check(is_header_0100(f), "leaving header");
            if (s.selector == VOICE_TRANS_ADPCM) {
                check(f[2] == w + 2, "ADPCM frame did not gain its two header words");
                // A fresh type 3 decoder takes it whole.
                ExactBuffer out(4 + 2 * size_t{f[2]});
                std::memcpy(out.data(), f, out.size());
                ExactBuffer record(HI_VOICE_STATE_BYTES_ADPCM);
                check(HI_VOICE_DecReset(record.data(), VOICE_TYPE_ADPCM) == 0, "type 3 reset");
                int16_t samples[HI_VOICE_MAX_SAMPLES];
                int16_t count = 0;
                check(HI_VOICE_DecodeFrame(record.data(), out.data(), samples, &count) == 0, "leaving frame refused");
                check(count == static_cast<int16_t>(4 * w), "leaving frame sample count");
            } else {
                check(f[2] == w, "G.726 frame length changed");
            }
            break;
        default: fail("selector accepted outside 97..100");
        }
    }
    return 0;
}
