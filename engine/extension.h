// extension.h - the engine's side of zuvaVud_ext.h: gain and mute on both
// paths and the capture processing, each a no-op while at its default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

// Play thread: a decoded block, before it is written into the play buffer.
void extension_play_block(int16_t* pcm, std::size_t samples);
// Capture thread: a captured block, before it is encoded.
void extension_capture_block(int16_t* pcm, std::size_t samples);

// Copies text into dst[size], always terminated; text too long for it is cut
// at a character's start, never inside a UTF-8 sequence.
void copy_utf8_text(char* dst, std::size_t size, const std::string& text);

}  // namespace zv
