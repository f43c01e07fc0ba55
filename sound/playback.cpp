// playback.cpp - the playback device, its primary buffer and its looping
// secondary buffers with their notification interface.
#include <atomic>
#include <cinttypes>
#include <mutex>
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

void clear_lock_outputs(void** p1, uint32_t* len1, void** p2, uint32_t* len2) {
    if (p1 != nullptr) *p1 = nullptr;
    if (len1 != nullptr) *len1 = 0;
    if (p2 != nullptr) *p2 = nullptr;
    if (len2 != nullptr) *len2 = 0;
}

uint32_t value_or_zero(const uint32_t* p) { return p != nullptr ? *p : 0; }

// What the primary buffer holds until SetFormat: 22050 Hz 8-bit stereo.
constexpr WaveFormat default_primary_format{WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};

class PlayBufferImpl;

class SoundImpl final : public Sound, public detail::RefCounted {
public:
    explicit SoundImpl(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

    int32_t AddRef() override { return journaled_add_ref(*this, Op::sound_add_ref); }
    int32_t Release() override { return journaled_release(*this, Op::sound_release); }

    int32_t SetCooperativeLevel(void* window, uint32_t level) override {
        CallScope call(Op::sound_set_cooperative_level, id());
        const auto w = reinterpret_cast<uintptr_t>(window);
        if (call.failing())
            return call.done(call.fail_result(), "window=0x%" PRIxPTR " level=%u", w, level);
        int32_t hr = SND_OK;
        if (level < SNDSCL_NORMAL || level > SNDSCL_WRITEPRIMARY)
            hr = SNDERR_INVALIDPARAM;
        else
            level_.store(level);
        return call.done(hr, "window=0x%" PRIxPTR " level=%u", w, level);
    }

    int32_t CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) override;

    uint32_t level() const { return level_.load(); }
    void forget_primary(PlayBufferImpl* primary) {
        std::lock_guard guard(mutex_);
        if (primary_ == primary) primary_ = nullptr;
    }

private:
    ~SoundImpl() override = default;

    int32_t create_buffer(const BufferDesc& desc, SoundBuffer** out);
    int32_t make_buffer(const BufferDesc& desc, bool primary, PlayBufferImpl** out);

    std::unique_ptr<Backend> backend_;
    std::atomic<uint32_t> level_{0};
    std::mutex mutex_;
    PlayBufferImpl* primary_ = nullptr;  // the one primary buffer, while it lives
};

class PlayBufferImpl final : public SoundBuffer, public SoundNotify, public detail::BufferObject {
public:
    PlayBufferImpl(SoundImpl* device, Backend& backend, bool primary, uint32_t flags)
        : BufferObject(primary ? control::BufferKind::primary : control::BufferKind::secondary,
                       flags, device, backend.name()),
          device_(device),
          primary_(primary) {}

    int32_t init(Backend& backend, const BufferDesc& desc) {
        if (primary_) return core().init(StreamDirection::playback, 0, default_primary_format);
        const int32_t hr = core().init(StreamDirection::playback, desc.dwBufferBytes, *desc.lpwfxFormat);
        if (hr != SND_OK) return hr;
        return open_stream(backend, StreamDirection::playback, *desc.lpwfxFormat, desc.dwBufferBytes);
    }

    int32_t AddRef() override { return journaled_add_ref(*this, Op::buffer_add_ref); }
    int32_t Release() override { return journaled_release(*this, Op::buffer_release); }

    int32_t QueryInterface(const Guid& iid, void** out) override {
        CallScope call(Op::buffer_query_interface, id());
        const char* name = iid == IID_SoundNotify ? "notify" : "other";
        if (out != nullptr) *out = nullptr;
        if (call.failing()) return call.done(call.fail_result(), "iid=%s", name);
        if (out == nullptr) return call.done(SNDERR_INVALIDPARAM, "iid=%s", name);
        if (iid == IID_SoundNotify && !primary_ && (flags_ & SNDBCAPS_CTRLPOSITIONNOTIFY) != 0) {
            add_ref_internal();
            *out = static_cast<SoundNotify*>(this);
            return call.done(SND_OK, "iid=%s", name);
        }
        return call.done(SNDERR_NOINTERFACE, "iid=%s", name);
    }

    int32_t SetFormat(const WaveFormat* format) override {
        CallScope call(Op::buffer_set_format, id());
        const uint32_t rate = format != nullptr ? format->nSamplesPerSec : 0;
        const uint32_t channels = format != nullptr ? format->nChannels : 0;
        const uint32_t bits = format != nullptr ? format->wBitsPerSample : 0;
        int32_t hr = SND_OK;
        if (call.failing())
            hr = call.fail_result();
        else if (!primary_)
            hr = SNDERR_INVALIDCALL;
        else if (format == nullptr)
            hr = SNDERR_INVALIDPARAM;
        else if (!pcm_format_valid(*format))
            hr = SNDERR_BADFORMAT;
        else if (device_->level() < SNDSCL_PRIORITY)
            hr = SNDERR_PRIOLEVELNEEDED;
        else
            core().set_format(*format);
        return call.done(hr, "rate=%u channels=%u bits=%u", rate, channels, bits);
    }

