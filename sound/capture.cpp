// capture.cpp - the capture device and its looping capture buffers with their
// notification interface.
#include <new>

#include "objects.h"
#if defined(_WIN32)
#include "dsound_backend.h"
#endif
#include "wave_format.h"

namespace zv::sound {
namespace {

using control::Op;
using detail::CallScope;

uint32_t value_or_zero(const uint32_t* p) { return p != nullptr ? *p : 0; }

class CaptureBufferImpl final : public SoundCaptureBuffer,
                                public SoundNotify,
                                public detail::BufferObject {
public:
    CaptureBufferImpl(RefCounted* device, Backend& backend, uint32_t flags)
        : BufferObject(control::BufferKind::capture, flags, device, backend.name()) {}

    int32_t init(Backend& backend, const CaptureBufferDesc& desc) {
        const int32_t hr = core().init(StreamDirection::capture, desc.dwBufferBytes, *desc.lpwfxFormat);
        if (hr != SND_OK) return hr;
        return open_stream(backend, StreamDirection::capture, *desc.lpwfxFormat, desc.dwBufferBytes);
    }

    int32_t AddRef() override { return journaled_add_ref(*this, Op::capture_buffer_add_ref); }
    int32_t Release() override { return journaled_release(*this, Op::capture_buffer_release); }

    int32_t QueryInterface(const Guid& iid, void** out) override {
        CallScope call(Op::capture_buffer_query_interface, id());
        const char* name = iid == IID_SoundNotify             ? "notify"
                           : iid == IID_SoundCaptureBuffer8 ? "capture_buffer8"
                                                            : "other";
        int32_t hr = SND_OK;
        if (out != nullptr) *out = nullptr;
        if (call.failing()) {
            hr = call.fail_result();
        } else if (out == nullptr) {
            hr = SNDERR_INVALIDPARAM;
        } else if (iid == IID_SoundCaptureBuffer8) {
            add_ref_internal();
            *out = static_cast<SoundCaptureBuffer*>(this);
        } else if (iid == IID_SoundNotify) {
            add_ref_internal();
            *out = static_cast<SoundNotify*>(this);
        } else {
            hr = SNDERR_NOINTERFACE;
        }
        return call.done(hr, "iid=%s", name);
    }

    int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                 uint32_t flags) override {
        CallScope call(Op::capture_buffer_lock, id());
        int32_t hr;
        if (call.failing() || (flags & ~SNDCBLOCK_ENTIREBUFFER) != 0) {
            if (p1 != nullptr) *p1 = nullptr;
            if (len1 != nullptr) *len1 = 0;
            if (p2 != nullptr) *p2 = nullptr;
            if (len2 != nullptr) *len2 = 0;
            hr = call.failing() ? call.fail_result() : SNDERR_INVALIDPARAM;
        } else {
            hr = core().lock(offset, bytes, false, (flags & SNDCBLOCK_ENTIREBUFFER) != 0,
                             call.first_piece_limit(), p1, len1, p2, len2);
        }
        return call.done(hr, "offset=%u bytes=%u flags=0x%x -> len1=%u len2=%u", offset, bytes, flags,
                         value_or_zero(len1), value_or_zero(len2));
    }

    int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) override {
        CallScope call(Op::capture_buffer_unlock, id());
        const int32_t hr = call.failing() ? call.fail_result() : core().unlock(p1, len1, p2, len2);
        return call.done(hr, "len1=%u len2=%u", len1, len2);
    }

    int32_t Start(uint32_t flags) override {
        CallScope call(Op::capture_buffer_start, id());
        int32_t hr;
        if (call.failing())
            hr = call.fail_result();
        else if ((flags & ~SNDCBSTART_LOOPING) != 0)
            hr = SNDERR_INVALIDPARAM;
        else
            hr = core().start((flags & SNDCBSTART_LOOPING) != 0);
        return call.done(hr, "flags=0x%x", flags);
    }

