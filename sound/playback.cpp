// playback.cpp - the playback device, its primary buffer and its looping
// secondary buffers with their notification interface.
#include "facade.h"
#include "wave_format.h"

namespace zv::sound::detail {
namespace {

// For calls turned away before LoopBuffer::lock, which otherwise does the clearing. Any of the
// pointers may be null.
void clear_lock_outputs(void** p1, uint32_t* len1, void** p2, uint32_t* len2) {
    if (p1 != nullptr) *p1 = nullptr;
    if (len1 != nullptr) *len1 = 0;
    if (p2 != nullptr) *p2 = nullptr;
    if (len2 != nullptr) *len2 = 0;
}

// What the primary buffer holds until SetFormat: 22050 Hz 8-bit stereo.
constexpr WaveFormat default_primary_format{WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};

}  // namespace

// The first argument is ignored. The level is only stored here; PlayBufferImpl::SetFormat checks
// it later.
int32_t SoundImpl::SetCooperativeLevel(void*, uint32_t level) {
    if (level < SNDSCL_NORMAL || level > SNDSCL_WRITEPRIMARY) return SNDERR_INVALIDPARAM;
    level_.store(level);
    return SND_OK;
}

void SoundImpl::forget_primary(PlayBufferImpl* primary) {
    std::lock_guard guard(mutex_);
    // The comparison matters when a surplus primary dies: its destructor must not erase the one
    // that is registered.
    if (primary_ == primary) primary_ = nullptr;
}

PlayBufferImpl::PlayBufferImpl(SoundImpl* device, Backend& backend, bool primary, uint32_t flags)
    : BufferObject(primary ? BufferRole::primary : BufferRole::secondary, flags, device, backend.name()),
      device_(device),
      primary_(primary) {}

// Runs before the base destructor gives up its hold on the device, so device_ is still alive here.
PlayBufferImpl::~PlayBufferImpl() {
    if (primary_) device_->forget_primary(this);
}

// A primary has neither memory nor a stream, only a format and running state. For a secondary the
// core comes first, because opening the stream sets a lead that depends on the buffer's size.
int32_t PlayBufferImpl::init(Backend& backend, const BufferDesc& desc) {
    if (primary_) return core().init(StreamDirection::playback, 0, default_primary_format);
    const int32_t hr = core().init(StreamDirection::playback, desc.dwBufferBytes, *desc.lpwfxFormat);
    if (hr != SND_OK) return hr;
    return open_stream(backend, StreamDirection::playback, *desc.lpwfxFormat, desc.dwBufferBytes);
}

// Only a secondary created with the position notification flag offers the interface. It is the
// same object under another type, so the reference taken here is on the buffer itself.
int32_t PlayBufferImpl::QueryInterface(const Guid& iid, void** out) {
    if (out == nullptr) return SNDERR_INVALIDPARAM;
    *out = nullptr;
    if (iid != IID_SoundNotify || primary_ || (flags_ & SNDBCAPS_CTRLPOSITIONNOTIFY) == 0) return SNDERR_NOINTERFACE;
    add_ref_internal();
    *out = static_cast<SoundNotify*>(this);
    return SND_OK;
}

// The checks run in a fixed order: an invalid format is reported as such even when the cooperative
// level is also too low.
int32_t PlayBufferImpl::SetFormat(const WaveFormat* format) {
    if (!primary_) return SNDERR_INVALIDCALL;
    if (format == nullptr) return SNDERR_INVALIDPARAM;
    if (!pcm_format_valid(*format)) return SNDERR_BADFORMAT;
    if (device_->level() < SNDSCL_PRIORITY) return SNDERR_PRIOLEVELNEEDED;
    core().set_format(*format);
    return SND_OK;
}

int32_t PlayBufferImpl::lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                             uint32_t flags, uint32_t first_piece_limit) {
    // Flags beyond the two known ones are refused. The core is not reached on this path, so the
    // outputs are cleared here.
    if (primary_ || (flags & ~(SNDBLOCK_FROMWRITECURSOR | SNDBLOCK_ENTIREBUFFER)) != 0) {
        clear_lock_outputs(p1, len1, p2, len2);
        return primary_ ? SNDERR_INVALIDCALL : SNDERR_INVALIDPARAM;
    }
    return core().lock(offset, bytes, (flags & SNDBLOCK_FROMWRITECURSOR) != 0, (flags & SNDBLOCK_ENTIREBUFFER) != 0,
                       first_piece_limit, p1, len1, p2, len2);
}

int32_t PlayBufferImpl::Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) {
    if (primary_) return SNDERR_INVALIDCALL;
    return core().unlock(p1, len1, p2, len2);
}

// Does not resume playing; Play has to be called again.
int32_t PlayBufferImpl::Restore() {
    core().restore();
    return SND_OK;
}

int32_t PlayBufferImpl::Play(uint32_t reserved, uint32_t priority, uint32_t flags) {
    if (reserved != 0 || priority != 0 || (flags & ~SNDBPLAY_LOOPING) != 0) return SNDERR_INVALIDPARAM;
    // A primary plays as looping whatever the flags say.
    return core().start(primary_ || (flags & SNDBPLAY_LOOPING) != 0);
}

int32_t PlayBufferImpl::Stop() {
    core().stop();
    return SND_OK;
}

int32_t PlayBufferImpl::SetCurrentPosition(uint32_t position) {
    if (primary_) return SNDERR_INVALIDCALL;
    return core().set_position(position);
}

