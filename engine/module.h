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
struct PlayRun;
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
    AudioCaptureCB capture_callback;  // under callback_lock
    platform::Lock* callback_lock;    // the callback pointer and each call of it
    CaptureRun* capture_run;          // the running start's run, under capture_lock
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
    PlayRun* play_run;           // the running start's run (buff_play is its ring)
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
// running before it deletes the locks they may still take, when the process
// is exiting. When the library is unloaded from a living process it waits
// for them to end, however long: their code must stay mapped while they run.
inline constexpr uint32_t detached_thread_wait_ms = 3000;

// How long module_deinit waits for exported calls still in progress.
inline constexpr uint32_t engine_call_drain_ms = 3000;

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

// Called by the shared library's exit handler: from then on module_deinit
// knows the process is ending and its code stays mapped to the end.
void module_process_exiting();

}  // namespace zv
