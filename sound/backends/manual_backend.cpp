// manual_backend.cpp - the manual backend.
#include "manual_backend.h"

#include <new>

namespace zv::sound {
namespace {

// A stream that moves nothing: the cursor moves when a test calls
// control::advance, on the test's thread.
class ManualStream final : public Stream {
public:
    uint32_t lead_bytes() const override { return 0; }
};

class ManualBackend final : public Backend {
public:
    const char* name() const override { return "manual"; }

    int32_t open_stream(const StreamParams&, StreamHost&, std::unique_ptr<Stream>* out) override {
        out->reset(new (std::nothrow) ManualStream);
        return *out ? SND_OK : SNDERR_OUTOFMEMORY;
    }
};

}  // namespace

int32_t manual_backend_create(StreamDirection, const std::string&, std::unique_ptr<Backend>* out, std::string*) {
    out->reset(new (std::nothrow) ManualBackend);
    return *out ? SND_OK : SNDERR_OUTOFMEMORY;
}

}  // namespace zv::sound
