// start_error.h - why the last start of a direction failed, as a sentence for
// people: the device or file, and the system's reason.
//
// A start resets its direction's text; whoever meets the failure first notes
// it (a backend knows the device and the system's reason, the engine only the
// step that failed), and later notes of the same start are dropped. The text
// lives in static storage: the pointer stays valid for the life of the
// library, and its content until the next start of the direction. Used by
// the host's threads only, at a start.
#pragma once

#include <cstdint>

#include "backend.h"

namespace zv::sound {

void start_error_reset(StreamDirection direction);
// Keeps the sentence unless this start already has one.
void start_error_note(StreamDirection direction, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A step of the device's set-up that failed with `result`, as the sentence
// when the layer gave none: "playback device: SetFormat failed [ result 0x88780032 ]".
void start_error_note_step(StreamDirection direction, const char* step, int32_t result);
// The sentence of the last start, empty when it succeeded or none ran yet.
const char* start_error_text(StreamDirection direction);

}  // namespace zv::sound
