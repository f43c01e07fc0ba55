// MAUD_insertFrame into a running play engine on the manual sound
// backend. The input is a script of operations: inserts of any length from
// exact-size heap buffers, cursor moves that let the play thread consume and
// pause, restarts and status reads. Each result must be one the engine may
// give for its arguments.
#include <zuvaVud.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "module.h"
#include "test_control.h"

namespace {

namespace control = zv::sound::control;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    // Up to n bytes of the input, the rest zero.
    void take(uint8_t* out, size_t n) {
        const size_t have = pos_ < size_ ? size_ - pos_ : 0;
        const size_t copied = n < have ? n : have;
        if (copied > 0) std::memcpy(out, data_ + pos_, copied);
        std::memset(out + copied, 0, n - copied);
        pos_ += copied;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void insert(Reader& in) {
    // Lengths around every boundary the engine knows: 0, 320, 508, 512, 513 and beyond.
    const unsigned length = in.word() % 700u;
    const bool null_payload = (in.byte() & 0x1F) == 0;
    std::unique_ptr<char[]> payload(new char[length == 0 ? 1 : length]);
    in.take(reinterpret_cast<uint8_t*>(payload.get()), length);
    const int ret = MAUD_insertFrame(null_payload ? nullptr : payload.get(), length, in.byte());
    if (null_payload || length > 512)
        check(ret == -1, "a bad argument was not refused with -1");
    else
        check(ret == 0 || ret == -4, "an insert returned neither 0 nor -4");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    control::reset();
    control::set_journal(false);  // the journal would grow without bound
    control::force_backend(control::BackendChoice::manual);
    zv::module_init();
    check(MAUD_startPlay() == 0, "play did not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    for (int op = 0; op < 64 && !in.empty(); ++op) {
        switch (in.byte() % 8) {
        case 0:
        case 1:
        case 2:
        case 3: insert(in); break;
        case 4:
        case 5:
            // Let the device play on: the play thread sees notifications and
            // writes, doubles, drops or pauses.
            control::advance(control::current_play_buffer(), 64u * (in.byte() + 1u));
            break;
        case 6:
            MAUD_stopPlay();
            check(MAUD_GetPlayStatus() == 0, "status 1 after a stop");
            check(MAUD_startPlay() == 0, "play did not restart");
            break;
        default: check(MAUD_GetPlayStatus() == 1, "status 0 while playing"); break;
        }
    }
    return 0;
}