    int32_t Stop() override {
        CallScope call(Op::capture_buffer_stop, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        core().stop();
        return call.done(SND_OK, "%s", "");
    }

    int32_t GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
        CallScope call(Op::capture_buffer_get_current_position, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        // Data up to the cursor is complete, so both report it.
        uint32_t cursor = 0;
        core().get_position(&cursor, nullptr);
        if (capture != nullptr) *capture = cursor;
        if (read != nullptr) *read = cursor;
        return call.done(SND_OK, "-> capture=%u read=%u", cursor, cursor);
    }

    int32_t GetStatus(uint32_t* status) override {
        CallScope call(Op::capture_buffer_get_status, id());
        int32_t hr = SND_OK;
        if (call.failing()) {
            hr = call.fail_result();
        } else if (status == nullptr) {
            hr = SNDERR_INVALIDPARAM;
        } else {
            const LoopBufferState s = core().state();
            *status = (s.running ? SNDCBSTATUS_CAPTURING : 0u) |
                      (s.running && s.looping ? SNDCBSTATUS_LOOPING : 0u);
        }
        return call.done(hr, "-> status=0x%x", hr == SND_OK ? *status : 0);
    }

    int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) override {
        CallScope call(Op::notify_set_notification_positions, id());
        const int32_t hr = call.failing() ? call.fail_result() : core().set_notifications(count, positions);
        return call.done(hr, "count=%u first=%u last=%u", count,
                         count != 0 && positions != nullptr ? positions[0].dwOffset : 0,
                         count != 0 && positions != nullptr ? positions[count - 1].dwOffset : 0);
    }

private:
    ~CaptureBufferImpl() override = default;
};

class SoundCaptureImpl final : public SoundCapture, public detail::RefCounted {
public:
    explicit SoundCaptureImpl(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

    int32_t AddRef() override { return journaled_add_ref(*this, Op::capture_add_ref); }
    int32_t Release() override { return journaled_release(*this, Op::capture_release); }

    int32_t CreateCaptureBuffer(const CaptureBufferDesc* desc, SoundCaptureBuffer** out) override {
        CallScope call(Op::capture_create_capture_buffer, id());
        const uint32_t flags = desc != nullptr ? desc->dwFlags : 0;
        const uint32_t bytes = desc != nullptr ? desc->dwBufferBytes : 0;
        int32_t hr;
        if (out != nullptr) *out = nullptr;
        if (call.failing()) {
            hr = call.fail_result();
        } else if (out == nullptr || desc == nullptr) {
            hr = SNDERR_INVALIDPARAM;
        } else {
            CaptureBufferImpl* buffer = nullptr;
            hr = create_buffer(*desc, &buffer);
            if (hr == SND_OK) {
                call.set_object(buffer->id());
                *out = buffer;
            }
        }
        return call.done(hr, "flags=0x%x bytes=%u", flags, bytes);
    }

private:
    ~SoundCaptureImpl() override = default;

    int32_t create_buffer(const CaptureBufferDesc& desc, CaptureBufferImpl** out) {
        if (desc.dwSize != CAPTUREBUFFERDESC_SIZE && desc.dwSize != sizeof(CaptureBufferDesc))
            return SNDERR_INVALIDPARAM;
        if (desc.dwReserved != 0 || desc.dwFXCount != 0 || desc.lpDSCFXDesc != nullptr)
            return SNDERR_INVALIDPARAM;
        if (desc.lpwfxFormat == nullptr) return SNDERR_INVALIDPARAM;
        if (!pcm_format_valid(*desc.lpwfxFormat)) return SNDERR_BADFORMAT;
        if (desc.dwBufferBytes < SNDBSIZE_MIN || desc.dwBufferBytes > SNDBSIZE_MAX ||
            desc.dwBufferBytes % desc.lpwfxFormat->nBlockAlign != 0)
            return SNDERR_INVALIDPARAM;
        auto* buffer = new (std::nothrow) CaptureBufferImpl(this, *backend_, desc.dwFlags);
        if (buffer == nullptr) return SNDERR_OUTOFMEMORY;
        const int32_t hr = buffer->init(*backend_, desc);
        if (hr != SND_OK) {
            buffer->release_internal();
            return hr;
        }
        buffer->publish();
        *out = buffer;
        return SND_OK;
    }

    std::unique_ptr<Backend> backend_;
};

}  // namespace

int32_t sound_capture_create(SoundCapture** out) {
#if defined(_WIN32)
    if (dsound_chosen()) return dsound_capture_create(out);
#endif
    return detail::create_device<SoundCaptureImpl>(Op::sound_capture_create, StreamDirection::capture, out);
}

}  // namespace zv::sound
