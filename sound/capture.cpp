// capture.cpp - the capture device and its looping capture buffers with their
// notification interface.
#include "facade.h"
#include "wave_format.h"

namespace zv::sound::detail {

// Checks the calls on a capture device and its buffers and passes them on to each buffer's core.
// CreateCaptureBuffer goes through create_buffer, which refuses a bad description before any
// object exists, then has new_capture_buffer make the object and open_buffer run init on it. Here
// the core is set up first and the stream is opened only if that worked. Locking, starting,
// positions and notifications then all go through core().
int32_t CaptureBufferImpl::init(Backend& backend, const CaptureBufferDesc& desc) {
    const int32_t hr = core().init(StreamDirection::capture, desc.dwBufferBytes, *desc.lpwfxFormat);
    if (hr != SND_OK) return hr;
    return open_stream(backend, StreamDirection::capture, *desc.lpwfxFormat, desc.dwBufferBytes);
}

// The casts matter: the two interfaces are separate bases, and a void pointer has to hold the
// address of the one asked for. Each success adds a reference that the caller must release.
int32_t CaptureBufferImpl::QueryInterface(const Guid& iid, void** out) {
    if (out == nullptr) return SNDERR_INVALIDPARAM;
    *out = nullptr;
    if (iid == IID_SoundCaptureBuffer8) {
        add_ref_internal();
        *out = static_cast<SoundCaptureBuffer*>(this);
        return SND_OK;
    }
    if (iid == IID_SoundNotify) {
        add_ref_internal();
        *out = static_cast<SoundNotify*>(this);
        return SND_OK;
    }
    return SNDERR_NOINTERFACE;
}

int32_t CaptureBufferImpl::lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                                uint32_t flags, uint32_t first_piece_limit) {
    // Unknown flags are refused before the core is asked, with the outputs cleared so that no
    // stale pointer looks like a locked piece.
    if ((flags & ~SNDCBLOCK_ENTIREBUFFER) != 0) {
        if (p1 != nullptr) *p1 = nullptr;
        if (len1 != nullptr) *len1 = 0;
        if (p2 != nullptr) *p2 = nullptr;
        if (len2 != nullptr) *len2 = 0;
        return SNDERR_INVALIDPARAM;
    }
    return core().lock(offset, bytes, false, (flags & SNDCBLOCK_ENTIREBUFFER) != 0, first_piece_limit, p1, len1, p2,
                       len2);
}

int32_t CaptureBufferImpl::Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) {
    return core().unlock(p1, len1, p2, len2);
}

int32_t CaptureBufferImpl::Start(uint32_t flags) {
    if ((flags & ~SNDCBSTART_LOOPING) != 0) return SNDERR_INVALIDPARAM;
    return core().start((flags & SNDCBSTART_LOOPING) != 0);
}

int32_t CaptureBufferImpl::Stop() {
    core().stop();
    return SND_OK;
}

int32_t CaptureBufferImpl::GetCurrentPosition(uint32_t* capture, uint32_t* read) {
    // Data up to the cursor is complete, so both report it.
    uint32_t cursor = 0;
    core().get_position(&cursor, nullptr);
    if (capture != nullptr) *capture = cursor;
    if (read != nullptr) *read = cursor;
    return SND_OK;
}

int32_t CaptureBufferImpl::GetStatus(uint32_t* status) {
    if (status == nullptr) return SNDERR_INVALIDPARAM;
    // One copy of the state serves both bits, so they agree with each other. Looping is reported
    // only while the buffer runs.
    const LoopBufferState s = core().state();
    *status = (s.running ? SNDCBSTATUS_CAPTURING : 0u) | (s.running && s.looping ? SNDCBSTATUS_LOOPING : 0u);
    return SND_OK;
}

int32_t CaptureBufferImpl::SetNotificationPositions(uint32_t count, const PositionNotify* positions) {
    return core().set_notifications(count, positions);
}

int32_t SoundCaptureImpl::CreateCaptureBuffer(const CaptureBufferDesc* desc, SoundCaptureBuffer** out) {
    // Cleared before the checks, so every failure leaves a null pointer behind.
    if (out != nullptr) *out = nullptr;
    if (out == nullptr || desc == nullptr) return SNDERR_INVALIDPARAM;
    CaptureBufferImpl* buffer = nullptr;
    const int32_t hr = create_buffer(*desc, &buffer);
    if (hr == SND_OK) *out = buffer;
    return hr;
}

int32_t SoundCaptureImpl::create_buffer(const CaptureBufferDesc& desc, CaptureBufferImpl** out) {
    if (desc.dwSize != CAPTUREBUFFERDESC_SIZE && desc.dwSize != sizeof(CaptureBufferDesc)) return SNDERR_INVALIDPARAM;
    if (desc.dwReserved != 0 || desc.dwFXCount != 0 || desc.lpDSCFXDesc != nullptr) return SNDERR_INVALIDPARAM;
    // With 4-byte blocks, a size of 1001 bytes is refused because it is not a whole number of
    // blocks.
    const int32_t checked = check_buffer_shape(desc.lpwfxFormat, desc.dwBufferBytes);
    if (checked != SND_OK) return checked;
    // A null from new_capture_buffer needs no check here: open_buffer turns it into
    // SNDERR_OUTOFMEMORY.
    return open_buffer(new_capture_buffer(this, *backend_, desc.dwFlags), *backend_, desc, out);
}

}  // namespace zv::sound::detail