    int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                 uint32_t flags) override {
        CallScope call(Op::buffer_lock, id());
        int32_t hr;
        if (call.failing()) {
            clear_lock_outputs(p1, len1, p2, len2);
            hr = call.fail_result();
        } else if (primary_) {
            clear_lock_outputs(p1, len1, p2, len2);
            hr = SNDERR_INVALIDCALL;
        } else if ((flags & ~(SNDBLOCK_FROMWRITECURSOR | SNDBLOCK_ENTIREBUFFER)) != 0) {
            clear_lock_outputs(p1, len1, p2, len2);
            hr = SNDERR_INVALIDPARAM;
        } else {
            hr = core().lock(offset, bytes, (flags & SNDBLOCK_FROMWRITECURSOR) != 0,
                             (flags & SNDBLOCK_ENTIREBUFFER) != 0, call.first_piece_limit(), p1, len1,
                             p2, len2);
        }
        return call.done(hr, "offset=%u bytes=%u flags=0x%x -> len1=%u len2=%u", offset, bytes, flags,
                         value_or_zero(len1), value_or_zero(len2));
    }

    int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) override {
        CallScope call(Op::buffer_unlock, id());
        int32_t hr;
        if (call.failing())
            hr = call.fail_result();
        else if (primary_)
            hr = SNDERR_INVALIDCALL;
        else
            hr = core().unlock(p1, len1, p2, len2);
        return call.done(hr, "len1=%u len2=%u", len1, len2);
    }

    int32_t Restore() override {
        CallScope call(Op::buffer_restore, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        core().restore();
        return call.done(SND_OK, "%s", "");
    }

    int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) override {
        CallScope call(Op::buffer_play, id());
        int32_t hr;
        if (call.failing())
            hr = call.fail_result();
        else if (reserved != 0 || priority != 0 || (flags & ~SNDBPLAY_LOOPING) != 0)
            hr = SNDERR_INVALIDPARAM;
        else
            hr = core().start(primary_ || (flags & SNDBPLAY_LOOPING) != 0);
        return call.done(hr, "reserved=%u priority=%u flags=0x%x", reserved, priority, flags);
    }

    int32_t Stop() override {
        CallScope call(Op::buffer_stop, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        core().stop();
        return call.done(SND_OK, "%s", "");
    }

    int32_t SetCurrentPosition(uint32_t position) override {
        CallScope call(Op::buffer_set_current_position, id());
        int32_t hr;
        if (call.failing())
            hr = call.fail_result();
        else if (primary_)
            hr = SNDERR_INVALIDCALL;
        else
            hr = core().set_position(position);
        return call.done(hr, "position=%u", position);
    }

    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
        CallScope call(Op::buffer_get_current_position, id());
        if (call.failing()) return call.done(call.fail_result(), "%s", "");
        core().get_position(play, write);
        return call.done(SND_OK, "-> play=%u write=%u", value_or_zero(play), value_or_zero(write));
    }

    int32_t SetFrequency(uint32_t frequency) override {
        CallScope call(Op::buffer_set_frequency, id());
        int32_t hr = SND_OK;
        if (call.failing())
            hr = call.fail_result();
        else if (primary_ || (flags_ & SNDBCAPS_CTRLFREQUENCY) == 0)
            hr = SNDERR_CONTROLUNAVAIL;
        else if (frequency != SNDBFREQUENCY_ORIGINAL &&
                 (frequency < SNDBFREQUENCY_MIN || frequency > SNDBFREQUENCY_MAX))
            hr = SNDERR_INVALIDPARAM;
        else
            core().set_frequency(frequency);
        return call.done(hr, "frequency=%u", frequency);
    }

    int32_t GetFrequency(uint32_t* frequency) override {
        CallScope call(Op::buffer_get_frequency, id());
        int32_t hr = SND_OK;
        if (call.failing())
            hr = call.fail_result();
        else if (frequency == nullptr)
            hr = SNDERR_INVALIDPARAM;
        else if (primary_ || (flags_ & SNDBCAPS_CTRLFREQUENCY) == 0)
            hr = SNDERR_CONTROLUNAVAIL;
        else
            *frequency = core().state().frequency;
        return call.done(hr, "-> frequency=%u", hr == SND_OK ? *frequency : 0);
    }

    int32_t SetVolume(int32_t volume) override {
        CallScope call(Op::buffer_set_volume, id());
        int32_t hr = SND_OK;
        if (call.failing())
            hr = call.fail_result();
        else if ((flags_ & SNDBCAPS_CTRLVOLUME) == 0)
            hr = SNDERR_CONTROLUNAVAIL;
        else if (volume < SNDBVOLUME_MIN || volume > SNDBVOLUME_MAX)
            hr = SNDERR_INVALIDPARAM;
        else
            core().set_volume(volume);
        return call.done(hr, "volume=%d", volume);
    }

    int32_t GetVolume(int32_t* volume) override {
        CallScope call(Op::buffer_get_volume, id());
        int32_t hr = SND_OK;
        if (call.failing())
            hr = call.fail_result();
        else if (volume == nullptr)
            hr = SNDERR_INVALIDPARAM;
        else if ((flags_ & SNDBCAPS_CTRLVOLUME) == 0)
            hr = SNDERR_CONTROLUNAVAIL;
        else
            *volume = core().state().volume;
        return call.done(hr, "-> volume=%d", hr == SND_OK ? *volume : 0);
    }

    int32_t GetStatus(uint32_t* status) override {
        CallScope call(Op::buffer_get_status, id());
        int32_t hr = SND_OK;
        if (call.failing()) {
            hr = call.fail_result();
        } else if (status == nullptr) {
            hr = SNDERR_INVALIDPARAM;
        } else {
            const LoopBufferState s = core().state();
            *status = (s.running ? SNDBSTATUS_PLAYING : 0u) | (s.lost ? SNDBSTATUS_BUFFERLOST : 0u) |
                      (s.running && s.looping ? SNDBSTATUS_LOOPING : 0u);
        }
        return call.done(hr, "-> status=0x%x", hr == SND_OK ? *status : 0);
    }

    int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) override {
        CallScope call(Op::notify_set_notification_positions, id());
        int32_t hr;
        if (call.failing())
            hr = call.fail_result();
        else
            hr = core().set_notifications(count, positions);
        return call.done(hr, "count=%u first=%u last=%u", count,
                         count != 0 && positions != nullptr ? positions[0].dwOffset : 0,
                         count != 0 && positions != nullptr ? positions[count - 1].dwOffset : 0);
    }

