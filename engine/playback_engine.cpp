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
#include "zuvaVud_ext.h"
#include "zuvaVud_results.h"

namespace zv {

namespace {

// The ring of the play thread running on this thread, if it is one: a log
// sink the thread calls may call back in, and must not wait for a stop that
// waits for this very thread.
PlayRing* this_threads_ring() {
    return static_cast<PlayRing*>(platform::thread_slot_get(platform::ThreadSlot::play_run));
}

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
    if (PlayRing* const ring = this_threads_ring()) return enter_from_engine_thread(play.play_lock, ring->run.stopping);
    platform::lock_enter(play.play_lock);
    return true;
}

// The idle pause between passes: a stop cuts it short.
void idle(const PlayRing& ring) { platform::wait_event(ring.run.quit_event, play_idle_sleep_ms); }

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

// Where the device stands since playback (re)started, in bytes: the play
// cursor, and the write cursor, before which the device has committed what the
// buffer holds. False when the buffer cannot say.
struct DevicePosition {
    int64_t play = 0;
    int64_t write = 0;
};

bool device_position(PlaybackDevice& device, const PlayState& state, DevicePosition* out) {
    uint32_t play = 0;
    uint32_t write = 0;
    if (device.secondary_buffer->GetCurrentPosition(&play, &write) < 0) return false;
    constexpr int64_t size = play_buffer_bytes;
    // The cursor is near the notification counted last: the thread looks at
    // the notifications every pass. Taken as within half a round either way,
    // so that a notification signalled early never makes a cursor look a
    // round ahead.
    const int64_t base = int64_t{state.total_played_frame_cnt} * play_block_bytes;
    int64_t delta = ((int64_t{play} - base % size) % size + size) % size;
    if (delta > size / 2) delta -= size;
    out->play = base + delta;
    out->write = out->play + ((int64_t{write} - int64_t{play}) % size + size) % size;
    return true;
}

// The notification count lags the cursor by up to ten blocks, so a frame that
// comes after a short silence could be written where the cursor has already
// been (never heard) or is just passing (heard in part). Before each write
// the cursor itself says whether the device has run past all that was
// written.
enum class Underrun {
    none,      // the next block lands whole ahead of the device
    draining,  // the device is committed past the end, the speaker still plays the last block
    dry,       // the speaker has played all that was written: pause
};

Underrun underrun(PlaybackDevice& device, const PlayState& state) {
    DevicePosition at;
    if (!device_position(device, state, &at)) return Underrun::none;
    const int64_t end = int64_t{state.total_inset_frame_cnt} * play_block_bytes;
    if (at.write <= end) return Underrun::none;
    return at.play >= end ? Underrun::dry : Underrun::draining;
}

void start_playback(PlaybackDevice& device, PlayState& state) {
    sound::SoundBuffer* const buffer = device.secondary_buffer;
    buffer->SetCurrentPosition(0);
    buffer->SetFrequency(play_frequency);
    buffer->Play(0, 0, sound::SNDBPLAY_LOOPING);
    vesk_debug(log_system, log_line::play_started, state.total_inset_frame_cnt, state.total_played_frame_cnt);
    state.playing = true;
}

// A pre-roll of one to five frames that has waited long enough since the last
// frame came: what it holds is all there is for now.
bool short_preroll_due(const PlayRing& ring, const PlayState& state, bool frame_ready) {
    if (frame_ready || state.total_inset_frame_cnt <= 0 || state.total_inset_frame_cnt >= play_preroll_blocks)
        return false;
    const uint64_t since = platform::now_ns() - ring.last_insert_ns.load(std::memory_order_acquire);
    return since >= play_preroll_wait_ms * 1'000'000;
}

void pause_playback(PlaybackDevice& device, PlayState& state) {
    vesk_debug(log_system, log_line::play_paused, state.total_inset_frame_cnt, state.total_played_frame_cnt);
    sound::SoundBuffer* const buffer = device.secondary_buffer;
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
}

// Take no frame in this pass: the device is about to run dry.
constexpr int wait_for_device = -1;

// How many times the next frame is written; starts and pauses playback. A
// frame taken in the pass that pauses is the first of the new pre-roll.
// `waiting` counts frames held in sequence order (and the gaps before them)
// as part of the queue: they are what the listener hears next.
int repeat_count(PlayRing& ring, PlayState& state, bool frame_ready, int32_t waiting = 0) {
    PlaybackDevice& device = ring.run.device;
    const int32_t queue =
        wrapping_add(wrapping_sub(state.total_inset_frame_cnt, state.total_played_frame_cnt), waiting);
    engine_counters.play_queue_blocks.store(queue, std::memory_order_relaxed);

    if (!state.playing) {
        if (state.total_inset_frame_cnt >= play_preroll_blocks) {
            start_playback(device, state);
        } else if (short_preroll_due(ring, state, frame_ready)) {
            count(engine_counters.play_short_prerolls);
            start_playback(device, state);
        }
        return 1;
    }
    if (queue >= 1 && frame_ready) {
        switch (underrun(device, state)) {
        case Underrun::none: break;
        case Underrun::draining: return wait_for_device;
        case Underrun::dry: pause_playback(device, state); return 1;
        }
    }
    if (queue >= play_twice_below) return queue < play_drop_from ? 1 : 0;
    if (queue >= 1) return 2;
    pause_playback(device, state);
    return 1;
}

void clear_slot(PlaySlot& slot) {
    std::memset(slot.frame, 0, sizeof slot.frame);
    slot.frame_len = 0;
    slot.user_value = 0;
    slot.free_flag.store(1, std::memory_order_release);
}

// Fills out with a concealment frame and counts it. At the first frame of a
// loss, the block written last fades into it where the device has not yet
// taken that block and it is the concealer's last frame (`last_is_history`).
void conceal_frame(PlayRing& ring, const PlayState& state, bool last_is_history, int16_t* out) {
    int16_t previous[play_block_bytes / 2];
    const bool changed = ring.concealer.conceal(out, previous);
    count(engine_counters.play_frames_concealed);
    const int32_t last = state.total_inset_frame_cnt - 1;
    DevicePosition at;
    if (changed && last_is_history && last >= 0 &&
        (!state.playing ||
         (device_position(ring.run.device, state, &at) && at.write <= int64_t{last} * play_block_bytes)))
        dsound_write_in_data(&ring.run.device, previous, static_cast<uint32_t>(last));
}

// Writes the block as many times as the repeat count says and counts it.
// With concealment on, a second copy is a concealment frame.
void write_block(PlayRing& ring, PlayState& state, const int16_t* pcm, int repeat, bool conceal_copies) {
    PlaybackDevice& device = ring.run.device;
    int16_t concealed[play_block_bytes / 2];
    bool written = false;
    for (int n = 0; n < repeat; ++n) {
        const int16_t* block = pcm;
        if (n > 0 && conceal_copies) {
            conceal_frame(ring, state, written, concealed);  // the first copy, written just now, fades into it
            block = concealed;
        }
        // A failed write is not counted: the next write goes to the same block.
        written = dsound_write_in_data(&device, block, static_cast<uint32_t>(state.total_inset_frame_cnt)) == 0;
        if (written) {
            state.total_inset_frame_cnt = wrapping_add(state.total_inset_frame_cnt, 1);
            count(engine_counters.play_blocks_written);
        }
    }
    if (repeat == 0)
        count(engine_counters.play_frames_dropped);
    else if (repeat == 2)
        count(engine_counters.play_frames_doubled);
}

// ---- frames in sequence order ----

std::atomic<bool> g_concealment{false};

int16_t seq_diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }

