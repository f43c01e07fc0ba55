#include "module.h"

#include <cstring>

#include "capture_engine.h"
#include "codec_glue.h"
#include "detached_threads.h"
#include "log_levels.h"
#include "playback_engine.h"
#include "veskLog.h"

namespace zv {

ModuleState module_state;

void module_init()
{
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

    vesk_debug(log_lifecycle, "duneAud init. \r\n");
}

void module_deinit()
{
    PlayPart& play = module_state.play;
    CapturePart& capture = module_state.capture;

    stopAudioPlay();
    if (play.play_quit_event != nullptr) {
        platform::event_close(play.play_quit_event);
        play.play_quit_event = nullptr;
    }
    stopAudioCapture();

    // A thread that a stop had to leave running may still take callback_lock
    // (a capture callback that never returned). Deleting a lock under it would
    // be a use after free; keeping the locks a little longer is harmless.
    if (detached_threads_wait(detached_thread_wait_ms)) {
        platform::lock_delete(capture.callback_lock);
        capture.callback_lock = nullptr;
        platform::lock_delete(capture.capture_lock);
        capture.capture_lock = nullptr;
        platform::lock_delete(play.play_lock);
        play.play_lock = nullptr;
    }

    vesk_debug(log_lifecycle, "duneAud deinit. \r\n");
}

}  // namespace zv

CZuvaVud::CZuvaVud() = default;

CZuvaVud& CZuvaVud::operator=(const CZuvaVud&)
{
    return *this;
}
