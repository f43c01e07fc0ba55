#include "capture_engine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "capture_device.h"
#include "codec_glue.h"
#include "counters.h"
#include "detached_threads.h"
#include "extension.h"
#include "log_levels.h"
#include "module.h"
#include "veskLog.h"

namespace zv {
namespace {

// What one capture start hands its thread. The stop and the thread each own
// it once; whoever lets go last releases the device and the quit event, so a
// stop that cannot wait for its thread leaves both to the thread, and the
// thread never reads module fields that a later start refills.
struct CaptureRun {
    std::atomic<int> owners{2};
    CaptureDevice device{};  // the record the start filled, copied
    platform::Event* quit_event = nullptr;
    uint32_t user = 0;
};

// The run of the capture that is running, under capture_lock.
CaptureRun* running_capture = nullptr;

void release_run(CaptureRun* run)
{
    if (run->owners.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    dscapture_destroy(&run->device);
    platform::event_close(run->quit_event);
    delete run;
}

void raise_to(std::atomic<uint64_t>& maximum, uint64_t value)
{
    uint64_t seen = maximum.load(std::memory_order_relaxed);
    while (value > seen && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void put_le16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void fill_header(CapturePacket& packet, uint16_t sequence)
{
    packet.start = capture_packet_start;
    packet.channel = 0;
    put_le16(packet.length, capture_packet_length);
    packet.flags[0] = capture_packet_flag;
    packet.flags[1] = capture_packet_flag;
    put_le16(packet.sequence, sequence);
    std::memset(packet.reserved, 0, sizeof packet.reserved);
}

// Hands the packet to the host's callback, if one is set, under callback_lock.
void deliver(uint32_t user, CapturePacket& packet)
{
    // The lock that was entered is the one left, whatever the callback does
    // to the module.
    platform::Lock* const lock = module_state.capture.callback_lock;
    platform::lock_enter(lock);
    if (const AudioCaptureCB callback = module_state.capture.capture_callback) {
        const auto begin = std::chrono::steady_clock::now();
        callback(user, reinterpret_cast<char*>(&packet), sizeof packet);
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin);
        const auto ns = static_cast<uint64_t>(took.count());
        count(engine_counters.capture_packets_sent);
        count(engine_counters.capture_callback_ns, ns);
        raise_to(engine_counters.capture_callback_max_ns, ns);
    }
    platform::lock_leave(lock);
}

// Waits for the next block to be filled; a stop cuts the wait short.
void idle(platform::Event* quit_event)
{
    if (platform::wait_event(quit_event, capture_idle_ms) == platform::WaitResult::failed)
        platform::sleep_ms(capture_idle_ms);
}

uint32_t ThreadAudioCapture(void* argument)
{
    CaptureRun* const run = static_cast<CaptureRun*>(argument);
    vesk_debug(log_lifecycle, "ThreadAudioCapture start. \r\n");

    // Block 0 comes first, read once notification 1 has marked its end; each
    // block is read once per round, after the notification that ends it.
    uint32_t next_block = 0;
    uint16_t sequence = 0;
    int16_t pcm[capture_frame_samples];
    CapturePacketBuffer buffer;
    uint8_t* const frame = reinterpret_cast<uint8_t*>(&buffer) + offsetof(CapturePacket, frame);

    run->device.capture_buffer->Start(sound::SNDCBSTART_LOOPING);

    while (platform::wait_event(run->quit_event, 0) != platform::WaitResult::signalled) {
        if (get_pcm_from_device(&run->device, pcm, next_block) != 0) {
            idle(run->quit_event);
            continue;
        }
        next_block = (next_block + 1) % capture_buffer_blocks;
        extension_capture_block(pcm, capture_frame_samples);

        if (hi_enc_frame(&module_state.capture.enc_state, pcm, frame,
                         static_cast<int16_t>(capture_frame_samples)) != 0) {
            count(engine_counters.capture_blocks_lost);
            continue;
        }
        const unsigned frame_len = (unsigned{frame[2]} | unsigned{frame[3]} << 8) * 2u;
        if (frame_len != capture_frame_bytes) {
            vesk_debug(log_lifecycle, "capture_thread g711_frame_len err [%u] \r\n", frame_len);
            count(engine_counters.capture_blocks_lost);
            continue;
        }

        ++sequence;
        fill_header(buffer.packet, sequence);
        deliver(run->user, buffer.packet);
    }

    run->device.capture_buffer->Stop();
    vesk_debug(log_lifecycle, "ThreadAudioCapture stop. \r\n");
    release_run(run);
    return 0;
}

int start_capture_locked(CapturePart& capture, uint32_t user)
{
    if (capture.capture_thread_handle != nullptr)
        return 0;

    CaptureRun* const run = new (std::nothrow) CaptureRun;
    if (run == nullptr) {
        vesk_debug(log_system, "MAUD_startCapture malloc fail. \r\n");
        return -1;
    }

    if (dscapture_create(&capture.capture_device) != 0) {
        dscapture_destroy(&capture.capture_device);
        delete run;
        return -2;
    }

    capture.capture_quit_event = platform::event_create(true, false);
    run->device = capture.capture_device;
    run->quit_event = capture.capture_quit_event;
    run->user = user;

    capture.capture_thread_handle = platform::thread_start(ThreadAudioCapture, run, &capture.capture_thread_id);
    if (capture.capture_thread_handle == nullptr) {
        vesk_debug(log_system, "create ThreadAudioCapture fail.\r\n");
        platform::event_close(capture.capture_quit_event);
        capture.capture_quit_event = nullptr;
        dscapture_destroy(&capture.capture_device);
        capture.capture_thread_id = 0;
        delete run;
        return -4;
    }

    running_capture = run;
    capture.capture_user = user;
    return 0;
}

void stop_capture_locked(CapturePart& capture)
{
    platform::event_set(capture.capture_quit_event);

    bool ended = false;
    // From the callback the thread cannot end while its stop waits: it is
    // told to end and left to finish once the callback returns.
    if (platform::current_thread_id() != capture.capture_thread_id) {
        switch (platform::wait_thread(capture.capture_thread_handle, capture_stop_wait_ms)) {
        case platform::WaitResult::signalled:
            ended = true;
            break;
        case platform::WaitResult::failed:
            vesk_debug(log_timeout, "stopAudioCapture WaitForSingleObject fail,  [ errCode:%08x ]\r\n",
                       platform::last_error());
            break;
        case platform::WaitResult::timed_out:
            vesk_debug(log_timeout, "stopAudioCapture WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n");
            break;
        }
    }

    // A thread still running keeps its device and quit event (the run) and
    // releases them on its way out; the module is stopped from here on.
    if (ended)
        platform::thread_close(capture.capture_thread_handle);
    else
        detached_thread_park(capture.capture_thread_handle);
    capture.capture_thread_handle = nullptr;
    capture.capture_thread_id = 0;
    capture.capture_quit_event = nullptr;
    std::memset(&capture.capture_device, 0, sizeof capture.capture_device);
    capture.capture_user = 0;

    CaptureRun* const run = running_capture;
    running_capture = nullptr;
    release_run(run);
}

}  // namespace

void stopAudioCapture()
{
    CapturePart& capture = module_state.capture;
    platform::lock_enter(capture.capture_lock);
    if (capture.capture_thread_handle != nullptr)
        stop_capture_locked(capture);
    platform::lock_leave(capture.capture_lock);
}

}  // namespace zv

using zv::module_state;

int MAUD_startCapture(unsigned int user)
{
    zv::CapturePart& capture = module_state.capture;
    zv::platform::lock_enter(capture.capture_lock);
    const int result = zv::start_capture_locked(capture, user);
    zv::platform::lock_leave(capture.capture_lock);
    return result;
}

void MAUD_stopCapture()
{
    zv::stopAudioCapture();
}

int MAUD_GetCpatureStatus(unsigned int* user)
{
    zv::CapturePart& capture = module_state.capture;
    zv::platform::lock_enter(capture.capture_lock);
    int running = 0;
    if (capture.capture_thread_handle != nullptr) {
        if (user != nullptr)
            *user = capture.capture_user;
        running = 1;
    }
    zv::platform::lock_leave(capture.capture_lock);
    return running;
}

void MAUD_setAudioCaptureCB(AudioCaptureCB callback)
{
    zv::CapturePart& capture = module_state.capture;
    zv::platform::lock_enter(capture.callback_lock);
    capture.capture_callback = callback;
    zv::platform::lock_leave(capture.callback_lock);
}
