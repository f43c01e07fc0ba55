#include "capture_device.h"

#include <algorithm>
#include <cstring>

#include "log_levels.h"
#include "log_lines.h"
#include "start_error.h"
#include "veskLog.h"

namespace zv {
namespace {

// 8000 Hz, 16-bit, mono. cbSize is 18 as it always was; PCM ignores it.
constexpr sound::WaveFormat capture_format{
    sound::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 18,
};

}  // namespace

int dscapture_create(CaptureDevice* device) {
    int32_t hr = sound::sound_capture_create(&device->dscapture);
    if (hr != sound::SND_OK) {
        sound::start_error_note_step(sound::StreamDirection::capture, "sound_capture_create", hr);
        vesk_debug(log_system, log_line::dscapture_create_device_fail, static_cast<int>(hr));
        return -1;
    }

    const sound::CaptureBufferDesc desc{
        sound::CAPTUREBUFFERDESC_SIZE, 0, capture_buffer_bytes, 0, &capture_format, 0, nullptr,
    };
    sound::SoundCaptureBuffer* first = nullptr;
    hr = device->dscapture->CreateCaptureBuffer(&desc, &first);
    if (hr != sound::SND_OK) {
        sound::start_error_note_step(sound::StreamDirection::capture, "CreateCaptureBuffer", hr);
        vesk_debug(log_system, log_line::dscapture_create_buffer_fail, static_cast<int>(hr));
        return -1;
    }

    // From here the buffer is held through its second interface alone. The
    // first reference goes whatever the query gives: the record could not
    // release it later.
    void* second = nullptr;
    hr = first->QueryInterface(sound::IID_SoundCaptureBuffer8, &second);
    device->capture_buffer = static_cast<sound::SoundCaptureBuffer*>(second);
    first->Release();
    if (hr != sound::SND_OK) {
        sound::start_error_note_step(sound::StreamDirection::capture, "QueryInterface (capture buffer 8)", hr);
        vesk_debug(log_system, log_line::dscapture_create_buffer8_fail, static_cast<unsigned>(hr));
        return -1;
    }

    void* notify = nullptr;
    hr = device->capture_buffer->QueryInterface(sound::IID_SoundNotify, &notify);
    device->notify = static_cast<sound::SoundNotify*>(notify);
    if (hr != sound::SND_OK) {
        sound::start_error_note_step(sound::StreamDirection::capture, "QueryInterface (notify)", hr);
        vesk_debug(log_system, log_line::dscapture_create_notify_fail, static_cast<unsigned>(hr));
        return -1;
    }

    for (uint32_t i = 0; i < capture_notify_count; ++i) {
        device->notify_events[i] = platform::event_create(false, false);
        device->notify_positions[i] = {i * capture_block_bytes, device->notify_events[i]};
    }

    hr = device->notify->SetNotificationPositions(capture_notify_count, device->notify_positions);
    if (hr != sound::SND_OK) {
        sound::start_error_note_step(sound::StreamDirection::capture, "SetNotificationPositions", hr);
        vesk_debug(log_system, log_line::dscapture_create_positions_fail, static_cast<unsigned>(hr));
        return -1;
    }
    return 0;
}

void dscapture_destroy(CaptureDevice* device) {
    // The buffer goes before its events: a buffer whose Stop failed still
    // signals them, and it signals nothing once released.
    if (device->notify != nullptr) {
        device->notify->Release();
        device->notify = nullptr;
    }
    if (device->capture_buffer != nullptr) {
        device->capture_buffer->Release();
        device->capture_buffer = nullptr;
    }
    if (device->dscapture != nullptr) {
        device->dscapture->Release();
        device->dscapture = nullptr;
    }
    for (uint32_t i = 0; i < capture_notify_count; ++i) {
        platform::event_close(device->notify_events[i]);
        device->notify_positions[i] = {0, nullptr};
        device->notify_events[i] = nullptr;
    }
}

BlockRead read_block(CaptureDevice* device, void* pcm, uint32_t block) {
    // The notification at the end of the block; a signal is consumed here.
    platform::Event* end_of_block = device->notify_events[(block + 1) % capture_notify_count];
    if (platform::wait_event(end_of_block, 0) != platform::WaitResult::signalled) return BlockRead::not_ready;

    if (device->dscapture == nullptr) {
        vesk_debug(log_system, log_line::get_pcm_no_device);
        return BlockRead::failed;
    }

    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    const int32_t hr =
        device->capture_buffer->Lock(block * capture_block_bytes, capture_block_bytes, &p1, &len1, &p2, &len2, 0);
    if (hr != sound::SND_OK) {
        vesk_debug(log_system, log_line::get_pcm_lock_fail, static_cast<unsigned>(hr));
        return BlockRead::failed;
    }
    // The destination holds one block, whatever length the piece claims.
    if (p1 != nullptr) std::memcpy(pcm, p1, std::min(len1, capture_block_bytes));
    device->capture_buffer->Unlock(p1, len1, p2, len2);
    return BlockRead::copied;
}

int get_pcm_from_device(CaptureDevice* device, void* pcm, uint32_t block) {
    return read_block(device, pcm, block) == BlockRead::copied ? 0 : -1;
}

}  // namespace zv