bool was_played(const PlayOrder& o, uint16_t seq) { return (o.played[seq / 8] >> (seq % 8)) & 1u; }

void mark_played(PlayOrder& o, uint16_t seq, bool played) {
    const auto bit = static_cast<uint8_t>(1u << (seq % 8));
    o.played[seq / 8] = static_cast<uint8_t>(played ? o.played[seq / 8] | bit : o.played[seq / 8] & ~bit);
}

PlayOrder::Held& held_entry(PlayOrder& o, uint16_t seq) { return o.held[seq % play_seq_window]; }

bool holds(PlayOrder& o, uint16_t seq) {
    const PlayOrder::Held& e = held_entry(o, seq);
    return e.present && e.seq == seq;
}

// A peer that started over (a jump of more than play_seq_jump): the frames
// held keep their order, the gaps between them are given up, and the new
// sequence follows them.
void start_sequence_over(PlayOrder& o, uint16_t incoming) {
    uint16_t to = o.next_seq;
    const uint32_t held = o.held_count;
    for (uint16_t from = o.next_seq, found = 0; found < held; ++from) {
        if (!holds(o, from)) {
            if (seq_diff(from, o.max_seen) <= 0) count(engine_counters.play_frames_skipped);
            continue;
        }
        ++found;
        PlayOrder::Held& e = held_entry(o, from);
        if (from != to) {
            PlayOrder::Held& target = held_entry(o, to);
            target = e;
            target.seq = to;
            e.present = false;
        }
        ++to;
    }
    o.max_seen = static_cast<uint16_t>(to - 1);
    o.shift = static_cast<uint16_t>(o.shift + static_cast<uint16_t>(to - incoming));
}