private:
    ~PlayBufferImpl() override {
        if (primary_) device_->forget_primary(this);
    }

    SoundImpl* const device_;
    const bool primary_;
};

int32_t SoundImpl::CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) {
    CallScope call(Op::sound_create_sound_buffer, id());
    const uint32_t flags = desc != nullptr ? desc->dwFlags : 0;
    const uint32_t bytes = desc != nullptr ? desc->dwBufferBytes : 0;
    int32_t hr;
    if (out != nullptr) *out = nullptr;
    if (call.failing()) {
        hr = call.fail_result();
    } else if (out == nullptr || desc == nullptr) {
        hr = SNDERR_INVALIDPARAM;
    } else {
        hr = create_buffer(*desc, out);
        if (hr == SND_OK) call.set_object(static_cast<PlayBufferImpl*>(*out)->id());
    }
    return call.done(hr, "flags=0x%x bytes=%u", flags, bytes);
}

int32_t SoundImpl::create_buffer(const BufferDesc& desc, SoundBuffer** out) {
    if (desc.dwSize != BUFFERDESC_SIZE && desc.dwSize != sizeof(BufferDesc)) return SNDERR_INVALIDPARAM;
    if (desc.dwReserved != 0) return SNDERR_INVALIDPARAM;
    if ((desc.dwFlags & SNDBCAPS_PRIMARYBUFFER) != 0) {
        if (desc.dwBufferBytes != 0 || desc.lpwfxFormat != nullptr) return SNDERR_INVALIDPARAM;
        {
            std::lock_guard guard(mutex_);
            if (primary_ != nullptr && primary_->try_add_ref()) {
                *out = primary_;
                return SND_OK;
            }
        }
        PlayBufferImpl* made = nullptr;
        const int32_t hr = make_buffer(desc, true, &made);
        if (hr != SND_OK) return hr;
        PlayBufferImpl* raced = nullptr;  // another thread's primary, made meanwhile
        {
            std::lock_guard guard(mutex_);
            if (primary_ != nullptr && primary_->try_add_ref())
                raced = primary_;
            else
                primary_ = made;
        }
        if (raced != nullptr) {
            made->release_internal();  // outside mutex_: its destructor takes it
            *out = raced;
        } else {
            *out = made;
        }
        return SND_OK;
    }
    if (desc.lpwfxFormat == nullptr) return SNDERR_INVALIDPARAM;
    if (!pcm_format_valid(*desc.lpwfxFormat)) return SNDERR_BADFORMAT;
    if (desc.dwBufferBytes < SNDBSIZE_MIN || desc.dwBufferBytes > SNDBSIZE_MAX ||
        desc.dwBufferBytes % desc.lpwfxFormat->nBlockAlign != 0)
        return SNDERR_INVALIDPARAM;
    PlayBufferImpl* buffer = nullptr;
    const int32_t hr = make_buffer(desc, false, &buffer);
    if (hr == SND_OK) *out = buffer;
    return hr;
}

int32_t SoundImpl::make_buffer(const BufferDesc& desc, bool primary, PlayBufferImpl** out) {
    auto* buffer = new (std::nothrow) PlayBufferImpl(this, *backend_, primary, desc.dwFlags);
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

}  // namespace

int32_t sound_create(Sound** out) {
#if defined(_WIN32)
    if (dsound_chosen()) return dsound_sound_create(out);
#endif
    return detail::create_device<SoundImpl>(Op::sound_create, StreamDirection::playback, out);
}

}  // namespace zv::sound
