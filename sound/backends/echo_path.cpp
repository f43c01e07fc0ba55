#include "echo_path.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zv::sound {
namespace {

constexpr uint32_t ring_frames = 1u << 16;  // 8 s at 8000 Hz: longer than any delay allowed
constexpr uint32_t delay_ms_max = 2000;
constexpr uint32_t loss_db_max = 120;

// Each entry: the frame's index in the upper 48 bits, the sample below.
std::atomic<uint64_t> ring[ring_frames];

// Where the play streams stand: how many run, the first frame of the one
// that began last, and one past the last frame stored.
std::atomic<int> play_streams{0};
std::atomic<uint64_t> play_first{0};
std::atomic<uint64_t> played_end{0};

constexpr auto play_wait_max = std::chrono::milliseconds(250);

// Waits, boundedly, until a running play stream has stored every frame
// before `end` that it will play.
void await_played(uint64_t end) {
    const auto give_up = platform::Clock::now() + play_wait_max;
    while (play_streams.load(std::memory_order_acquire) > 0 && play_first.load(std::memory_order_acquire) < end &&
           played_end.load(std::memory_order_acquire) < end && platform::Clock::now() < give_up)
        platform::sleep_ms(1);
}

const platform::Clock::time_point epoch = platform::Clock::now();

bool parse_whole(const char* begin, const char* end, uint32_t max, uint32_t* out) {
    if (begin == end) return false;
    uint32_t n = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<uint32_t>(*p - '0');
        if (n > max) return false;
    }
    *out = n;
    return true;
}

bool usable(const WaveFormat& format) { return format.wBitsPerSample == 16 && format.nChannels == 1; }

}  // namespace

bool echo_from_environment(EchoSetting* out) {
    *out = EchoSetting{};
    const char* v = std::getenv("ZV_SOUND_ECHO");
    if (v == nullptr || *v == '\0') return true;
    const char* colon = std::strchr(v, ':');
    if (colon == nullptr) return false;
    uint32_t ms = 0;
    uint32_t db = 0;
    if (!parse_whole(v, colon, delay_ms_max, &ms) || ms == 0) return false;
    if (!parse_whole(colon + 1, v + std::strlen(v), loss_db_max, &db)) return false;
    out->delay_ms = ms;
    out->gain = std::pow(10.0, -static_cast<double>(db) / 20.0);
    return true;
}

uint64_t echo_frame_at(platform::Clock::time_point when, uint32_t rate) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when - epoch).count();
    const auto n = static_cast<uint64_t>(std::max<int64_t>(0, ns));
    constexpr uint64_t billion = 1'000'000'000;
    return n / billion * rate + n % billion * rate / billion;
}

void echo_play_begin(uint64_t first_frame) {
    played_end.store(first_frame, std::memory_order_release);
    play_first.store(first_frame, std::memory_order_release);
    play_streams.fetch_add(1, std::memory_order_acq_rel);
}

void echo_play_end() { play_streams.fetch_sub(1, std::memory_order_acq_rel); }

void echo_played(const uint8_t* bytes, uint32_t count, const WaveFormat& format, uint64_t first_frame) {
    if (!usable(format)) {
        // Nothing to hear, but the frames were reached all the same.
        played_end.store(first_frame + count / std::max<uint32_t>(1, format.nBlockAlign), std::memory_order_release);
        return;
    }
    for (uint32_t i = 0; i + 2 <= count; i += 2) {
        uint16_t s;
        std::memcpy(&s, bytes + i, 2);
        const uint64_t index = first_frame + i / 2;
        ring[index % ring_frames].store(index << 16 | s, std::memory_order_relaxed);
    }
    played_end.store(first_frame + count / 2, std::memory_order_release);
}

void echo_add(uint8_t* bytes, uint32_t count, const WaveFormat& format, uint64_t first_frame, const EchoSetting& echo) {
    if (echo.gain == 0 || !usable(format)) return;
    const uint64_t delay = uint64_t{echo.delay_ms} * format.nSamplesPerSec / 1000;
    if (first_frame + count / 2 > delay) await_played(first_frame + count / 2 - delay);
    for (uint32_t i = 0; i + 2 <= count; i += 2) {
        const uint64_t index = first_frame + i / 2;
        if (index < delay) continue;
        const uint64_t want = index - delay;
        const uint64_t entry = ring[want % ring_frames].load(std::memory_order_relaxed);
        if (entry >> 16 != want) continue;
        const auto played = static_cast<int16_t>(static_cast<uint16_t>(entry & 0xFFFF));
        int16_t s;
        std::memcpy(&s, bytes + i, 2);
        const long mixed = std::lround(s + echo.gain * played);
        s = static_cast<int16_t>(std::clamp<long>(mixed, INT16_MIN, INT16_MAX));
        std::memcpy(bytes + i, &s, 2);
    }
}

}  // namespace zv::sound
