#include "playback_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec_glue.h"
#include "counters.h"
#include "detached_threads.h"
#include "extension.h"
#include "log_levels.h"
#include "log_lines.h"
#include "module.h"
#include "play_seams.h"
#include "start_error.h"
#include "veskLog.h"
#include "zuvaVud.h"

namespace zv {

namespace {

// The ring of the play thread running on this thread, if it is one: a log
// sink the thread calls may call back in, and must not wait for a stop that
// waits for this very thread.
thread_local PlayRing* t_play_ring = nullptr;

PlayRing* ring_create() {
    void* memory = play_ring_allocate(sizeof(PlayRing));
    if (memory == nullptr) return nullptr;
    auto* ring = new (memory) PlayRing{};  // the whole block zero
    for (PlaySlot& slot : ring->slots) slot.free_flag.store(1, std::memory_order_release);
    ring->run.codec = &module_state.play.dec_state;
    return ring;
}

void ring_free(PlayRing* ring) {
    ring->~PlayRing();
    ::operator delete(ring);
}

// The last of the stop and the thread to let go releases the run.
void ring_let_go(PlayRing* ring) {
    run_let_go(ring->run, [ring] {
        dsound_destroy(&ring->run.device);
        platform::event_close(ring->run.quit_event);
        ring_free(ring);
    });
}

// Enters play_lock for an exported call. On the play thread it gives up, with
// false, once that thread's stop is under way.
bool enter_play_lock(PlayPart& play) {
    if (t_play_ring != nullptr) return enter_from_engine_thread(play.play_lock, t_play_ring->run.stopping);
    platform::lock_enter(play.play_lock);
    return true;
}

bool quit_requested(const PlayRing* ring) {
    // A failed wait runs the pass like any other outcome but "set".
    return platform::wait_event(ring->run.quit_event, 0) == platform::WaitResult::signalled;
}

// The counts wrap instead of overflowing after years of play.
int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapping_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The play thread's own state, reset at thread start and at each pause.
struct PlayState {
    int32_t total_inset_frame_cnt = 0;
    int32_t total_played_frame_cnt = 0;
    int last_notify_ind = 0;
    bool playing = false;
};

void take_notification(PlaybackDevice& device, PlayState& state) {
    const int i = platform::wait_any_now(device.notify_events, play_notify_count);
    if (i < 0) return;
    // The cursor has just passed notification i, so the ten blocks before it
    // have been played and are not written again before the cursor comes
    // round (the queue stays far below a round). Silence there means that a
    // cursor running past the last block written plays nothing old.
    const uint32_t section = static_cast<uint32_t>(i + static_cast<int>(play_notify_count) - 1) % play_notify_count;
    dsound_clear_blocks(&device, section * play_blocks_per_notify, play_blocks_per_notify);

    const int previous = state.last_notify_ind;
    const int step = (i - previous + static_cast<int>(play_notify_count)) % static_cast<int>(play_notify_count);
    state.last_notify_ind = i;
    if (step == 1) {
        state.total_played_frame_cnt = wrapping_add(state.total_played_frame_cnt, play_blocks_per_notify);
    } else {
        count(engine_counters.play_notify_jumps);
        vesk_debug(log_system, log_line::play_notify_jump, previous, i);
    }
}

// How many times the next frame is written; starts and pauses playback.
int repeat_count(PlaybackDevice& device, PlayState& state) {
    const int32_t queue = wrapping_sub(state.total_inset_frame_cnt, state.total_played_frame_cnt);
    sound::SoundBuffer* const buffer = device.secondary_buffer;

    if (!state.playing) {
        if (state.total_inset_frame_cnt == play_preroll_blocks) {
            buffer->SetCurrentPosition(0);
            buffer->SetFrequency(play_frequency);
            buffer->Play(0, 0, sound::SNDBPLAY_LOOPING);
            vesk_debug(log_system, log_line::play_started, state.total_inset_frame_cnt, state.total_played_frame_cnt);
            state.playing = true;
        }
        engine_counters.play_queue_blocks.store(queue, std::memory_order_relaxed);
        return 1;
    }
    engine_counters.play_queue_blocks.store(queue, std::memory_order_relaxed);
    if (queue >= play_twice_below) return queue < play_drop_from ? 1 : 0;
    if (queue >= 1) return 2;

    vesk_debug(log_system, log_line::play_paused, state.total_inset_frame_cnt, state.total_played_frame_cnt);
    buffer->Stop();
    for (platform::Event* event : device.notify_events) platform::event_reset(event);
    // Playback restarts from offset 0, so the count of notifications starts
    // over too: the first one after the restart is one step, not a jump. And
    // all that is left in the buffer has been played (or never will be).
    dsound_clear_blocks(&device, 0, play_buffer_blocks);
    state.total_inset_frame_cnt = 0;
    state.total_played_frame_cnt = 0;
    state.last_notify_ind = 0;
    state.playing = false;
    count(engine_counters.play_pauses);
    engine_counters.play_queue_blocks.store(0, std::memory_order_relaxed);
    return 0;
}

void clear_slot(PlaySlot& slot) {
    std::memset(slot.frame, 0, sizeof slot.frame);
    slot.frame_len = 0;
    slot.user_value = 0;
    slot.free_flag.store(1, std::memory_order_release);
}

// One pass: notification, repeat count, at most one frame.
void play_pass(PlayRing& ring, PlayState& state, int16_t* pcm) {
    PlaybackDevice& device = ring.run.device;
    take_notification(device, state);
    const int repeat = repeat_count(device, state);

    PlaySlot& slot = ring.slots[ring.read_cnt % play_ring_slots];
    if (slot.ready_flag.load(std::memory_order_acquire) != 1) {
        platform::sleep_ms(play_idle_sleep_ms);
        return;
    }
    slot.ready_flag.store(0, std::memory_order_release);

    // With the header written at insert and a state reset for mu-law, decoding
    // always yields 320 samples; a failure is logged by the glue.
    int16_t samples = 0;
    hi_dec_frame(ring.run.codec, slot.frame, pcm, &samples);
    extension_play_block(pcm, play_block_bytes / 2);

    for (int n = 0; n < repeat; ++n) {
        // A failed write is not counted: the next write goes to the same block.
        if (dsound_write_in_data(&device, pcm, static_cast<uint32_t>(state.total_inset_frame_cnt)) == 0) {
            state.total_inset_frame_cnt = wrapping_add(state.total_inset_frame_cnt, 1);
            count(engine_counters.play_blocks_written);
        }
    }
    if (repeat == 0)
        count(engine_counters.play_frames_dropped);
    else if (repeat == 2)
        count(engine_counters.play_frames_doubled);

    clear_slot(slot);
    ++ring.read_cnt;
}

}  // namespace

uint32_t ThreadAudioPlay(void* argument) {
    auto* const ring = static_cast<PlayRing*>(argument);
    t_play_ring = ring;
    vesk_debug(log_lifecycle, log_line::play_thread_start);
    ring->run.device.secondary_buffer->SetVolume(sound::SNDBVOLUME_MAX);

    PlayState state;
    int16_t pcm[play_block_bytes / 2] = {};
    while (!quit_requested(ring)) play_pass(*ring, state, pcm);

    vesk_debug(log_lifecycle, log_line::play_thread_quit);
    vesk_debug(log_lifecycle, log_line::play_thread_stop);
    play_thread_ending();
    t_play_ring = nullptr;
    ring_let_go(ring);
    return 0;
}

void stopAudioPlay() {
    PlayPart& play = module_state.play;
    if (!enter_play_lock(play)) return;  // from a sink on the play thread while a stop is under way
    const platform::LockGuard guard(play.play_lock, platform::adopt_lock);
    if (play.play_thread == nullptr) return;
    PlayRing* const ring = play.buff_play;

    platform::event_set(play.play_quit_event);
    // A thread still running keeps the device and the ring and releases them
    // when it gets out; a new start meanwhile gets fresh ones.
    stop_thread(play.play_thread, play.play_thread_id, ring->run.quit_event, ring->run.stopping, play_stop_wait_ms,
                log_line::play_stop_wait_fail, log_line::play_stop_wait_timeout);
    play.play_thread = nullptr;
    play.play_thread_id = 0;

    ring_let_go(ring);
    std::memset(&play.playback_device, 0, sizeof play.playback_device);
    play.buff_play = nullptr;
    engine_counters.play_queue_blocks.store(0, std::memory_order_relaxed);
}

}  // namespace zv

