// HI_VOICE_EncodeFrame with arbitrary counts and states: a reset of a type
// picked by the first byte, then (if the second byte says so) arbitrary bytes
// over the codec's fields, then frames of arbitrary 16-bit counts. Each frame
// buffer is exactly as long as the frame the count must produce.
#include "fuzz_common.h"

#include <vector>

using namespace zv::fuzz;

namespace {

// Payload words an encoder writes for n samples of a type.
size_t payload_words(int16_t type, size_t n) {
    switch (type) {
    case 1:
    case 2:
    case 65:
    case 66: return n / 2;
    case 3: return n / 4 + 2;
    case 35: return (n - 1) / 4 + 2;
    case 67: return n / 4;
    case 4:
    case 36: return 2 * n / 16;
    case 5:
    case 37: return 3 * n / 16;
    case 6:
    case 38: return 4 * n / 16;
    case 7:
    case 39: return 5 * n / 16;
    case 68: return n / 8;
    default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const uint8_t pick = in.byte();
    const TypeInfo &t = type_table[pick % type_table.size()];
    const size_t misalign = (pick / type_table.size()) & 1u;
    const uint8_t flags = in.byte();

    ExactBuffer record(t.record_bytes, misalign);
    const int32_t reset = HI_VOICE_EncReset(record.data(), t.type);
    check(reset == 0 || reset == HI_ERR_VOICE_ENC_TYPE, "reset result");
    if (flags & 1u) in.bytes(record.data() + 2, record.size() - 2);  // the type field stays

    for (int i = 0; i < frames_per_input && in.left() >= 2; ++i) {
        const auto count = static_cast<int16_t>(in.word());
        const bool count_ok = count >= 1 && count <= HI_VOICE_MAX_SAMPLES;
        const size_t n = count_ok ? static_cast<size_t>(count) : 1;
        ExactBuffer sample_bytes(n * sizeof(int16_t));
        in.bytes(sample_bytes.data(), sample_bytes.size());
        const auto *samples = reinterpret_cast<const int16_t *>(sample_bytes.data());

        const bool will_encode = count_ok && reset == 0;
        ExactBuffer frame(will_encode ? 4 + 2 * payload_words(t.type, n) : HI_VOICE_MAX_FRAME_BYTES);
        std::memset(frame.data(), 0xA5, frame.size());
        const std::vector<uint8_t> record_before(record.data(), record.data() + record.size());

        const int32_t rc = HI_VOICE_EncodeFrame(record.data(), samples, frame.data(), count);
        if (!count_ok) {
            check(rc == HI_ERR_VOICE_ENC_FRAMESIZE, "count outside 1..481 not refused");
        } else if (reset != 0) {
            check(rc == HI_ERR_VOICE_ENC_TYPE, "encoded with a refused type");
        } else {
            check(rc == 0, "encode failed");
            check(frame.data()[0] == 0x00 && frame.data()[1] == 0x01 && frame.data()[3] == 0x00, "frame header");
            check(frame.data()[2] == payload_words(t.type, n), "payload length");
            continue;
        }
        for (size_t j = 0; j < frame.size(); ++j) check(frame.data()[j] == 0xA5, "refusal wrote the frame");
        check(std::memcmp(record.data(), record_before.data(), record.size()) == 0, "refusal changed the record");
    }
    return 0;
}
