// hooks.cpp - the objects the layer hands out in test builds (seams.h): each
// derives from its facade object and wraps every operation in the test hooks
// (count, rules, journal), so that the facade holds behaviour alone. A failed call never reaches the
// facade; it clears the outputs the operation promises to clear on failure.
#include <cinttypes>
#include <cstdint>

#include "facade.h"
#include "hooks.h"

namespace zv::sound::detail {
namespace {

using control::Op;

uint32_t value_or_zero(const uint32_t* p) { return p != nullptr ? *p : 0; }

void clear_lock_outputs(void** p1, uint32_t* len1, void** p2, uint32_t* len2) {
    if (p1 != nullptr) *p1 = nullptr;
    if (len1 != nullptr) *len1 = 0;
    if (p2 != nullptr) *p2 = nullptr;
    if (len2 != nullptr) *len2 = 0;
}

int32_t add_ref_hooked(RefCounted& object, Op op) {
    CallScope call(op, object.id());
    const int32_t refs = object.add_ref_internal();
    return call.done(refs, "-> refs=%d", refs);
}

// The object may be gone when release_internal returns: only its id is used after.
int32_t release_hooked(RefCounted& object, Op op) {
    CallScope call(op, object.id());
    const int32_t refs = object.release_internal();
    return call.done(refs, "-> refs=%d", refs);
}

uint32_t first_offset(uint32_t count, const PositionNotify* positions) {
    return count != 0 && positions != nullptr ? positions[0].dwOffset : 0;
}

uint32_t last_offset(uint32_t count, const PositionNotify* positions) {
    return count != 0 && positions != nullptr ? positions[count - 1].dwOffset : 0;
}

// The operations play and capture buffers share, hooked as the ops of Ops.
struct PlayBufferOps {
    static constexpr Op add_ref = Op::buffer_add_ref, release = Op::buffer_release, lock = Op::buffer_lock,
                        unlock = Op::buffer_unlock, stop = Op::buffer_stop, get_status = Op::buffer_get_status;
};
struct CaptureBufferOps {
    static constexpr Op add_ref = Op::capture_buffer_add_ref, release = Op::capture_buffer_release,
                        lock = Op::capture_buffer_lock, unlock = Op::capture_buffer_unlock,
                        stop = Op::capture_buffer_stop, get_status = Op::capture_buffer_get_status;
};

template <class Buffer, class Ops>
class HookedBuffer : public Buffer {
public:
    using Buffer::Buffer;

    int32_t AddRef() override { return add_ref_hooked(*this, Ops::add_ref); }
    int32_t Release() override { return release_hooked(*this, Ops::release); }

    int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                 uint32_t flags) override {
        CallScope call(Ops::lock, this->id());
        if (call.failing()) clear_lock_outputs(p1, len1, p2, len2);
        const int32_t hr = call.failing()
                               ? call.fail_result()
                               : this->lock(offset, bytes, p1, len1, p2, len2, flags, call.first_piece_limit());
        return call.done(hr, "offset=%u bytes=%u flags=0x%x -> len1=%u len2=%u", offset, bytes, flags,
                         value_or_zero(len1), value_or_zero(len2));
    }

    int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) override {
        CallScope call(Ops::unlock, this->id());
        const int32_t hr = call.failing() ? call.fail_result() : Buffer::Unlock(p1, len1, p2, len2);
        return call.done(hr, "len1=%u len2=%u", len1, len2);
    }

    int32_t Stop() override {
        CallScope call(Ops::stop, this->id());
        return call.done(call.failing() ? call.fail_result() : Buffer::Stop(), "%s", "");
    }

    int32_t GetStatus(uint32_t* status) override {
        CallScope call(Ops::get_status, this->id());
        const int32_t hr = call.failing() ? call.fail_result() : Buffer::GetStatus(status);
        return call.done(hr, "-> status=0x%x", hr == SND_OK ? *status : 0);
    }

    int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) override {
        CallScope call(Op::notify_set_notification_positions, this->id());
        const int32_t hr = call.failing() ? call.fail_result() : Buffer::SetNotificationPositions(count, positions);
        return call.done(hr, "count=%u first=%u last=%u", count, first_offset(count, positions),
                         last_offset(count, positions));
    }
};

