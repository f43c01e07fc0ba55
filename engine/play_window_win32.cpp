// play_window_win32.cpp - the window the playback device cooperates with.
// Ours first: windows.h defines macros (WAVE_FORMAT_PCM) over our names.
#include "playback_device.h"

#include <windows.h>

namespace zv {

// Chosen anew at every play start: the host's window in front, or the
// desktop when nothing is in front (a service, a locked session).
void* choose_play_window() {
    HWND window = GetForegroundWindow();
    if (window == nullptr) window = GetDesktopWindow();
    return window;
}

}  // namespace zv
