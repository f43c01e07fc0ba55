// lifecycle.cpp - module set-up and tear-down: above both engines, whose
// stops the tear-down runs.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "capture_engine.h"
#include "codec_glue.h"
#include "detached_threads.h"
#include "log_levels.h"
#include "log_lines.h"
#include "module.h"
#include "module_calls.h"
#include "platform.h"
#include "playback_engine.h"
#include "veskLog.h"

namespace zv {
namespace {

using namespace module_detail;

// Windows lets the unload handler pin the image for the rest of the process
// (dll_main.cpp); the Linux loader has decided to unmap by the time the
// handler runs, so there the tear-down waits instead.
#if defined(_WIN32)
constexpr bool image_can_be_pinned = true;
#else
constexpr bool image_can_be_pinned = false;
#endif

// Only calls that found the module open are waited for: a host thread that
// keeps calling in while the module goes gets out at once and never holds the
// count up. Both sides use sequentially consistent order: a call either sees
// the module closed, or the tear-down sees the call in flight and waits for it.
bool drain_calls(uint32_t timeout_ms) {
    const auto deadline = real_now_ns() + int64_t{budget_left_ms(timeout_ms)} * 1'000'000;
    while (calls_in_flight.load() != 0) {
        if (real_now_ns() >= deadline) return false;
        platform::sleep_ms(1);
    }
    return true;
}

// Enters an engine lock for the tear-down: waits while the budget lasts, and
// when the other threads are gone tries once (an ended thread may hold it).
bool enter_for_teardown(platform::Lock* lock) {
    if (teardown_deadline_ns.load() == no_deadline) {
        platform::lock_enter(lock);
        return true;
    }
    while (!platform::lock_try_enter(lock)) {
        if (budget_left_ms(1) == 0) return false;
        platform::sleep_ms(1);
    }
    return true;
}

}  // namespace

using namespace module_detail;

void module_init() {
    PlayPart& play = module_state.play;
    std::memset(&play, 0, sizeof play);
    play.play_lock = platform::lock_create();
    play.play_quit_event = platform::event_create(true, false);
    platform::event_reset(play.play_quit_event);
    hi_dec_init(&play.dec_state);

    CapturePart& capture = module_state.capture;
    std::memset(&capture, 0, sizeof capture);
    capture.capture_lock = platform::lock_create();
    capture.callback_lock = platform::lock_create();
    hi_enc_init(&capture.enc_state);

    module_open.store(true);
    vesk_debug(log_lifecycle, log_line::module_init);
}

void module_deinit() {
    PlayPart& play = module_state.play;
    CapturePart& capture = module_state.capture;
    const platform::RealTimeScope real_time;  // a clock nobody moves never holds up an unload or exit

    // Unloaded from a living process, the tear-down waits as long as its
    // steps need. At process exit it keeps to one budget, and with the other
    // threads gone it waits for nothing at all.
    const bool alone = other_threads_gone.load();
    const bool exiting = alone || process_exiting.load();
    if (exiting)
        teardown_deadline_ns.store(alone ? real_now_ns() : real_now_ns() + process_exit_budget_ms * 1'000'000LL);

    // From here every exported call returns at once; those already inside
    // finish first, so that none is left inside a lock that goes below.
    module_open.store(false);
    const bool drained = !alone && drain_calls(engine_call_drain_ms);

    const bool play_entered = enter_for_teardown(play.play_lock);
    if (play_entered) {
        stopAudioPlay();
        if (play.play_quit_event != nullptr) {
            platform::event_close(play.play_quit_event);
            play.play_quit_event = nullptr;
        }
        platform::lock_leave(play.play_lock);
    }
    const bool capture_entered = enter_for_teardown(capture.capture_lock);
    if (capture_entered) {
        stopAudioCapture();
        platform::lock_leave(capture.capture_lock);
    }

    // A thread that a stop had to leave running may still take callback_lock
    // (a capture callback that has not returned), and it runs our code when it
    // gets back. Unloaded from a living process, the library waits for it:
    // unmapping the code under it would crash the host. At process exit the
    // code stays mapped, so the wait is bounded and the locks are kept.
    bool threads_ended = detached_threads_wait(budget_left_ms(detached_thread_wait_ms));
    if (!threads_ended && !exiting && !image_can_be_pinned) {
        vesk_debug(log_timeout, log_line::module_deinit_waits);
        while (!threads_ended) threads_ended = detached_threads_wait(detached_thread_wait_ms);
    }
    if (threads_ended && drained && play_entered && capture_entered) {
        platform::lock_delete(capture.callback_lock);
        capture.callback_lock = nullptr;
        platform::lock_delete(capture.capture_lock);
        capture.capture_lock = nullptr;
        platform::lock_delete(play.play_lock);
        play.play_lock = nullptr;
    }

    vesk_debug(log_lifecycle, log_line::module_deinit);
    teardown_deadline_ns.store(no_deadline);
}

}  // namespace zv