class HookedSound final : public SoundImpl {
public:
    using SoundImpl::SoundImpl;

    int32_t AddRef() override { return add_ref_hooked(*this, Op::sound_add_ref); }
    int32_t Release() override { return release_hooked(*this, Op::sound_release); }

    int32_t SetCooperativeLevel(void* window, uint32_t level) override {
        CallScope call(Op::sound_set_cooperative_level, id());
        const int32_t hr = call.failing() ? call.fail_result() : SoundImpl::SetCooperativeLevel(window, level);
        return call.done(hr, "window=0x%" PRIxPTR " level=%u", reinterpret_cast<uintptr_t>(window), level);
    }

    int32_t CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) override {
        CallScope call(Op::sound_create_sound_buffer, id());
        int32_t hr;
        if (call.failing()) {
            if (out != nullptr) *out = nullptr;
            hr = call.fail_result();
        } else {
            hr = SoundImpl::CreateSoundBuffer(desc, out);
            if (hr == SND_OK) call.set_object(static_cast<PlayBufferImpl*>(*out)->id());
        }
        return call.done(hr, "flags=0x%x bytes=%u", desc != nullptr ? desc->dwFlags : 0,
                         desc != nullptr ? desc->dwBufferBytes : 0);
    }
};

class HookedPlayBuffer final : public HookedBuffer<PlayBufferImpl, PlayBufferOps> {
public:
    using HookedBuffer::HookedBuffer;

    int32_t QueryInterface(const Guid& iid, void** out) override {
        CallScope call(Op::buffer_query_interface, id());
        if (call.failing() && out != nullptr) *out = nullptr;
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::QueryInterface(iid, out);
        return call.done(hr, "iid=%s", iid == IID_SoundNotify ? "notify" : "other");
    }