using zv::module_state;

int MAUD_startPlay() {
    using namespace zv;
    using sound::StreamDirection;
    const EngineCall call;
    sound::start_error_reset(StreamDirection::playback);
    if (!call) {
        sound::start_error_note(StreamDirection::playback, "playback: the library is torn down");
        return -1;
    }
    PlayPart& play = module_state.play;
    const platform::LockGuard guard(play.play_lock);
    if (play.play_thread != nullptr) return 0;

    PlayRing* const ring = ring_create();
    if (ring == nullptr) {
        vesk_debug(log_system, log_line::play_ring_alloc_fail);
        sound::start_error_note(StreamDirection::playback, "playback: no memory for the play ring");
        return -1;
    }
    play.buff_play = ring;

    int result = 0;
    if (dsound_create(&play.playback_device) != 0) {
        vesk_debug(log_system, log_line::play_device_fail);
        sound::start_error_note(StreamDirection::playback, "playback device: cannot be opened");
        result = -2;
    } else if ((ring->run.quit_event = platform::event_create(true, false)) == nullptr) {
        vesk_debug(log_system, log_line::play_quit_event_fail, platform::last_error());
        sound::start_error_note(StreamDirection::playback, "playback: the quit event cannot be created [ error %u ]",
                                platform::last_error());
        result = -4;
    } else {
        ring->run.device = play.playback_device;
        platform::event_reset(play.play_quit_event);
        play.play_thread = platform::thread_start(&ThreadAudioPlay, ring, &play.play_thread_id);
        if (play.play_thread == nullptr) {
            vesk_debug(log_system, log_line::play_thread_fail);
            sound::start_error_note(StreamDirection::playback,
                                    "playback: the play thread cannot be started [ error %u ]", platform::last_error());
            play.play_thread_id = 0;
            result = -4;
        }
    }
    if (result != 0) {
        dsound_destroy(&play.playback_device);
        platform::event_close(ring->run.quit_event);
        ring_free(ring);
        play.buff_play = nullptr;
    }
    return result;
}

