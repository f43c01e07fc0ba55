#include "playback_device.h"

#include <cstring>

#include "log_levels.h"
#include "log_lines.h"
#include "start_error.h"
#include "veskLog.h"

namespace zv {

using namespace zv::sound;

namespace {

// Addresses go into 32-bit log fields; the low half is what a reader matches.
unsigned log_address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The primary buffer is described with zero bytes and no format, as DirectSound demands; its
// format is set later through SetFormat.
BufferDesc buffer_desc(uint32_t flags, uint32_t bytes, const WaveFormat* format) {
    return BufferDesc{BUFFERDESC_SIZE, flags, bytes, 0, format, GUID_NULL};
}

}  // namespace

#if !defined(_WIN32)  // Windows: play_window_win32.cpp
// There is no window to cooperate with here, so SetCooperativeLevel gets null.
void* choose_play_window() { return nullptr; }
#endif

int dsound_create(PlaybackDevice* device) {
    void* const window = choose_play_window();

    int32_t hr = sound_create(&device->dsound);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "sound_create", hr);
        vesk_debug(log_system, log_line::dsound_create_device_fail, hr);
        return -1;
    }

    hr = device->dsound->SetCooperativeLevel(window, SNDSCL_PRIORITY);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "SetCooperativeLevel", hr);
        vesk_debug(log_system, log_line::dsound_create_cooperative_level_fail, hr);
        return -2;
    }

    const BufferDesc primary = buffer_desc(SNDBCAPS_PRIMARYBUFFER, 0, nullptr);
    hr = device->dsound->CreateSoundBuffer(&primary, &device->primary_buffer);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "CreateSoundBuffer (primary)", hr);
        vesk_debug(log_system, log_line::dsound_create_primary_fail, hr);
        return -3;
    }

    const BufferDesc secondary = buffer_desc(play_secondary_flags, play_buffer_bytes, &play_format);
    hr = device->dsound->CreateSoundBuffer(&secondary, &device->secondary_buffer);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "CreateSoundBuffer", hr);
        vesk_debug(log_system, log_line::dsound_create_secondary_fail, hr);
        return -1;
    }

    void* notify = nullptr;
    hr = device->secondary_buffer->QueryInterface(IID_SoundNotify8, &notify);
    device->notify = static_cast<SoundNotify*>(notify);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "QueryInterface (notify)", hr);
        vesk_debug(log_system, log_line::dsound_create_notify_fail, static_cast<unsigned>(hr));
        return -1;
    }

    for (uint32_t i = 0; i < play_notify_count; ++i) {
        device->notify_events[i] = platform::event_create(false, false);
        device->notify_positions[i] = {i * play_notify_step, device->notify_events[i]};
    }
    hr = device->notify->SetNotificationPositions(play_notify_count, device->notify_positions);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "SetNotificationPositions", hr);
        vesk_debug(log_system, log_line::dsound_create_positions_fail, static_cast<unsigned>(hr));
        return -1;
    }

    // Last: the primary format takes effect once everything it serves exists.
    hr = device->primary_buffer->SetFormat(&play_format);
    if (hr != SND_OK) {
        start_error_note_step(StreamDirection::playback, "SetFormat", hr);
        vesk_debug(log_system, log_line::dsound_create_format_fail, static_cast<unsigned>(hr));
        return -1;
    }
    return 0;
}

void dsound_destroy(PlaybackDevice* device) {
    // The buffer signals its events from the backend's thread while it plays:
    // let go of it before the events are closed, never after.
    if (device->notify != nullptr) {
        device->notify->Release();
        device->notify = nullptr;
    }
    if (device->secondary_buffer != nullptr) {
        device->secondary_buffer->Release();
        device->secondary_buffer = nullptr;
    }
    for (uint32_t i = 0; i < play_notify_count; ++i) {
        platform::event_close(device->notify_events[i]);
        device->notify_events[i] = nullptr;
        // The position entry holds a second copy of the event pointer, which must not outlive the
        // event.
        device->notify_positions[i] = {0, nullptr};
    }
    if (device->primary_buffer != nullptr) {
        device->primary_buffer->Stop();
        device->primary_buffer->Release();
        device->primary_buffer = nullptr;
    }
    // Released last, because both buffers were created from it.
    if (device->dsound != nullptr) {
        device->dsound->Release();
        device->dsound = nullptr;
    }
}

// Takes a running block number and exactly play_block_bytes of PCM. Returns 0 when the block was
// written, the negative lock result when the lock failed, or -1 when the locked piece was
// unusable.
int dsound_write_in_data(PlaybackDevice* device, const void* pcm, unsigned int block) {
    // The number wraps around the buffer: block play_buffer_blocks lands at offset 0 again, and
    // the next one at play_block_bytes.
    const uint32_t offset = (block % play_buffer_blocks) * play_block_bytes;
    SoundBuffer* const buffer = device->secondary_buffer;

    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    int32_t hr = buffer->Lock(offset, play_block_bytes, &p1, &len1, &p2, &len2, 0);
    // A lost buffer has to be restored before it can be locked again. There is one retry; if the
    // memory is still gone, the second Lock fails and is logged below.
    if (hr == SNDERR_BUFFERLOST) {
        buffer->Restore();
        hr = buffer->Lock(offset, play_block_bytes, &p1, &len1, &p2, &len2, 0);
    }
    if (hr < 0) {
        vesk_debug(log_system, log_line::dsound_write_lock_fail, offset, log_address(p1), static_cast<int>(len1));
        return hr;
    }

    if (p1 != nullptr && len1 == play_block_bytes) {
        std::memcpy(p1, pcm, play_block_bytes);
        buffer->Unlock(p1, len1, p2, len2);
        return 0;
    }
    // A block never wraps; a shorter piece means the layer is not what we
    // think, and a partial block would play as a click.
    buffer->Unlock(p1, len1, p2, len2);
    vesk_debug(log_system, log_line::dsound_write_lock_short, offset, log_address(p1), static_cast<int>(len1));
    return -1;
}

void dsound_clear_blocks(PlaybackDevice* device, uint32_t first, uint32_t count) {
    SoundBuffer* const buffer = device->secondary_buffer;
    if (buffer == nullptr || first >= play_buffer_blocks || count == 0 || count > play_buffer_blocks - first) return;
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    const uint32_t offset = first * play_block_bytes;
    const uint32_t bytes = count * play_block_bytes;
    const int32_t hr = buffer->Lock(offset, bytes, &p1, &len1, &p2, &len2, 0);
    if (hr < 0) {
        vesk_debug(log_system, log_line::dsound_clear_lock_fail, offset, static_cast<int>(bytes),
                   static_cast<unsigned>(hr));
        return;
    }
    if (p1 != nullptr) std::memset(p1, 0, len1);
    if (p2 != nullptr) std::memset(p2, 0, len2);
    buffer->Unlock(p1, len1, p2, len2);
}

}  // namespace zv
