/*
 * Keeps one process-wide tap in an atomic pointer, so render threads read it without a lock while
 * another thread replaces it.
 */
#include "play_tap.h"

#include <atomic>

namespace zv::sound {
namespace {

std::atomic<PlayTap> play_tap{nullptr};

}  // namespace

void set_play_tap(PlayTap tap) { play_tap.store(tap, std::memory_order_release); }

void play_tap_feed(const uint8_t* bytes, uint32_t count, const WaveFormat& format) {
    const PlayTap tap = play_tap.load(std::memory_order_acquire);
    if (tap == nullptr || format.wBitsPerSample != 16 || format.nChannels != 1) return;
    // An odd last byte is dropped: 5 bytes make 2 samples.
    tap(bytes, count / 2);
}

}  // namespace zv::sound
