// play_seams.h - two calls of the play engine that test builds take over.
//
// The shipped library links play_seams.cpp (plain allocation, nothing at the
// thread's end); test builds link play_test_hooks.cpp instead, whose hooks
// (play_test_hooks.h) fail the allocation or read the thread's CPU clock.
#pragma once

#include <cstddef>

namespace zv {

// The ring block of a start (null: the allocation failed). The memory must
// come from ::operator new, which frees it.
void* play_ring_allocate(std::size_t bytes);

// On the play thread, just before it lets go of its resources.
void play_thread_ending();

}  // namespace zv
