// playback_engine.h - the play ring, the play thread and the play functions.
#pragma once

#include <cstdint>

namespace zv {

// Stops play if it runs; nothing otherwise. Run by MAUD_stopPlay and module_deinit.
void stopAudioPlay();

}  // namespace zv