// Takes one frame from the ring into sequence order; late ones and copies are dropped.
void order_take(PlayOrder& o, uint32_t slot_seq, const uint8_t* frame) {
    uint16_t seq = static_cast<uint16_t>(slot_seq + o.shift);
    if (!o.have_next) {
        o.have_next = true;
        o.next_seq = seq;
        o.max_seen = static_cast<uint16_t>(seq - 1);
    }
    if (const int d = seq_diff(seq, o.next_seq); d > play_seq_jump || d < -play_seq_jump) {
        start_sequence_over(o, seq);
        seq = static_cast<uint16_t>(slot_seq + o.shift);
    }
    if (seq_diff(seq, o.next_seq) < 0) {
        count(was_played(o, seq) ? engine_counters.play_frames_duplicate : engine_counters.play_frames_late);
        return;
    }
    if (holds(o, seq)) {
        count(engine_counters.play_frames_duplicate);
        return;
    }
    PlayOrder::Held& e = held_entry(o, seq);
    e.present = true;
    e.seq = seq;
    std::memcpy(e.frame, frame, play_frame_bytes);
    ++o.held_count;
    if (seq_diff(seq, o.max_seen) < 0)
        count(engine_counters.play_frames_reordered);
    else
        o.max_seen = seq;
}

// Frames held and the gaps before the last of them.
int32_t held_span(const PlayOrder& o) { return o.held_count == 0 ? 0 : seq_diff(o.max_seen, o.next_seq) + 1; }

// Whether the missing frame at next_seq is waited for no longer. In pre-roll:
// once the frames behind it would complete the pre-roll, or the pre-roll
// would start short anyway. Playing: once the device has less than
// play_gap_wait_blocks written ahead of it.
bool gap_turn_has_come(PlayRing& ring, const PlayState& state, int32_t span) {
    if (!state.playing)
        return state.total_inset_frame_cnt + span >= play_preroll_blocks || short_preroll_due(ring, state, false);
    DevicePosition at;
    const int64_t end = int64_t{state.total_inset_frame_cnt} * play_block_bytes;
    if (device_position(ring.run.device, state, &at))
        return end - at.write < int64_t{play_gap_wait_blocks} * play_block_bytes;
    return wrapping_sub(state.total_inset_frame_cnt, state.total_played_frame_cnt) < play_gap_wait_blocks;
}

void take_ring_into_order(PlayRing& ring) {
    for (;;) {
        PlaySlot& slot = ring.slots[ring.read_cnt % play_ring_slots];
        if (slot.ready_flag.load(std::memory_order_acquire) != 1) return;
        slot.ready_flag.store(0, std::memory_order_release);
        order_take(ring.order, ring.slot_seq[ring.read_cnt % play_ring_slots], slot.frame);
        clear_slot(slot);
        ++ring.read_cnt;
    }
}

// A pass in sequence order: every frame the ring holds goes into order, then
// at most one is written, or the missing one's turn is taken.
void ordered_pass(PlayRing& ring, PlayState& state, int16_t* pcm) {
    PlayOrder& o = ring.order;
    take_ring_into_order(ring);
    const bool conceal = g_concealment.load(std::memory_order_relaxed);

    enum class Next { none, frame, gap } next = Next::none;
    if (o.held_count > 0) next = holds(o, o.next_seq) ? Next::frame : Next::gap;
    if (next == Next::gap && !gap_turn_has_come(ring, state, held_span(o))) next = Next::none;
    // Without concealment a missing frame is skipped: the next held one takes its turn.
    while (next == Next::gap && !conceal) {
        count(engine_counters.play_frames_skipped);
        mark_played(o, o.next_seq, false);
        ++o.next_seq;
        next = holds(o, o.next_seq) ? Next::frame : Next::gap;
    }

    const int32_t span = held_span(o);
    const int repeat = repeat_count(ring, state, next != Next::none, next == Next::none ? span : span - 1);
    if (next == Next::none || repeat == wait_for_device) {
        idle(ring);
        return;
    }

    if (next == Next::frame) {
        PlayOrder::Held& e = held_entry(o, o.next_seq);
        int16_t samples = 0;
        hi_dec_frame(ring.run.codec, e.frame, pcm, &samples);
        extension_play_block(pcm, play_block_bytes / 2);
        // A dropped frame is never heard: the concealment goes on from what was.
        if (conceal && repeat > 0) ring.concealer.real_frame(pcm);
        e.present = false;
        --o.held_count;
        mark_played(o, o.next_seq, true);
    } else {
        conceal_frame(ring, state, true, pcm);
        mark_played(o, o.next_seq, false);
    }
    ++o.next_seq;
    write_block(ring, state, pcm, repeat, conceal);
}

