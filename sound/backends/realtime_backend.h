// realtime_backend.h - the realtime backend, for runs without a sound card: each
// stream moves its buffer's cursor with a steady clock at the format's byte
// rate, one period at a time, and plays into a WAV file (or nowhere) or
// records from a looped WAV file, a sine tone or silence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend.h"

namespace zv::sound {

struct RealtimeConfig {
    std::string play_file;     // playback: WAV file to write, empty: discard
    std::string capture_file;  // capture: WAV file to loop, empty: tone or silence
    uint32_t tone_hz = 0;      // capture without a file: sine of this many Hz, 0: silence
    uint32_t period_ms = 10;
};

// The capture file is read here: an unreadable file fails with SNDERR_NODRIVER,
// and *why names the file and the reason. Streams fail to open with
// SNDERR_NODRIVER when the play file cannot be created, SNDERR_BADFORMAT when
// the capture file's format is not the buffer's, and note why for the start
// (start_error.h).
int32_t realtime_backend_create(StreamDirection direction, const RealtimeConfig& config, std::unique_ptr<Backend>* out,
                                std::string* why);

}  // namespace zv::sound
