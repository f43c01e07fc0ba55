// module.h - the engine's module-wide state and its set-up and tear-down.
//
// One instance per process, in static storage. module_init runs when the
// library is loaded and module_deinit when it is unloaded (module_entry.cpp);
// tests of the static library call them directly.
//
// The engine layer (engine/): module state and lifecycle, the codec glue, the
// playback device and engine, the capture device and engine. It includes
// include/, platform/, sound/ (sound.h and device_counters.h, never a
// backend) and veskLog.h, and reaches the codecs only through the HI_VOICE_
// functions. It promises that no exported function throws, that each returns
// its documented code, and that every failure and every change of a thread's
// state is logged.
#pragma once

#include <cstdint>
#include <type_traits>

#include "capture_device.h"
#include "platform.h"
#include "playback_device.h"
#include "zuvaVud.h"

namespace zv {

struct PlayRing;
struct CaptureRun;

// The engine's codec records: G.711 keeps nothing but the type, so 8 bytes do.
struct alignas(4) EngineCodecState {
    unsigned char bytes[8];
};

// Cleared to zero as a whole by module_init.
struct CapturePart {
    platform::Event* capture_quit_event;      // manual reset; made by each capture start
    platform::Thread* capture_thread_handle;  // non-null exactly while capture runs
    uint32_t capture_thread_id;
    uint32_t capture_user;  // the host's value, handed to the callback
    CaptureDevice capture_device;
    EngineCodecState enc_state;       // only the capture thread uses it after attach
    platform::Lock* capture_lock;     // capture start, stop and status
    AudioCaptureCB capture_callback;  // atomic: stored by the setter, read as each call begins
    platform::Lock* callback_lock;    // each call of the callback
    CaptureRun* capture_run;          // the running start's run, under capture_lock
    // The hand-over between MAUD_setAudioCaptureCB and the calls, all atomic:
    // the setter never takes callback_lock, so a callback slower than a block
    // cannot keep it out, and it waits only for a call that began before it.
    uint32_t callback_sets;       // callbacks set so far (wrapping)
    uint32_t callback_call_set;   // callback_sets as the call in progress began
    uint32_t callback_calling;    // 1 while a call of the callback runs
    uint32_t callback_caller_id;  // the thread of the call in progress
};

// Cleared to zero as a whole by module_init.
struct PlayPart {
    platform::Event* play_quit_event;  // manual reset; made once by module_init
    platform::Thread* play_thread;     // non-null exactly while play runs
    uint32_t play_thread_id;
    PlayRing* buff_play;  // allocated by the play start, freed by the stop
    PlaybackDevice playback_device;
    EngineCodecState dec_state;  // only the play thread uses it after attach
    platform::Lock* play_lock;   // play start, stop, status and frame insertion
};

struct ModuleState {
    CapturePart capture;
    PlayPart play;
};
static_assert(std::is_trivially_copyable_v<ModuleState>, "module_init clears the parts with memset");

extern ModuleState module_state;

void module_init();
void module_deinit();

// How long module_deinit waits, in all, for threads that a stop had to leave
// running before it deletes the locks they may still take. When the library
// is unloaded from a living process it waits for them to end, however long:
// their code must stay mapped while they run.
inline constexpr uint32_t detached_thread_wait_ms = 3000;

// How long module_deinit waits for exported calls still in progress when the
// library is unloaded.
inline constexpr uint32_t engine_call_drain_ms = 3000;

// What process exit may spend in module_deinit, whatever the host's threads
// and callbacks do: every wait of the tear-down (calls in progress, engine
// locks, the stops, threads left running) shares it, on the real clock. What
// is still busy when it runs out is left to the end of the process, which
// keeps our code mapped; the locks are then kept too.
inline constexpr uint32_t process_exit_budget_ms = 1000;

// Every exported engine function holds one of these for its whole call. It
// is false before module_init and from the start of module_deinit on: the
// function then returns at once without touching a lock.
class EngineCall {
public:
    EngineCall();
    ~EngineCall();
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool open_;
};

// Called by the library's exit handler: from then on module_deinit knows the
// process is ending (its code stays mapped to the end) and keeps to
// process_exit_budget_ms.
void module_process_exiting();

// Called when every other thread of the process is gone: at process exit on
// Windows, and in the child of a fork. module_deinit then waits for none of
// them (their calls never finish, their threads never end) and only tries
// each lock once, since an ended thread may hold it.
void module_other_threads_gone();

// Set by the shared library's entry file: run by each start. An exit handler
// registered then runs before the library's tear-down at process exit, which
// one registered while the library was loaded with the program does not.
extern void (*module_start_hook)();

// The wait a stop may take: wanted_ms, cut to what the tear-down has left of
// its budget while it runs.
uint32_t module_stop_wait_ms(uint32_t wanted_ms);

}  // namespace zv
