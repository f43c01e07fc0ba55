// play_test_hooks.h - the play seams of test builds (play_seams.h), as hooks
// a test sets while play is stopped.
#pragma once

#include <cstddef>

namespace zv {

// Allocates the ring block at each start (null: the allocation failed). The
// memory must come from ::operator new, which frees it. Default: nothrow new.
using PlayRingAllocator = void* (*)(std::size_t bytes);
extern PlayRingAllocator play_ring_allocator;
void* play_ring_allocate_default(std::size_t bytes);

// Called on the play thread just before it lets go of its resources, e.g. to
// read the thread's CPU clock. Null by default.
extern void (*play_thread_end_hook)();

}  // namespace zv
