// facade.h - the layer's objects: what each operation does, and nothing else.
//
// The shipped library hands these out as they are; test builds hand out the
// objects hooks.cpp derives from each, which count, journal and, under test
// rules, fail or delay every call before it reaches the behaviour here. Both
// are made through the seams (seams.h).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "objects.h"
#include "seams.h"
#include "wave_format.h"

namespace zv::sound::detail {

class PlayBufferImpl;
class CaptureBufferImpl;

class SoundImpl : public Sound, public RefCounted {
public:
    explicit SoundImpl(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

    int32_t SetCooperativeLevel(void* window, uint32_t level) override;
    int32_t CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) override;

    const char* backend_name() const { return backend_->name(); }
    uint32_t level() const { return level_.load(); }
    void forget_primary(PlayBufferImpl* primary);

protected:
    ~SoundImpl() override = default;

private:
    int32_t create_buffer(const BufferDesc& desc, SoundBuffer** out);
    int32_t make_buffer(const BufferDesc& desc, bool primary, PlayBufferImpl** out);

    std::unique_ptr<Backend> backend_;
    std::atomic<uint32_t> level_{0};
    std::mutex mutex_;
    PlayBufferImpl* primary_ = nullptr;  // the one primary buffer, while it lives
};

class PlayBufferImpl : public SoundBuffer, public SoundNotify, public BufferObject {
public:
    PlayBufferImpl(SoundImpl* device, Backend& backend, bool primary, uint32_t flags);

    int32_t init(Backend& backend, const BufferDesc& desc);

    int32_t QueryInterface(const Guid& iid, void** out) override;
    int32_t SetFormat(const WaveFormat* format) override;
    int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                 uint32_t flags) override {
        return lock(offset, bytes, p1, len1, p2, len2, flags, no_piece_limit);
    }
    int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) override;
    int32_t Restore() override;
    int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) override;
    int32_t Stop() override;
    int32_t SetCurrentPosition(uint32_t position) override;
    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override;
    int32_t SetFrequency(uint32_t frequency) override;
    int32_t GetFrequency(uint32_t* frequency) override;
    int32_t SetVolume(int32_t volume) override;
    int32_t GetVolume(int32_t* volume) override;
    int32_t GetStatus(uint32_t* status) override;
    int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) override;

    // Lock with the first piece cut to at most first_piece_limit bytes.
    int32_t lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2, uint32_t flags,
                 uint32_t first_piece_limit);

protected:
    ~PlayBufferImpl() override;

private:
    SoundImpl* const device_;
    const bool primary_;
};

class CaptureBufferImpl : public SoundCaptureBuffer, public SoundNotify, public BufferObject {
public:
    CaptureBufferImpl(RefCounted* device, Backend& backend, uint32_t flags)
        : BufferObject(BufferRole::capture, flags, device, backend.name()) {}

    int32_t init(Backend& backend, const CaptureBufferDesc& desc);

    int32_t QueryInterface(const Guid& iid, void** out) override;
    int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                 uint32_t flags) override {
        return lock(offset, bytes, p1, len1, p2, len2, flags, no_piece_limit);
    }
    int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) override;
    int32_t Start(uint32_t flags) override;
    int32_t Stop() override;
    int32_t GetCurrentPosition(uint32_t* capture, uint32_t* read) override;
    int32_t GetStatus(uint32_t* status) override;
    int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) override;

    int32_t lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2, uint32_t flags,
                 uint32_t first_piece_limit);

protected:
    ~CaptureBufferImpl() override = default;
};

class SoundCaptureImpl : public SoundCapture, public RefCounted {
public:
    explicit SoundCaptureImpl(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

    int32_t CreateCaptureBuffer(const CaptureBufferDesc* desc, SoundCaptureBuffer** out) override;

    const char* backend_name() const { return backend_->name(); }

protected:
    ~SoundCaptureImpl() override = default;

private:
    int32_t create_buffer(const CaptureBufferDesc& desc, CaptureBufferImpl** out);

    std::unique_ptr<Backend> backend_;
};

// The format and size of a new play or capture buffer, checked in the order
// both creations report them.
inline int32_t check_buffer_shape(const WaveFormat* format, uint32_t bytes) {
    if (format == nullptr) return SNDERR_INVALIDPARAM;
    if (!pcm_format_valid(*format)) return SNDERR_BADFORMAT;
    if (bytes < SNDBSIZE_MIN || bytes > SNDBSIZE_MAX || bytes % format->nBlockAlign != 0) return SNDERR_INVALIDPARAM;
    return SND_OK;
}

// Opens a new buffer's stream and puts it on the list of live buffers; a
// buffer that fails to open is let go.
template <class Buffer, class Desc>
int32_t open_buffer(Buffer* buffer, Backend& backend, const Desc& desc, Buffer** out) {
    if (buffer == nullptr) return SNDERR_OUTOFMEMORY;
    const int32_t hr = buffer->init(backend, desc);
    if (hr != SND_OK) {
        buffer->release_internal();
        return hr;
    }
    buffer->publish();
    *out = buffer;
    return SND_OK;
}

// sound_create and sound_capture_create as the seams (seams.h) make them:
// picks the backend for `direction` and makes the device `Device` around it,
// or hands the creation to a backend with objects of its own (then *made
// stays null). *backend_name is the backend's name once one was made.
template <class Device, class Interface>
int32_t make_device(StreamDirection direction, Interface** out, Device** made, const char** backend_name) {
    *made = nullptr;
    *backend_name = nullptr;
    if (out != nullptr) *out = nullptr;
    if (out == nullptr) return SNDERR_INVALIDPARAM;
    std::unique_ptr<Backend> backend;
    const BackendRow* own = nullptr;
    const int32_t hr = backend_create(direction, &backend, &own);
    if (hr != SND_OK) return hr;
    if (own != nullptr) {
        *backend_name = own->name;
        if constexpr (std::is_same_v<Interface, Sound>)
            return own->create_sound(out);
        else
            return own->create_capture(out);
    }
    *backend_name = backend->name();
    auto* device = new (std::nothrow) Device(std::move(backend));
    if (device == nullptr) return SNDERR_OUTOFMEMORY;
    *made = device;
    *out = device;
    return SND_OK;
}

}  // namespace zv::sound::detail
