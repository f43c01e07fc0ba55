// start_error.cpp - one sentence per direction.
#include "start_error.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zv::sound {
namespace {

struct Sentence {
    char text[512] = "";
};

std::mutex sentence_mutex;
Sentence sentences[2];

Sentence& sentence_of(StreamDirection direction) { return sentences[direction == StreamDirection::playback ? 0 : 1]; }

}  // namespace

void start_error_reset(StreamDirection direction) {
    std::lock_guard guard(sentence_mutex);
    sentence_of(direction).text[0] = '\0';
}

void start_error_note(StreamDirection direction, const char* format, ...) {
    std::lock_guard guard(sentence_mutex);
    Sentence& s = sentence_of(direction);
    if (s.text[0] != '\0') return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(s.text, sizeof s.text, format, args);
    va_end(args);
}

void start_error_note_step(StreamDirection direction, const char* step, int32_t result) {
    start_error_note(direction, "%s device: %s failed [ result 0x%08x ]", direction_name(direction), step,
                     static_cast<unsigned>(result));
}

const char* start_error_text(StreamDirection direction) { return sentence_of(direction).text; }

}  // namespace zv::sound
