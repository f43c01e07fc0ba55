// product_seams.cpp - the seams of the shipped library: the facade's objects
// as they are, the product's backends, nothing forced.
#include <new>

#include "facade.h"
#include "seams.h"

namespace zv::sound {

std::vector<const BackendRow*> build_backend_rows() { return {}; }

const BackendRow* forced_backend_row() { return nullptr; }

namespace detail {
namespace {

// A facade object with the reference counting that callers see, and nothing more.
template <class Object>
class Plain final : public Object {
public:
    using Object::Object;
    int32_t AddRef() override { return this->add_ref_internal(); }
    int32_t Release() override { return this->release_internal(); }
};

template <class Device, class Interface>
int32_t create_device(StreamDirection direction, Interface** out) {
    Device* made = nullptr;
    const char* backend = nullptr;
    return make_device(direction, out, &made, &backend);
}

}  // namespace

PlayBufferImpl* new_play_buffer(SoundImpl* device, Backend& backend, bool primary, uint32_t flags) {
    return new (std::nothrow) Plain<PlayBufferImpl>(device, backend, primary, flags);
}

CaptureBufferImpl* new_capture_buffer(SoundCaptureImpl* device, Backend& backend, uint32_t flags) {
    return new (std::nothrow) Plain<CaptureBufferImpl>(device, backend, flags);
}

}  // namespace detail

int32_t sound_create(Sound** out) {
    return detail::create_device<detail::Plain<detail::SoundImpl>>(StreamDirection::playback, out);
}

int32_t sound_capture_create(SoundCapture** out) {
    return detail::create_device<detail::Plain<detail::SoundCaptureImpl>>(StreamDirection::capture, out);
}

}  // namespace zv::sound
