#include "capture_engine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "capture_device.h"
#include "codec_glue.h"
#include "counters.h"
#include "detached_threads.h"
#include "engine_run.h"
#include "extension.h"
#include "log_levels.h"
#include "log_lines.h"
#include "module.h"
#include "veskLog.h"

namespace zv {
namespace {

// What one capture start hands its thread (engine_run.h), with the host's value.
}  // namespace

struct CaptureRun : EngineRun<CaptureDevice> {
    uint32_t user = 0;
};

namespace {

// The run of the capture thread running on this thread, if it is one: its
// callback or a log sink may call back in, and must not wait for a stop that
// waits for this very thread.
thread_local CaptureRun* t_capture_run = nullptr;

void release_run(CaptureRun* run) {
    run_let_go(*run, [run] {
        dscapture_destroy(&run->device);
        platform::event_close(run->quit_event);
        delete run;
    });
}

// Enters capture_lock for an exported call. On the capture thread it gives
// up, with false, once that thread's stop is under way.
bool enter_capture_lock(CapturePart& capture) {
    if (t_capture_run != nullptr) return enter_from_engine_thread(capture.capture_lock, t_capture_run->stopping);
    platform::lock_enter(capture.capture_lock);
    return true;
}

void raise_to(std::atomic<uint64_t>& maximum, uint64_t value) {
    uint64_t seen = maximum.load(std::memory_order_relaxed);
    while (value > seen && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void put_le16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void fill_header(CapturePacket& packet, uint16_t sequence) {
    packet.start = capture_packet_start;
    packet.channel = 0;
    put_le16(packet.length, capture_packet_length);
    packet.flags[0] = capture_packet_flag;
    packet.flags[1] = capture_packet_flag;
    put_le16(packet.sequence, sequence);
    std::memset(packet.reserved, 0, sizeof packet.reserved);
}

// Hands the packet to the host's callback, if one is set, under callback_lock.
void deliver(uint32_t user, CapturePacket& packet) {
    // The lock that was entered is the one left, whatever the callback does
    // to the module.
    platform::Lock* const lock = module_state.capture.callback_lock;
    platform::lock_enter(lock);
    if (const AudioCaptureCB callback = module_state.capture.capture_callback) {
        const auto begin = platform::Clock::now();
        callback(user, reinterpret_cast<char*>(&packet), sizeof packet);
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::Clock::now() - begin);
        const auto ns = static_cast<uint64_t>(took.count());
        count(engine_counters.capture_packets_sent);
        count(engine_counters.capture_callback_ns, ns);
        raise_to(engine_counters.capture_callback_max_ns, ns);
    }
    platform::lock_leave(lock);
}

// Waits for the next block to be filled; a stop cuts the wait short.
void idle(platform::Event* quit_event) {
    if (platform::wait_event(quit_event, capture_idle_ms) == platform::WaitResult::failed)
        platform::sleep_ms(capture_idle_ms);
}

// Where reading goes on after the device has lapped the thread (a callback
// that blocked for more than a round), given the block whose start
// notification was found signalled again: the block after the one the device
// is filling holds the oldest audio still whole. (Right at a block's start the
// device may be about to fill it: it is given up as well, the order is what
// counts.) Every end notification then stands for a whole block of this
// round, but for the block being filled, whose end was last passed a round
// ago: that signal is dropped. The start notification just taken ends the
// block before `lapped`, and the end notification the read took ends
// `lapped` itself, filled again this round: both are put back, but for that
// stale one. Returns capture_buffer_blocks when the position cannot be read.
uint32_t oldest_whole_block(CaptureDevice& device, uint32_t lapped) {
    platform::Event* const* const events = device.notify_events;
    const uint32_t taken[2] = {lapped, (lapped + 1) % capture_notify_count};
    uint32_t cursor = 0;
    if (device.capture_buffer->GetCurrentPosition(&cursor, nullptr) != sound::SND_OK) {
        platform::event_set(events[taken[0]]);
        return capture_buffer_blocks;
    }
    const uint32_t filling = (cursor / capture_block_bytes) % capture_buffer_blocks;
    const uint32_t stale = (filling + 1) % capture_notify_count;
    for (const uint32_t i : taken)
        if (i != stale) platform::event_set(events[i]);
    platform::wait_event(events[stale], 0);
    return stale;  // also the number of the block after the one being filled
}

// Blocks skipped by a lap: from `next` to `resume`, and a whole round more for
// each further round the device went while the thread was away, estimated
// from the time since the last block was read.
uint64_t lapped_blocks(uint32_t next, uint32_t resume, platform::Clock::duration away) {
    uint64_t skipped = (resume + capture_buffer_blocks - next) % capture_buffer_blocks;
    if (skipped == 0) skipped = capture_buffer_blocks;                            // back where it was: a whole round
    const auto block_time = std::chrono::milliseconds(capture_block_bytes / 16);  // 40 ms at 16000 bytes/s
    const auto away_blocks = static_cast<int64_t>(away / block_time);
    // In one round the thread reads what is left of the buffer: skipped
    // blocks plus one round, less the one being filled.
    const int64_t beyond = away_blocks - static_cast<int64_t>(skipped) - (capture_buffer_blocks - 1);
    const int64_t rounds = beyond <= 0 ? 0 : (beyond + capture_buffer_blocks / 2) / capture_buffer_blocks;
    return skipped + static_cast<uint64_t>(rounds) * capture_buffer_blocks;
}

// Half a round of the capture buffer: the device needs a whole round to lap.
constexpr auto lap_min_away = std::chrono::milliseconds(capture_buffer_blocks * 40 / 2);

uint32_t ThreadAudioCapture(void* argument) {
    CaptureRun* const run = static_cast<CaptureRun*>(argument);
    t_capture_run = run;
    vesk_debug(log_lifecycle, log_line::capture_thread_start);

    // Block 0 comes first, read once notification 1 has marked its end; each
    // block is read once per round, after the notification that ends it.
    uint32_t next_block = 0;
    uint16_t sequence = 0;
    int16_t pcm[capture_frame_samples];
    CapturePacketBuffer buffer;
    uint8_t* const frame = reinterpret_cast<uint8_t*>(&buffer) + offsetof(CapturePacket, frame);
    auto last_read = platform::Clock::now();

    run->device.capture_buffer->Start(sound::SNDCBSTART_LOOPING);

    while (platform::wait_event(run->quit_event, 0) != platform::WaitResult::signalled) {
        if (get_pcm_from_device(&run->device, pcm, next_block) != 0) {
            idle(run->quit_event);
            continue;
        }
        // The notification at the start of the block was taken when the block
        // before it was read. Signalled again, it says the device has come
        // round since and is writing into this block or has gone past it: the
        // copy may be torn or newer than the blocks after it.
        // Only a thread away for a good part of a round can have been lapped:
        // a device that signals early (one does right after Start) is not.
        if (platform::Clock::now() - last_read >= lap_min_away &&
            platform::wait_event(run->device.notify_events[next_block], 0) == platform::WaitResult::signalled) {
            const uint32_t resume = oldest_whole_block(run->device, next_block);
            if (resume < capture_buffer_blocks) {
                count(engine_counters.capture_blocks_lost,
                      lapped_blocks(next_block, resume, platform::Clock::now() - last_read));
                next_block = resume;
                continue;
            }
        }
        last_read = platform::Clock::now();
        next_block = (next_block + 1) % capture_buffer_blocks;
        extension_capture_block(pcm, capture_frame_samples);

        if (hi_enc_frame(run->codec, pcm, frame, static_cast<int16_t>(capture_frame_samples)) != 0) {
            count(engine_counters.capture_blocks_lost);
            continue;
        }
        const unsigned frame_len = (unsigned{frame[2]} | unsigned{frame[3]} << 8) * 2u;
        if (frame_len != capture_frame_bytes) {
            vesk_debug(log_lifecycle, log_line::capture_frame_length_err, frame_len);
            count(engine_counters.capture_blocks_lost);
            continue;
        }

        ++sequence;
        fill_header(buffer.packet, sequence);
        deliver(run->user, buffer.packet);
    }

    run->device.capture_buffer->Stop();
    vesk_debug(log_lifecycle, log_line::capture_thread_stop);
    t_capture_run = nullptr;
    release_run(run);
    return 0;
}

int start_capture_locked(CapturePart& capture, uint32_t user) {
    if (capture.capture_thread_handle != nullptr) return 0;

    CaptureRun* const run = new (std::nothrow) CaptureRun;
    if (run == nullptr) {
        vesk_debug(log_system, log_line::capture_run_alloc_fail);
        return -1;
    }

    if (dscapture_create(&capture.capture_device) != 0) {
        dscapture_destroy(&capture.capture_device);
        delete run;
        return -2;
    }

    // Without its quit event the thread could never be told to end.
    capture.capture_quit_event = platform::event_create(true, false);
    if (capture.capture_quit_event == nullptr) {
        vesk_debug(log_system, log_line::capture_quit_event_fail, platform::last_error());
        dscapture_destroy(&capture.capture_device);
        delete run;
        return -4;
    }
    run->device = capture.capture_device;
    run->quit_event = capture.capture_quit_event;
    run->codec = &capture.enc_state;
    run->user = user;

    capture.capture_thread_handle = platform::thread_start(ThreadAudioCapture, run, &capture.capture_thread_id);
    if (capture.capture_thread_handle == nullptr) {
        vesk_debug(log_system, log_line::capture_thread_fail);
        platform::event_close(capture.capture_quit_event);
        capture.capture_quit_event = nullptr;
        dscapture_destroy(&capture.capture_device);
        capture.capture_thread_id = 0;
        delete run;
        return -4;
    }

    capture.capture_run = run;
    capture.capture_user = user;
    return 0;
}

void stop_capture_locked(CapturePart& capture) {
    CaptureRun* const run = capture.capture_run;
    // A thread still running keeps its device and quit event (the run) and
    // releases them on its way out; the module is stopped from here on.
    stop_thread(capture.capture_thread_handle, capture.capture_thread_id, run->quit_event, run->stopping,
                capture_stop_wait_ms, log_line::capture_stop_wait_fail, log_line::capture_stop_wait_timeout);
    capture.capture_thread_handle = nullptr;
    capture.capture_thread_id = 0;
    capture.capture_quit_event = nullptr;
    std::memset(&capture.capture_device, 0, sizeof capture.capture_device);
    capture.capture_user = 0;
    capture.capture_run = nullptr;
    release_run(run);
}

}  // namespace

void stopAudioCapture() {
    CapturePart& capture = module_state.capture;
    if (!enter_capture_lock(capture)) return;  // from the capture thread while its stop is under way
    const platform::LockGuard guard(capture.capture_lock, platform::adopt_lock);
    if (capture.capture_thread_handle != nullptr) stop_capture_locked(capture);
}

}  // namespace zv

using zv::module_state;

int MAUD_startCapture(unsigned int user) {
    const zv::EngineCall call;
    if (!call) return -1;
    zv::CapturePart& capture = module_state.capture;
    const zv::platform::LockGuard guard(capture.capture_lock);
    return zv::start_capture_locked(capture, user);
}

void MAUD_stopCapture() {
    const zv::EngineCall call;
    if (call) zv::stopAudioCapture();
}

int MAUD_GetCpatureStatus(unsigned int* user) {
    const zv::EngineCall call;
    if (!call) return 0;
    zv::CapturePart& capture = module_state.capture;
    if (!zv::enter_capture_lock(capture)) return 0;  // on the capture thread while its stop is under way
    const zv::platform::LockGuard guard(capture.capture_lock, zv::platform::adopt_lock);
    if (capture.capture_thread_handle == nullptr) return 0;
    if (user != nullptr) *user = capture.capture_user;
    return 1;
}

void MAUD_setAudioCaptureCB(AudioCaptureCB callback) {
    const zv::EngineCall call;
    if (!call) return;
    zv::CapturePart& capture = module_state.capture;
    const zv::platform::LockGuard guard(capture.callback_lock);
    capture.capture_callback = callback;
}