// One pass: notification, repeat count, at most one frame.
void play_pass(PlayRing& ring, PlayState& state, int16_t* pcm) {
    PlaybackDevice& device = ring.run.device;
    take_notification(device, state);
    PlaySlot& slot = ring.slots[ring.read_cnt % play_ring_slots];
    // Once a frame with a sequence number comes, the run plays in sequence order.
    if (!ring.order.active && slot.ready_flag.load(std::memory_order_acquire) == 1 &&
        (ring.slot_seq[ring.read_cnt % play_ring_slots] & play_slot_has_seq) != 0)
        ring.order.active = true;
    if (ring.order.active) {
        ordered_pass(ring, state, pcm);
        return;
    }
    const bool frame_ready = slot.ready_flag.load(std::memory_order_acquire) == 1;
    const int repeat = repeat_count(ring, state, frame_ready);

    if (!frame_ready || repeat == wait_for_device) {
        idle(ring);
        return;
    }
    slot.ready_flag.store(0, std::memory_order_release);

    // With the header written at insert and a state reset for mu-law, decoding
    // always yields 320 samples; a failure is logged by the glue.
    int16_t samples = 0;
    hi_dec_frame(ring.run.codec, slot.frame, pcm, &samples);
    extension_play_block(pcm, play_block_bytes / 2);
    write_block(ring, state, pcm, repeat, false);

    clear_slot(slot);
    ++ring.read_cnt;
}

// Frames that play's stop leaves unheard: still in the ring, and blocks
// written that the device has not reached (all of them before playback began).
void count_discarded(PlayRing& ring, const PlayState& state) {
    uint64_t unheard = 0;
    for (const PlaySlot& slot : ring.slots)
        if (slot.ready_flag.load(std::memory_order_acquire) == 1) ++unheard;
    unheard += ring.order.held_count;
    DevicePosition at;
    if (!state.playing) {
        unheard += static_cast<uint32_t>(std::max(state.total_inset_frame_cnt, 0));
    } else if (device_position(ring.run.device, state, &at)) {
        const int64_t reached = (at.write + play_block_bytes - 1) / play_block_bytes;
        unheard += static_cast<uint64_t>(std::max<int64_t>(0, int64_t{state.total_inset_frame_cnt} - reached));
    }
    count(engine_counters.play_frames_discarded, unheard);
}

}  // namespace

