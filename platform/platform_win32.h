// platform_win32.h - what the Win32 build's own code may know of the handles.
//
// Only code that calls Win32 itself (the DirectSound backend, DllMain)
// includes this; the engine sees platform.h alone.
#pragma once

#include "platform.h"

namespace zv::platform {

// The event's Win32 HANDLE (an Event* is one). Null stays null.
void* native_event_handle(Event* event);

}  // namespace zv::platform
