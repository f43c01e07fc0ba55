// HI_VOICE_DecodeFrame over every codec type: the first byte picks the type
// (and whether the record's codec fields are then overwritten from the input),
// the rest is a run of frames decoded in order on one record. Frames, record
// and sample buffer are heap blocks of exactly the size the call may use.
#include "fuzz_common.h"

#include <vector>

using namespace zv::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t pick = in.byte();
    const TypeInfo &t = type_table[pick % type_table.size()];
    const size_t misalign = (pick / type_table.size()) & 1u;

    ExactBuffer record(t.record_bytes, misalign);
    const int32_t reset = HI_VOICE_DecReset(record.data(), t.type);
    check(reset == 0 || reset == HI_ERR_VOICE_DEC_TYPE, "reset result");
    // Every other input also damages the codec fields of the record: a decode
    // must stay within its frame and sample buffer whatever the record holds.
    if ((pick / (2 * type_table.size())) & 1u) in.bytes(record.data() + 2, record.size() - 2);

    constexpr int16_t sentinel = 0x5A5A;
    for (int i = 0; i < frames_per_input; ++i) {
        ExactBuffer frame = in.frame();
        if (frame.size() == 0) break;
        const std::vector<uint8_t> frame_before(frame.data(), frame.data() + frame.size());
        const std::vector<uint8_t> record_before(record.data(), record.data() + record.size());
        ExactBuffer samples_bytes(HI_VOICE_MAX_SAMPLES * sizeof(int16_t));
        auto *samples = reinterpret_cast<int16_t *>(samples_bytes.data());
        for (int k = 0; k < HI_VOICE_MAX_SAMPLES; ++k) samples[k] = sentinel;
        int16_t count = 12345;

        const int32_t rc = HI_VOICE_DecodeFrame(record.data(), frame.data(), samples, &count);
        check(known_result(rc), "unknown result code");

        const unsigned w = frame.data()[2];
        if (frame_type_bits(frame.data()) != 1)
            check(rc == HI_ERR_VOICE_DEC_FRAMETYPE, "frame type not refused");
        else if (w == 0)
            check(rc == HI_ERR_VOICE_DEC_FRAMESIZE, "empty frame not refused");
        if (reset != 0) check(rc != 0, "decoded with a refused type");

        int written_end = 0;
        if (rc == 0) {
            check(count >= 0 && count <= HI_VOICE_MAX_SAMPLES, "count out of range");
            written_end = count;
        } else {
            check(count == 0, "refusal left a count");
            check(std::memcmp(record.data(), record_before.data(), record.size()) == 0, "refusal changed the record");
        }
        for (int k = written_end; k < HI_VOICE_MAX_SAMPLES; ++k)
            check(samples[k] == sentinel, "sample written beyond the count");
        // Only the MSB-first G.726 forms rewrite their frame, and only when decoded.
        if (rc != 0 || !is_g726_msb(t.type))
            check(std::memcmp(frame.data(), frame_before.data(), frame.size()) == 0, "frame changed");
    }
    return 0;
}
