// capture_engine.h - the capture thread, the capture packet and the capture functions.
#pragma once

#include <cstdint>

namespace zv {

// Stops capture if it runs; nothing otherwise. Run by MAUD_stopCapture and module_deinit.
void stopAudioCapture();

}  // namespace zv
