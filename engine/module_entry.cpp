// module_entry.cpp - attach and detach for the shared library.
//
// Linux has no library entry point with reasons; a load-time constructor and
// an unload-time destructor run the same handlers. Only the shared library
// has this file: tests of the static library run the handlers themselves.
#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "module.h"

namespace {

// At process exit the handlers registered with atexit run before the
// libraries' destructors, at unload after them (when it no longer matters):
// this one tells the tear-down which of the two it is. The loader registers
// its own exit handler after the constructors of the libraries loaded with
// the program, so a handler registered from here runs too late for those;
// each start registers it again, from the running program.
void on_process_exit() { zv::module_process_exiting(); }

constinit std::atomic<bool> exit_handler_after_start{false};

void register_exit_handler_once() {
    if (!exit_handler_after_start.exchange(true)) std::atexit(&on_process_exit);
}

// In the child of a fork none of our threads exist, nor the host's others.
void in_fork_child() { zv::module_other_threads_gone(); }

__attribute__((constructor)) void zuvavud_attach() {
    std::atexit(&on_process_exit);
    pthread_atfork(nullptr, nullptr, &in_fork_child);
    zv::module_start_hook = &register_exit_handler_once;
    zv::module_init();
}

__attribute__((destructor)) void zuvavud_detach() { zv::module_deinit(); }

}  // namespace
