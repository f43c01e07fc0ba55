#include "module.h"

#include <atomic>
#include <chrono>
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

// Both sides use sequentially consistent order: a call either sees the module
// closed, or the tear-down sees the call in flight and waits for it.
bool drain_calls(uint32_t timeout_ms) {
    const auto deadline = platform::Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (calls_in_flight.load() != 0) {
        if (platform::Clock::now() > deadline) return false;
        platform::sleep_ms(1);
    }
    return true;
}

}  // namespace

EngineCall::EngineCall() {
    calls_in_flight.fetch_add(1);
    open_ = module_open.load();
}

EngineCall::~EngineCall() { calls_in_flight.fetch_sub(1); }

void module_process_exiting() { process_exiting.store(true); }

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

    // From here every exported call returns at once; those already inside
    // finish first, so that none is left inside a lock that goes below.
    module_open.store(false);
    const bool drained = drain_calls(engine_call_drain_ms);

    stopAudioPlay();
    if (play.play_quit_event != nullptr) {
        platform::event_close(play.play_quit_event);
        play.play_quit_event = nullptr;
    }
    stopAudioCapture();

    // A thread that a stop had to leave running may still take callback_lock
    // (a capture callback that has not returned), and it runs our code when it
    // gets back. Unloaded from a living process, the library waits for it:
    // unmapping the code under it would crash the host. At process exit the
    // code stays mapped, so the wait is bounded and the locks are kept.
    bool threads_ended = detached_threads_wait(detached_thread_wait_ms);
    if (!threads_ended && !process_exiting.load() && !image_can_be_pinned) {
        vesk_debug(log_timeout, log_line::module_deinit_waits);
        while (!threads_ended) threads_ended = detached_threads_wait(detached_thread_wait_ms);
    }
    if (threads_ended && drained) {
        platform::lock_delete(capture.callback_lock);
        capture.callback_lock = nullptr;
        platform::lock_delete(capture.capture_lock);
        capture.capture_lock = nullptr;
        platform::lock_delete(play.play_lock);
        play.play_lock = nullptr;
    }

    vesk_debug(log_lifecycle, log_line::module_deinit);
}

}  // namespace zv

CZuvaVud::CZuvaVud() = default;

CZuvaVud& CZuvaVud::operator=(const CZuvaVud&) { return *this; }
