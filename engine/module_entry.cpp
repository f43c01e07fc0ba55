// module_entry.cpp - attach and detach for the shared library.
//
// Linux has no library entry point with reasons; a load-time constructor and
// an unload-time destructor run the same handlers. Only the shared library
// has this file: tests of the static library run the handlers themselves.
#include <pthread.h>

#include "module.h"

namespace {

// Static destructors run at process exit before the library's unload
// handler, and at unload after it (when it no longer matters): this one
// tells the tear-down which of the two it is.
struct ExitWitness {
    ~ExitWitness() { zv::module_process_exiting(); }
};
ExitWitness exit_witness;

// The loader registers its own exit handler after the constructors of the
// libraries loaded with the program have run, so for those the witness above
// comes too late at exit. One made at the first start, from the running
// program, comes in time.
void witness_exit_from_a_start() { static const ExitWitness witness; }

// In the child of a fork none of our threads exist, nor the host's others.
void in_fork_child() { zv::module_other_threads_gone(); }

__attribute__((constructor)) void zuvavud_attach() {
    pthread_atfork(nullptr, nullptr, &in_fork_child);
    zv::module_start_hook = &witness_exit_from_a_start;
    zv::module_init();
}

__attribute__((destructor)) void zuvavud_detach() { zv::module_deinit(); }

}  // namespace
