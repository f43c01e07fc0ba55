// commands.h - the three things the talk tool does.
#pragma once

#include "options.h"

namespace zv::talk {

// Each returns the exit status; failures are thrown as zv::tool::Failure.
int run_loopback(const Options& options);
int run_play(const Options& options);
int run_record(const Options& options);

}  // namespace zv::talk
