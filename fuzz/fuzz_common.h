// Shared by the codec fuzz targets: the codec types with the record size each
// needs (from the library's table of type facts), exact-size heap copies (so AddressSanitizer sees any access past the
// end), and a reader that turns the input into frames.
#pragma once

#include <hi_voice.h>
#include <hi_voice_facts.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zv::fuzz {

struct TypeInfo {
    int16_t type;
    size_t record_bytes;  // what a record of this type needs, no more
    bool g726_msb_first = false;
};

#define ZV_FUZZ_TYPE(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                     description)                                                                           \
    TypeInfo{type, state_bytes, (msb_first) != 0},
// The sixteen types, then values outside the table (a refused reset records
// only the type field, so two bytes are all such a record has).
inline constexpr std::array type_table{
    HI_VOICE_TYPES(ZV_FUZZ_TYPE) TypeInfo{0, 2}, TypeInfo{8, 2}, TypeInfo{64, 2}, TypeInfo{-1, 2}, TypeInfo{0x7FFF, 2},
};
#undef ZV_FUZZ_TYPE
static_assert(type_table.size() == 21);

inline bool is_g726_msb(int16_t type) {
    for (const TypeInfo &t : type_table)
        if (t.type == type) return t.g726_msb_first;
    return false;
}

[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what) {
    if (!ok) fail(what);
}

// A heap block of exactly n bytes; offset 1 makes its start odd, to catch
// accesses that assume an aligned record.
class ExactBuffer {
public:
    ExactBuffer(size_t n, size_t misalign = 0)
        : storage_(new uint8_t[n + misalign]), data_(storage_.get() + misalign), size_(n) {
        std::memset(storage_.get(), 0, n + misalign);
    }
    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> storage_;
    uint8_t *data_;
    size_t size_;
};

inline bool known_result(int32_t rc) {
#define ZV_FUZZ_RESULT(code, name) rc == (code) ||
    return rc == 0 || HI_VOICE_RESULTS(ZV_FUZZ_RESULT) false;
#undef ZV_FUZZ_RESULT
}

// Reads the fuzzer's bytes front to back; past the end it yields zeros.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - pos_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word() {
        const uint16_t lo = byte();
        return static_cast<uint16_t>(lo | (byte() << 8));
    }
    void bytes(uint8_t *out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = byte();
    }

    // The next frame: its own length byte decides how long it is, cut down to
    // the bytes left (the length byte then tells the truth). Empty when fewer
    // than four bytes remain.
    ExactBuffer frame(size_t extra_room = 0) {
        if (left() < 4) return ExactBuffer(0);
        size_t w = data_[pos_ + 2];
        if (4 + 2 * w > left()) w = (left() - 4) / 2;
        ExactBuffer f(4 + 2 * w + extra_room);
        bytes(f.data(), 4 + 2 * w);
        f.data()[2] = static_cast<uint8_t>(w);
        return f;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

inline constexpr int frames_per_input = 8;

// Bits 8-9 of the little-endian header word.
inline unsigned frame_type_bits(const uint8_t *frame) { return frame[1] & 3u; }

}  // namespace zv::fuzz
