// The commands of zvcodec; each returns the process exit code.
#pragma once

#include "cli.h"

namespace zv::tool {

int run_encode(const Options &opts);
int run_decode(const Options &opts);
int run_transcode(const Options &opts);
int run_info(const Options &opts);
int run_roundtrip(const Options &opts);
int run_rtp(const Options &opts);

}  // namespace zv::tool