void MAUD_stopPlay() {
    const zv::EngineCall call;
    if (call) zv::stopAudioPlay();
}

int MAUD_GetPlayStatus() {
    using namespace zv;
    const EngineCall call;
    if (!call) return 0;
    // On the play thread (a sink calling back) the thread itself is the
    // answer: play runs until its stop has begun.
    if (t_play_ring != nullptr) return t_play_ring->run.stopping.load(std::memory_order_acquire) ? 0 : 1;
    PlayPart& play = module_state.play;
    const platform::LockGuard guard(play.play_lock);
    return play.play_thread != nullptr ? 1 : 0;
}

int MAUD_insertFrame(char* frame, unsigned int length, unsigned int user) {
    using namespace zv;
    const EngineCall call;
    if (!call) return 0;  // torn down: play does not run, the frame is dropped
    if (frame == nullptr) {
        vesk_debug(log_bad_argument, log_line::insert_null_frame);
        return -1;
    }
    if (length > play_payload_max) {
        vesk_debug(log_bad_argument, log_line::insert_bad_length, static_cast<int>(length));
        return -1;
    }

    PlayPart& play = module_state.play;
    if (!enter_play_lock(play)) return 0;  // on the play thread while its stop is under way: play ends, dropped
    bool full = false;
    {
        const platform::LockGuard guard(play.play_lock, platform::adopt_lock);
        if (play.play_thread == nullptr) return 0;  // not playing: dropped, as the host expects
        PlayRing& ring = *play.buff_play;
        PlaySlot& slot = ring.slots[ring.write_cnt % play_ring_slots];
        full = slot.free_flag.load(std::memory_order_acquire) != 1;
        if (!full) {
            slot.free_flag.store(0, std::memory_order_release);
            std::memcpy(slot.frame, play_frame_header, play_frame_header_bytes);
            std::memcpy(slot.frame + play_frame_header_bytes, frame, std::min(length, play_payload_kept));
            slot.frame_len = length;
            slot.user_value = user;
            slot.ready_flag.store(1, std::memory_order_release);
            ++ring.write_cnt;
        }
    }
    if (full) {
        count(engine_counters.play_ring_full);
        vesk_debug(log_timeout, log_line::insert_ring_full, -4);
        return -4;
    }
    return 0;
}
