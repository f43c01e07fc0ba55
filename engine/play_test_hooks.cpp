// play_test_hooks.cpp - the play seams of test builds, through settable hooks.
#include "play_test_hooks.h"

#include <new>

#include "play_seams.h"

namespace zv {

PlayRingAllocator play_ring_allocator = &play_ring_allocate_default;
void (*play_thread_end_hook)() = nullptr;

void* play_ring_allocate_default(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

void* play_ring_allocate(std::size_t bytes) { return play_ring_allocator(bytes); }

void play_thread_ending() {
    if (play_thread_end_hook != nullptr) play_thread_end_hook();
}

}  // namespace zv
