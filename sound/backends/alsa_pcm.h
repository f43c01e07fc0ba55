// alsa_pcm.h - opening and setting up an ALSA PCM within a bounded time.
//
// Through a sound server that hangs (stopped rather than gone), snd_pcm_open
// and snd_pcm_hw_params block until the server answers again. So every open
// runs on a thread of its own that its owner may give up on: the owner waits
// as long as it likes, and an attempt given up closes whatever it opened once
// the library returns.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backend.h"

namespace zv::sound::alsa {

// What a stream gets from the device. The stream moves `chunk_frames` at a
// time: at most 20 ms, and never more than a device period.
struct PcmGeometry {
    uint32_t period_frames = 0;
    uint32_t buffer_frames = 0;
    uint32_t chunk_frames = 0;
};

// How long a caller waits on a sound server at most. A healthy server
// answers within milliseconds, a busy machine's within tens; a stopped one
// not at all. The check of a new device (a process's first open also loads
// libasound's plugins); that check and the set-up of the device's first
// stream together, so that a start, which holds the engine's lock, never
// waits on a hung server for a second; and a close.
inline constexpr std::chrono::milliseconds probe_timeout{800};
inline constexpr std::chrono::milliseconds open_budget{950};
inline constexpr std::chrono::milliseconds close_wait{500};

// Frames in the 20 ms the backend moves at a time, at least one.
uint32_t chunk_frames_for(uint32_t rate);

// The device a direction opens: ZV_ALSA_PLAY_DEVICE / ZV_ALSA_CAPTURE_DEVICE,
// or "default".
std::string device_name(StreamDirection direction);

// libasound writes its complaints ("ALSA lib ...") to stderr unless told
// otherwise. While one of these lives, what it says on this thread goes to
// the debug log at level 6 instead; the thread's previous handler comes back
// when it goes. Every thread that calls libasound for us holds one.
class LibraryMessagesToLog {
public:
    LibraryMessagesToLog();
    ~LibraryMessagesToLog();
    LibraryMessagesToLog(const LibraryMessagesToLog&) = delete;
    LibraryMessagesToLog& operator=(const LibraryMessagesToLog&) = delete;

private:
    snd_local_error_handler_t previous_;
};

// Threads still opening or closing a PCM, abandoned ones included: a test
// waits for 0 before it frees ALSA's configuration at exit.
int pcm_threads_busy();

// Closes a PCM handle; null is ignored. Closing talks to a sound server too,
// so it runs on a thread of its own and is waited for a short while only: a
// close that hangs finishes on its own once the server answers.
struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const;
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Closes a handle of a device that is gone on a thread of its own, without
// waiting for it.
void close_in_background(PcmHandle pcm);

class OpenAttempt {
public:
    // Opens `device` in non-blocking mode (or takes `opened`, already open)
    // and, with a format, sets it up: RW interleaved access, the format with
    // ALSA's rate conversion where the device lacks the rate, 20 ms periods,
    // a buffer of three periods; prepares it, and starts it for capture.
    // Never blocks the caller.
    OpenAttempt(const std::string& device, StreamDirection direction, std::optional<WaveFormat> format,
                PcmHandle opened = nullptr);
    // Gives up: the handle, if any, is closed now or when the open returns.
    ~OpenAttempt();
    OpenAttempt(const OpenAttempt&) = delete;
    OpenAttempt& operator=(const OpenAttempt&) = delete;

    // True once the attempt has ended, waiting for that up to `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);
    bool finished() { return wait_for(std::chrono::milliseconds(0)); }

    // Once finished: 0, or the negative errno of the step that failed.
    int error() const;
    // Once finished with an error: the call that failed, e.g. "snd_pcm_open".
    const char* failed_step() const;
    // True when the failure says the device cannot take the format.
    bool format_refused() const;
    // Once finished without an error: the handle (once) and its geometry.
    PcmHandle take(PcmGeometry* geometry);

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared, const std::string& device, StreamDirection direction,
                    const std::optional<WaveFormat>& format, PcmHandle pcm);

    std::shared_ptr<Shared> shared_;
};

}  // namespace zv::sound::alsa
