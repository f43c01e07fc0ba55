// play_seams.cpp - the shipped library's play seams.
#include "play_seams.h"

#include <new>

namespace zv {

void* play_ring_allocate(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

void play_thread_ending() {}

}  // namespace zv