int32_t PlayBufferImpl::GetCurrentPosition(uint32_t* play, uint32_t* write) {
    core().get_position(play, write);
    return SND_OK;
}

int32_t PlayBufferImpl::SetFrequency(uint32_t frequency) {
    if (primary_ || (flags_ & SNDBCAPS_CTRLFREQUENCY) == 0) return SNDERR_CONTROLUNAVAIL;
    // The value for the original rate is exempt from the range check; set_frequency replaces it
    // with the format's own rate.
    if (frequency != SNDBFREQUENCY_ORIGINAL && (frequency < SNDBFREQUENCY_MIN || frequency > SNDBFREQUENCY_MAX))
        return SNDERR_INVALIDPARAM;
    core().set_frequency(frequency);
    return SND_OK;
}

int32_t PlayBufferImpl::GetFrequency(uint32_t* frequency) {
    if (frequency == nullptr) return SNDERR_INVALIDPARAM;
    if (primary_ || (flags_ & SNDBCAPS_CTRLFREQUENCY) == 0) return SNDERR_CONTROLUNAVAIL;
    *frequency = core().state().frequency;
    return SND_OK;
}

int32_t PlayBufferImpl::SetVolume(int32_t volume) {
    if ((flags_ & SNDBCAPS_CTRLVOLUME) == 0) return SNDERR_CONTROLUNAVAIL;
    if (volume < SNDBVOLUME_MIN || volume > SNDBVOLUME_MAX) return SNDERR_INVALIDPARAM;
    core().set_volume(volume);
    return SND_OK;
}

int32_t PlayBufferImpl::GetVolume(int32_t* volume) {
    if (volume == nullptr) return SNDERR_INVALIDPARAM;
    if ((flags_ & SNDBCAPS_CTRLVOLUME) == 0) return SNDERR_CONTROLUNAVAIL;
    *volume = core().state().volume;
    return SND_OK;
}

int32_t PlayBufferImpl::GetStatus(uint32_t* status) {
    if (status == nullptr) return SNDERR_INVALIDPARAM;
    // One snapshot, so the bits agree with each other. Looping is reported only while running: a
    // looping buffer that was stopped shows neither bit.
    const LoopBufferState s = core().state();
    *status = (s.running ? SNDBSTATUS_PLAYING : 0u) | (s.lost ? SNDBSTATUS_BUFFERLOST : 0u) |
              (s.running && s.looping ? SNDBSTATUS_LOOPING : 0u);
    return SND_OK;
}

int32_t PlayBufferImpl::SetNotificationPositions(uint32_t count, const PositionNotify* positions) {
    return core().set_notifications(count, positions);
}

int32_t SoundImpl::CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) {
    // Cleared first, so that every failure below leaves the caller with null.
    if (out != nullptr) *out = nullptr;
    if (out == nullptr || desc == nullptr) return SNDERR_INVALIDPARAM;
    return create_buffer(*desc, out);
}

// A device has one primary at a time: later requests get another reference to it, while each
// secondary request makes a new buffer. Only a successful call writes *out.
int32_t SoundImpl::create_buffer(const BufferDesc& desc, SoundBuffer** out) {
    // Two sizes of the structure are accepted, BUFFERDESC_SIZE and the full one.
    if (desc.dwSize != BUFFERDESC_SIZE && desc.dwSize != sizeof(BufferDesc)) return SNDERR_INVALIDPARAM;
    if (desc.dwReserved != 0) return SNDERR_INVALIDPARAM;
    if ((desc.dwFlags & SNDBCAPS_PRIMARYBUFFER) != 0) {
        if (desc.dwBufferBytes != 0 || desc.lpwfxFormat != nullptr) return SNDERR_INVALIDPARAM;
        {
            std::lock_guard guard(mutex_);
            // The pointer is usable under mutex_ because a dying primary must take the same mutex
            // in forget_primary before it goes. If its count has already reached zero, try_add_ref
            // fails and a new primary is made.
            if (primary_ != nullptr && primary_->try_add_ref()) {
                *out = primary_;
                return SND_OK;
            }
        }
        PlayBufferImpl* made = nullptr;
        // Made without mutex_, so another thread may register a primary meanwhile, and the check
        // has to be repeated afterwards.
        const int32_t hr = make_buffer(desc, true, &made);
        if (hr != SND_OK) return hr;
        PlayBufferImpl* raced = nullptr;  // another thread's primary, made meanwhile
        {
            std::lock_guard guard(mutex_);
            // If threads A and B both found no primary, both make one. Say A stores its own first:
            // B then takes a reference to A's, releases its own and returns A's, so both callers
            // share one buffer. A registered primary that is already dying is simply replaced.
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
    const int32_t checked = check_buffer_shape(desc.lpwfxFormat, desc.dwBufferBytes);
    if (checked != SND_OK) return checked;
    PlayBufferImpl* buffer = nullptr;
    const int32_t hr = make_buffer(desc, false, &buffer);
    if (hr == SND_OK) *out = buffer;
    return hr;
}

int32_t SoundImpl::make_buffer(const BufferDesc& desc, bool primary, PlayBufferImpl** out) {
    return open_buffer(new_play_buffer(this, *backend_, primary, desc.dwFlags), *backend_, desc, out);
}

}  // namespace zv::sound::detail
