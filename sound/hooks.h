// hooks.h - the test hooks every call of the layer passes through.
#pragma once

#include <cstdint>

#include "test_control.h"

namespace zv::sound::detail {

// One per operation call: counts it, applies the test rules (a block happens
// in the constructor, holding no lock of the layer) and journals the result.
class CallScope {
public:
    CallScope(control::Op op, uint32_t object);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    bool failing() const { return failing_; }
    int32_t fail_result() const { return fail_result_; }
    uint32_t first_piece_limit() const { return first_piece_limit_; }
    void set_object(uint32_t object) { object_ = object; }

    // Journals the call (while the journal is on) and returns result.
    int32_t done(int32_t result, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    control::Op op_;
    uint32_t object_;
    bool failing_ = false;
    int32_t fail_result_ = 0;
    uint32_t first_piece_limit_ = 0xFFFFFFFFu;
};

}  // namespace zv::sound::detail
