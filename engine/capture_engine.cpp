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
#include "start_error.h"
#include "veskLog.h"
#include "zuvaVud_results.h"

namespace zv {

// What one capture start hands its thread: the run (engine_run.h), as play's
// ring holds its own, and the host's value.
struct CaptureRun {
    EngineRun<CaptureDevice> run;
    uint32_t user = 0;
};

CaptureRunAllocator capture_run_allocator = &capture_run_allocate_default;

void* capture_run_allocate_default(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

namespace {

// The run of the capture thread running on this thread, if it is one: its
// callback or a log sink may call back in, and must not wait for a stop that
// waits for this very thread.
CaptureRun* this_threads_run() {
    return static_cast<CaptureRun*>(platform::thread_slot_get(platform::ThreadSlot::capture_run));
}

void release_run(CaptureRun* job) {
    run_let_go(job->run, [job] {
        dscapture_destroy(&job->run.device);
        platform::event_close(job->run.quit_event);
        delete job;
    });
}

// Enters capture_lock for an exported call. On the capture thread it gives
// up, with false, once that thread's stop is under way.
bool enter_capture_lock(CapturePart& capture) {
    if (CaptureRun* const job = this_threads_run())
        return enter_from_engine_thread(capture.capture_lock, job->run.stopping);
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

template <typename T>
std::atomic_ref<T> shared(T& field) {
    static_assert(std::atomic_ref<T>::required_alignment <= alignof(T));
    return std::atomic_ref<T>(field);
}

// True when set number `a` came before set number `b` (the count wraps).
bool set_before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Hands the packet to the host's callback, if one is set, under callback_lock.
void deliver(uint32_t user, CapturePacket& packet) {
    CapturePart& capture = module_state.capture;
    // The lock that was entered is the one left, whatever the callback does
    // to the module.
    platform::Lock* const lock = capture.callback_lock;
    platform::lock_enter(lock);
    // The call is announced before the pointer is read: a setter that finds
    // no call, or one begun after its set, knows that this call reads its
    // pointer or a newer one.
    shared(capture.callback_call_set).store(shared(capture.callback_sets).load());
    shared(capture.callback_caller_id).store(platform::current_thread_id());
    shared(capture.callback_calling).store(1);
    if (const AudioCaptureCB callback = shared(capture.capture_callback).load()) {
        const auto begin = platform::Clock::now();
        callback(user, reinterpret_cast<char*>(&packet), sizeof packet);
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::Clock::now() - begin);
        const auto ns = static_cast<uint64_t>(took.count());
        count(engine_counters.capture_packets_sent);
        count(engine_counters.capture_callback_ns, ns);
        raise_to(engine_counters.capture_callback_max_ns, ns);
    }
    shared(capture.callback_calling).store(0);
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

// True when the device's read position is still inside the block whose end
// it has signalled: a device may signal before it has filled the block (one
// signals the notification at offset 0 as it starts, a round too early for
// the last block). Without a position the signal is taken as it is.
bool block_still_filling(CaptureDevice& device, uint32_t block) {
    uint32_t capture = 0;
    uint32_t read = 0;
    if (device.capture_buffer->GetCurrentPosition(&capture, &read) != sound::SND_OK) return false;
    return read / capture_block_bytes % capture_buffer_blocks == block;
}

// Half a round of the capture buffer: the device needs a whole round to lap.
constexpr auto lap_min_away = std::chrono::milliseconds(capture_buffer_blocks * 40 / 2);

uint32_t ThreadAudioCapture(void* argument) {
    CaptureRun* const job = static_cast<CaptureRun*>(argument);
    platform::thread_slot_set(platform::ThreadSlot::capture_run, job);
    vesk_debug(log_lifecycle, log_line::capture_thread_start);

    // Block 0 comes first, read once notification 1 has marked its end; each
    // block is read once per round, after the notification that ends it.
    uint32_t next_block = 0;
    uint16_t sequence = 0;
    int16_t pcm[capture_frame_samples];
    CapturePacketBuffer buffer;
    uint8_t* const frame = reinterpret_cast<uint8_t*>(&buffer) + offsetof(CapturePacket, frame);
    auto last_read = platform::Clock::now();
    bool read_any = false;                         // no block read yet since the start
    uint32_t early_block = capture_buffer_blocks;  // the block whose early signal was counted

    job->run.device.capture_buffer->Start(sound::SNDCBSTART_LOOPING);

    while (platform::wait_event(job->run.quit_event, 0) != platform::WaitResult::signalled) {
        // A signal that came before the block was filled stays pending until
        // the device has left the block; it is counted once.
        platform::Event* const end_of_block = job->run.device.notify_events[(next_block + 1) % capture_notify_count];
        if (platform::wait_event(end_of_block, 0) == platform::WaitResult::signalled) {
            const bool early = block_still_filling(job->run.device, next_block);
            platform::event_set(end_of_block);  // for the read below, or a later pass
            if (early) {
                if (early_block != next_block) count(engine_counters.capture_early_signals);
                early_block = next_block;
                idle(job->run.quit_event);
                continue;
            }
        }
        const BlockRead read = read_block(&job->run.device, pcm, next_block);
        if (read == BlockRead::not_ready) {
            idle(job->run.quit_event);
            continue;
        }
        if (read == BlockRead::failed) {
            // The block's notification is spent: trying it again would wait a
            // whole round and then send it after newer blocks. It is lost, and
            // reading goes on in order with the next one (whose read still
            // tells a lap by the time since a block was last read).
            count(engine_counters.capture_blocks_lost);
            next_block = (next_block + 1) % capture_buffer_blocks;
            early_block = capture_buffer_blocks;
            continue;
        }
        early_block = capture_buffer_blocks;
        // The notification at the start of the block was taken when the block
        // before it was read. Signalled again, it says the device has come
        // round since and is writing into this block or has gone past it: the
        // copy may be torn or newer than the blocks after it.
        // Only a thread away for a good part of a round can have been lapped:
        // a device that signals early (one does right after Start) is not,
        // nor a thread that has read nothing yet (a device whose data begins
        // late: the offset-0 signal of its start is still pending then).
        if (read_any && platform::Clock::now() - last_read >= lap_min_away &&
            platform::wait_event(job->run.device.notify_events[next_block], 0) == platform::WaitResult::signalled) {
            const uint32_t resume = oldest_whole_block(job->run.device, next_block);
            if (resume < capture_buffer_blocks) {
                count(engine_counters.capture_blocks_lost,
                      lapped_blocks(next_block, resume, platform::Clock::now() - last_read));
                next_block = resume;
                continue;
            }
        }
        last_read = platform::Clock::now();
        read_any = true;
        next_block = (next_block + 1) % capture_buffer_blocks;
        extension_capture_block(pcm, capture_frame_samples);

        if (hi_enc_frame(job->run.codec, pcm, frame, static_cast<int16_t>(capture_frame_samples)) != 0) {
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
        deliver(job->user, buffer.packet);
    }

    job->run.device.capture_buffer->Stop();
    vesk_debug(log_lifecycle, log_line::capture_thread_stop);
    platform::thread_slot_set(platform::ThreadSlot::capture_run, nullptr);
    release_run(job);
    return 0;
}

int start_capture_locked(CapturePart& capture, uint32_t user) {
    using sound::StreamDirection;
    if (capture.capture_thread_handle != nullptr) return 0;

    void* const memory = capture_run_allocator(sizeof(CaptureRun));
    if (memory == nullptr) {
        vesk_debug(log_system, log_line::capture_run_alloc_fail);
        sound::start_error_note(StreamDirection::capture, "capture: no memory for the capture run");
        return ZV_ERR_ARGUMENT;
    }
    CaptureRun* const job = new (memory) CaptureRun;

    int result = ZV_OK;
    if (dscapture_create(&capture.capture_device) != 0) {
        sound::start_error_note(StreamDirection::capture, "capture device: cannot be opened");
        result = ZV_ERR_DEVICE;
    } else if ((capture.capture_quit_event = platform::event_create(true, false)) == nullptr) {
        // Without its quit event the thread could never be told to end.
        vesk_debug(log_system, log_line::capture_quit_event_fail, platform::last_error());
        sound::start_error_note(StreamDirection::capture, "capture: the quit event cannot be created [ error %u ]",
                                platform::last_error());
        result = ZV_ERR_THREAD;
    } else {
        job->run.device = capture.capture_device;
        job->run.quit_event = capture.capture_quit_event;
        job->run.codec = &capture.enc_state;
        job->user = user;
        capture.capture_thread_handle = platform::thread_start(ThreadAudioCapture, job, &capture.capture_thread_id);
        if (capture.capture_thread_handle == nullptr) {
            vesk_debug(log_system, log_line::capture_thread_fail);
            sound::start_error_note(StreamDirection::capture,
                                    "capture: the capture thread cannot be started [ error %u ]",
                                    platform::last_error());
            capture.capture_thread_id = 0;
            result = ZV_ERR_THREAD;
        }
    }
    if (result != ZV_OK) {
        platform::event_close(capture.capture_quit_event);
        capture.capture_quit_event = nullptr;
        dscapture_destroy(&capture.capture_device);
        delete job;
        return result;
    }

    capture.capture_run = job;
    capture.capture_user = user;
    return 0;
}

void stop_capture_locked(CapturePart& capture) {
    CaptureRun* const job = capture.capture_run;
    // A thread still running keeps its device and quit event (the run) and
    // releases them on its way out; the module is stopped from here on.
    stop_thread(capture.capture_thread_handle, capture.capture_thread_id, job->run.quit_event, job->run.stopping,
                job->run.stopped_elsewhere, capture_stop_wait_ms, log_line::capture_stop_wait_fail,
                log_line::capture_stop_wait_timeout);
    capture.capture_thread_handle = nullptr;
    capture.capture_thread_id = 0;
    capture.capture_quit_event = nullptr;
    std::memset(&capture.capture_device, 0, sizeof capture.capture_device);
    capture.capture_user = 0;
    capture.capture_run = nullptr;
    release_run(job);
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
    using namespace zv;
    const EngineCall call;
    sound::start_error_reset(sound::StreamDirection::capture);
    if (!call) {
        sound::start_error_note(sound::StreamDirection::capture, "capture: the library is torn down");
        return ZV_ERR_ARGUMENT;
    }
    if (module_start_hook != nullptr) module_start_hook();
    CapturePart& capture = module_state.capture;
    CaptureRun* const own_job = this_threads_run();
    if (own_job == nullptr) {
        platform::lock_enter(capture.capture_lock);
    } else if (!enter_for_start_from_engine_thread(capture.capture_lock, own_job->run.stopped_elsewhere)) {
        vesk_debug(log_timeout, log_line::capture_start_refused);
        sound::start_error_note(sound::StreamDirection::capture,
                                "capture: started from the capture thread while capture stops");
        return ZV_ERR_ARGUMENT;
    }
    const platform::LockGuard guard(capture.capture_lock, platform::adopt_lock);
    return start_capture_locked(capture, user);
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
    using namespace zv;
    const EngineCall call;
    if (!call) return;
    CapturePart& capture = module_state.capture;
    shared(capture.capture_callback).store(callback);
    const uint32_t set = shared(capture.callback_sets).fetch_add(1) + 1;
    // Inside a log sink the call in progress may be waiting for this very
    // sink (a callback that replaces the sink): the new value is in place
    // for the next packet, and the setter does not wait for the call.
    if (vesk_in_sink() != 0) return;
    // Waits only for a call that began before the set; from the callback
    // itself, that call is the caller. The wait is for another thread's
    // call, not for engine time.
    const platform::RealTimeScope real_time;
    const uint32_t self = platform::current_thread_id();
    while (shared(capture.callback_calling).load() != 0 && shared(capture.callback_caller_id).load() != self &&
           set_before(shared(capture.callback_call_set).load(), set))
        platform::sleep_ms(1);
}
