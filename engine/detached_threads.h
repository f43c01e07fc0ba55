// detached_threads.h - threads that a stop could not wait for.
//
// A stop waits a bounded time for its thread. When the thread does not end in
// that time (a blocked device call, a host callback or log sink that does not
// return, or a stop called from the thread itself), the stop leaves the thread
// its run to release and parks the thread's handle here. The handle is closed
// once the thread has ended: at the next park or reap, and at the latest when
// the module is torn down, which waits for parked threads.
//
// Nothing here has a static destructor: the tear-down at process exit runs
// after the C++ static destructors of the library and still walks this list.
#pragma once

#include <cstdint>

#include "platform.h"

namespace zv {

// Takes over the handle of a thread that is still running (or just ended).
void detached_thread_park(platform::Thread* thread);

// Closes the handles of parked threads that have ended.
void detached_threads_reap();

// Waits up to timeout_ms in all for every parked thread to end and closes the
// handles of those that did. Returns true when no parked thread remains.
bool detached_threads_wait(uint32_t timeout_ms);

// Number of parked threads still running or not yet reaped (for tests).
unsigned detached_threads_count();

// Every other thread of the process is gone (process exit on Windows, the
// child of a fork): the list's lock is let go, since one of them may have
// held it, and the threads parked so far are forgotten, since none of them
// runs here (their handles stay open: closing one would wait for it).
void detached_threads_others_gone();

}  // namespace zv
