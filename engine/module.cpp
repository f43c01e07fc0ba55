#include "module.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "capture_engine.h"
#include "codec_glue.h"
#include "detached_threads.h"
#include "log_levels.h"
#include "log_lines.h"
#include "platform.h"
#include "playback_engine.h"
#include "veskLog.h"

namespace zv {

ModuleState module_state;

namespace {

// Windows lets the unload handler pin the image for the rest of the process
// (dll_main.cpp); the Linux loader has decided to unmap by the time the
// handler runs, so there the tear-down waits instead.
#if defined(_WIN32)
constexpr bool image_can_be_pinned = true;
#else
constexpr bool image_can_be_pinned = false;
#endif

// Constant-initialised and trivially destructible: the tear-down at process
// exit runs after the library's C++ static destructors.
constinit std::atomic<bool> module_open{false};
constinit std::atomic<int> calls_in_flight{0};
constinit std::atomic<bool> process_exiting{false};
constinit std::atomic<bool> other_threads_gone{false};

// The tear-down's waits run on the system's clock (module_deinit holds a
// RealTimeScope): a test may drive the engine's time, and the budget of an
// exiting process is the host's wall time.
constexpr int64_t no_deadline = INT64_MAX;
constinit std::atomic<int64_t> teardown_deadline_ns{no_deadline};

int64_t real_now_ns() {
    const platform::RealTimeScope real_time;  // also for a stop on a host thread meanwhile
    return static_cast<int64_t>(platform::now_ns());
}

// What is left of the tear-down's budget, at most `wanted_ms`.
uint32_t budget_left_ms(uint32_t wanted_ms) {
    const int64_t deadline = teardown_deadline_ns.load();
    if (deadline == no_deadline) return wanted_ms;
    const int64_t left_ns = deadline - real_now_ns();
    if (left_ns <= 0) return 0;
    const int64_t left_ms = (left_ns + 999'999) / 1'000'000;
    return left_ms < wanted_ms ? static_cast<uint32_t>(left_ms) : wanted_ms;
}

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

void (*module_start_hook)() = nullptr;

EngineCall::EngineCall() {
    calls_in_flight.fetch_add(1);
    open_ = module_open.load();
    if (!open_) calls_in_flight.fetch_sub(1);
}

EngineCall::~EngineCall() {
    if (open_) calls_in_flight.fetch_sub(1);
}

void module_process_exiting() { process_exiting.store(true); }

void module_other_threads_gone() {
    other_threads_gone.store(true);
    detached_threads_others_gone();
}

uint32_t module_stop_wait_ms(uint32_t wanted_ms) { return budget_left_ms(wanted_ms); }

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

CZuvaVud::CZuvaVud() = default;

CZuvaVud& CZuvaVud::operator=(const CZuvaVud&) { return *this; }