uint32_t ThreadAudioPlay(void* argument) {
    auto* const ring = static_cast<PlayRing*>(argument);
    platform::thread_slot_set(platform::ThreadSlot::play_run, ring);
    vesk_debug(log_lifecycle, log_line::play_thread_start);
    ring->run.device.secondary_buffer->SetVolume(sound::SNDBVOLUME_MAX);

    PlayState state;
    int16_t pcm[play_block_bytes / 2] = {};
    while (!quit_requested(ring)) play_pass(*ring, state, pcm);
    count_discarded(*ring, state);

    vesk_debug(log_lifecycle, log_line::play_thread_quit);
    vesk_debug(log_lifecycle, log_line::play_thread_stop);
    play_thread_ending();
    platform::thread_slot_set(platform::ThreadSlot::play_run, nullptr);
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
    stop_thread(play.play_thread, play.play_thread_id, ring->run.quit_event, ring->run.stopping,
                ring->run.stopped_elsewhere, play_stop_wait_ms, log_line::play_stop_wait_fail,
                log_line::play_stop_wait_timeout);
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
        return ZV_ERR_ARGUMENT;
    }
    if (module_start_hook != nullptr) module_start_hook();
    PlayPart& play = module_state.play;
    PlayRing* const own_ring = this_threads_ring();
    if (own_ring == nullptr) {
        platform::lock_enter(play.play_lock);
    } else if (!enter_for_start_from_engine_thread(play.play_lock, own_ring->run.stopped_elsewhere)) {
        vesk_debug(log_timeout, log_line::play_start_refused);
        sound::start_error_note(StreamDirection::playback, "playback: started from the play thread while play stops");
        return ZV_ERR_ARGUMENT;
    }
    const platform::LockGuard guard(play.play_lock, platform::adopt_lock);
    if (play.play_thread != nullptr) return 0;

    PlayRing* const ring = ring_create();
    if (ring == nullptr) {
        vesk_debug(log_system, log_line::play_ring_alloc_fail);
        sound::start_error_note(StreamDirection::playback, "playback: no memory for the play ring");
        return ZV_ERR_ARGUMENT;
    }
    play.buff_play = ring;

    int result = ZV_OK;
    if (dsound_create(&play.playback_device) != 0) {
        vesk_debug(log_system, log_line::play_device_fail);
        sound::start_error_note(StreamDirection::playback, "playback device: cannot be opened");
        result = ZV_ERR_DEVICE;
    } else if ((ring->run.quit_event = platform::event_create(true, false)) == nullptr) {
        vesk_debug(log_system, log_line::play_quit_event_fail, platform::last_error());
        sound::start_error_note(StreamDirection::playback, "playback: the quit event cannot be created [ error %u ]",
                                platform::last_error());
        result = ZV_ERR_THREAD;
    } else {
        ring->run.device = play.playback_device;
        platform::event_reset(play.play_quit_event);
        play.play_thread = platform::thread_start(&ThreadAudioPlay, ring, &play.play_thread_id);
        if (play.play_thread == nullptr) {
            vesk_debug(log_system, log_line::play_thread_fail);
            sound::start_error_note(StreamDirection::playback,
                                    "playback: the play thread cannot be started [ error %u ]", platform::last_error());
            play.play_thread_id = 0;
            result = ZV_ERR_THREAD;
        }
    }
    if (result != ZV_OK) {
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
    if (PlayRing* const ring = this_threads_ring()) return ring->run.stopping.load(std::memory_order_acquire) ? 0 : 1;
    PlayPart& play = module_state.play;
    const platform::LockGuard guard(play.play_lock);
    return play.play_thread != nullptr ? 1 : 0;
}

namespace zv {
namespace {

// MAUD_insertFrame and zv_insert_frame_seq: the checks, then one slot filled
// under play_lock. `sequence` is null for a frame without one, which takes
// the sequence after the last stored once any frame came with one.
int insert_frame(const char* frame, unsigned int length, unsigned int user, const uint16_t* sequence) {
    const EngineCall call;
    if (!call) return 0;  // torn down: play does not run, the frame is dropped
    if (frame == nullptr) {
        vesk_debug(log_bad_argument, log_line::insert_null_frame);
        return ZV_ERR_ARGUMENT;
    }
    if (length > play_payload_max) {
        vesk_debug(log_bad_argument, log_line::insert_bad_length, static_cast<int>(length));
        return ZV_ERR_ARGUMENT;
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
            if (sequence != nullptr) {
                ring.seq_mode = true;
                ring.last_seq = *sequence;
            } else if (ring.seq_mode) {
                ++ring.last_seq;
            }
            ring.slot_seq[ring.write_cnt % play_ring_slots] = ring.seq_mode ? play_slot_has_seq | ring.last_seq : 0;
            ring.last_insert_ns.store(platform::now_ns(), std::memory_order_release);
            slot.ready_flag.store(1, std::memory_order_release);
            ++ring.write_cnt;
        }
    }
    if (full) {
        count(engine_counters.play_ring_full);
        vesk_debug(log_timeout, log_line::insert_ring_full, -4);
        return ZV_ERR_THREAD;
    }
    return 0;
}

}  // namespace
}  // namespace zv

int MAUD_insertFrame(char* frame, unsigned int length, unsigned int user) {
    return zv::insert_frame(frame, length, user, nullptr);
}

extern "C" int zv_insert_frame_seq(const unsigned char* payload, unsigned int length, unsigned int sequence) {
    const auto seq = static_cast<uint16_t>(sequence);
    return zv::insert_frame(reinterpret_cast<const char*>(payload), length, sequence, &seq);
}

extern "C" int zv_set_play_concealment(int on) {
    zv::g_concealment.store(on != 0, std::memory_order_relaxed);
    return 0;
}