    int32_t SetFormat(const WaveFormat* format) override {
        CallScope call(Op::buffer_set_format, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::SetFormat(format);
        return call.done(hr, "rate=%u channels=%u bits=%u", format != nullptr ? format->nSamplesPerSec : 0,
                         format != nullptr ? format->nChannels : 0u, format != nullptr ? format->wBitsPerSample : 0u);
    }

    int32_t Restore() override {
        CallScope call(Op::buffer_restore, id());
        return call.done(call.failing() ? call.fail_result() : PlayBufferImpl::Restore(), "%s", "");
    }

    int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) override {
        CallScope call(Op::buffer_play, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::Play(reserved, priority, flags);
        return call.done(hr, "reserved=%u priority=%u flags=0x%x", reserved, priority, flags);
    }

    int32_t SetCurrentPosition(uint32_t position) override {
        CallScope call(Op::buffer_set_current_position, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::SetCurrentPosition(position);
        return call.done(hr, "position=%u", position);
    }

    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
        CallScope call(Op::buffer_get_current_position, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        const int32_t hr = PlayBufferImpl::GetCurrentPosition(play, write);
        return call.done(hr, "-> play=%u write=%u", value_or_zero(play), value_or_zero(write));
    }

    int32_t SetFrequency(uint32_t frequency) override {
        CallScope call(Op::buffer_set_frequency, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::SetFrequency(frequency);
        return call.done(hr, "frequency=%u", frequency);
    }

    int32_t GetFrequency(uint32_t* frequency) override {
        CallScope call(Op::buffer_get_frequency, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::GetFrequency(frequency);
        return call.done(hr, "-> frequency=%u", hr == SND_OK ? *frequency : 0);
    }

    int32_t SetVolume(int32_t volume) override {
        CallScope call(Op::buffer_set_volume, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::SetVolume(volume);
        return call.done(hr, "volume=%d", volume);
    }

    int32_t GetVolume(int32_t* volume) override {
        CallScope call(Op::buffer_get_volume, id());
        const int32_t hr = call.failing() ? call.fail_result() : PlayBufferImpl::GetVolume(volume);
        return call.done(hr, "-> volume=%d", hr == SND_OK ? *volume : 0);
    }
};

class HookedCaptureBuffer final : public HookedBuffer<CaptureBufferImpl, CaptureBufferOps> {
public:
    using HookedBuffer::HookedBuffer;

    int32_t QueryInterface(const Guid& iid, void** out) override {
        CallScope call(Op::capture_buffer_query_interface, id());
        if (call.failing() && out != nullptr) *out = nullptr;
        const int32_t hr = call.failing() ? call.fail_result() : CaptureBufferImpl::QueryInterface(iid, out);
        return call.done(hr, "iid=%s",
                         iid == IID_SoundNotify           ? "notify"
                         : iid == IID_SoundCaptureBuffer8 ? "capture_buffer8"
                                                          : "other");
    }

    int32_t Start(uint32_t flags) override {
        CallScope call(Op::capture_buffer_start, id());
        const int32_t hr = call.failing() ? call.fail_result() : CaptureBufferImpl::Start(flags);
        return call.done(hr, "flags=0x%x", flags);
    }

    int32_t GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
        CallScope call(Op::capture_buffer_get_current_position, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        uint32_t cursor = 0;
        const int32_t hr = CaptureBufferImpl::GetCurrentPosition(&cursor, nullptr);
        if (capture != nullptr) *capture = cursor;
        if (read != nullptr) *read = cursor;
        return call.done(hr, "-> capture=%u read=%u", cursor, cursor);
    }
};

class HookedSoundCapture final : public SoundCaptureImpl {
public:
    using SoundCaptureImpl::SoundCaptureImpl;

    int32_t AddRef() override { return add_ref_hooked(*this, Op::capture_add_ref); }
    int32_t Release() override { return release_hooked(*this, Op::capture_release); }

    int32_t CreateCaptureBuffer(const CaptureBufferDesc* desc, SoundCaptureBuffer** out) override {
        CallScope call(Op::capture_create_capture_buffer, id());
        int32_t hr;
        if (call.failing()) {
            if (out != nullptr) *out = nullptr;
            hr = call.fail_result();
        } else {
            hr = SoundCaptureImpl::CreateCaptureBuffer(desc, out);
            if (hr == SND_OK) call.set_object(static_cast<CaptureBufferImpl*>(*out)->id());
        }
        return call.done(hr, "flags=0x%x bytes=%u", desc != nullptr ? desc->dwFlags : 0,
                         desc != nullptr ? desc->dwBufferBytes : 0);
    }
};

template <class Device, class Interface>
int32_t create_device_hooked(Op op, StreamDirection direction, Interface** out) {
    CallScope call(op, 0);
    if (call.failing()) {
        if (out != nullptr) *out = nullptr;
        return call.done(call.fail_result(), "%s", "");
    }
    Device* made = nullptr;
    const char* backend = nullptr;
    const int32_t hr = make_device(direction, out, &made, &backend);
    if (made != nullptr) call.set_object(made->id());
    if (backend == nullptr) return call.done(hr, "%s", "");
    return call.done(hr, "backend=%s", backend);
}

}  // namespace

PlayBufferImpl* new_play_buffer(SoundImpl* device, Backend& backend, bool primary, uint32_t flags) {
    return new (std::nothrow) HookedPlayBuffer(device, backend, primary, flags);
}

CaptureBufferImpl* new_capture_buffer(SoundCaptureImpl* device, Backend& backend, uint32_t flags) {
    return new (std::nothrow) HookedCaptureBuffer(device, backend, flags);
}

}  // namespace zv::sound::detail

namespace zv::sound {

// A backend with objects of its own (DirectSound) hands out its objects
// unhooked: only the creation is counted and journalled.
int32_t sound_create(Sound** out) {
    return detail::create_device_hooked<detail::HookedSound>(control::Op::sound_create, StreamDirection::playback, out);
}

int32_t sound_capture_create(SoundCapture** out) {
    return detail::create_device_hooked<detail::HookedSoundCapture>(control::Op::sound_capture_create,
                                                                    StreamDirection::capture, out);
}

}  // namespace zv::sound
