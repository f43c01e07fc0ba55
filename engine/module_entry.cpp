// module_entry.cpp - attach and detach for the shared library.
//
// Linux has no library entry point with reasons; a load-time constructor and
// an unload-time destructor run the same handlers. Only the shared library
// has this file: tests of the static library run the handlers themselves.
#include "module.h"

namespace {

// Static destructors run at process exit before the library's unload
// handler, and at unload after it (when it no longer matters): this one
// tells the tear-down which of the two it is.
struct ExitWitness {
    ~ExitWitness() { zv::module_process_exiting(); }
};
ExitWitness exit_witness;

__attribute__((constructor)) void zuvavud_attach() { zv::module_init(); }

__attribute__((destructor)) void zuvavud_detach() { zv::module_deinit(); }

}  // namespace
