#include "extension.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "capture_processing.h"
#include "device_choice.h"
#include "start_error.h"
#include "zuvaVud_ext.h"

namespace zv {
namespace {

struct DirectionSettings {
    std::atomic<int> gain_cb{0};
    std::atomic<bool> muted{false};
};

// Indexed by the direction value itself, so an exported function must pass valid_direction before
// it touches an entry.
DirectionSettings settings[2];  // ZV_PLAY, ZV_CAPTURE

bool valid_direction(int direction) { return direction == ZV_PLAY || direction == ZV_CAPTURE; }

sound::StreamDirection stream_direction(int direction) {
    return direction == ZV_PLAY ? sound::StreamDirection::playback : sound::StreamDirection::capture;
}

void apply_gain_and_mute(DirectionSettings& s, int16_t* pcm, std::size_t samples) {
    // Mute leaves the stored gain alone, so unmuting brings the old level back.
    if (s.muted.load(std::memory_order_relaxed)) {
        std::fill(pcm, pcm + samples, int16_t{0});
        return;
    }
    const int cb = s.gain_cb.load(std::memory_order_relaxed);
    if (cb == 0) return;
    // Centibels are tenths of a decibel and 20 dB is a factor of ten, hence the 200: a gain of 60
    // gives about 1.995.
    const double factor = std::pow(10.0, cb / 200.0);
    for (std::size_t i = 0; i < samples; ++i) {
        const long v = std::lround(pcm[i] * factor);
        // Clamped before narrowing: 20000 at that gain becomes 39905, which the bare cast would
        // wrap to -25631, a loud crack.
        pcm[i] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
    }
}

}  // namespace

void copy_utf8_text(char* dst, std::size_t size, const std::string& text) {
    if (size == 0) return;
    // One byte stays free for the terminator. With size 3 and the bytes 61 C3 A9, n starts at 2,
    // text[2] is a continuation byte, and n drops to 1: only the first letter is copied.
    std::size_t n = std::min(text.size(), size - 1);
    // A continuation byte just past the cut: its character started inside, so it goes whole.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

void extension_play_block(int16_t* pcm, std::size_t samples) { apply_gain_and_mute(settings[ZV_PLAY], pcm, samples); }

void extension_capture_block(int16_t* pcm, std::size_t samples) {
    // Runs even while muted, and on the signal before the gain changes its level.
    processing_run(pcm, samples);
    apply_gain_and_mute(settings[ZV_CAPTURE], pcm, samples);
}

}  // namespace zv

extern "C" int zv_set_capture_processing(unsigned int flags) {
    // One unavailable bit refuses the whole set and leaves the current flags as they were.
    if ((flags & ~zv::processing_available()) != 0) return -1;
    zv::processing_set(flags);
    return 0;
}

extern "C" unsigned int zv_get_capture_processing(void) { return zv::processing_get(); }

extern "C" int zv_set_gain(int direction, int centibels) {
    if (!zv::valid_direction(direction) || centibels < ZV_GAIN_MIN_CB || centibels > ZV_GAIN_MAX_CB) return -1;
    zv::settings[direction].gain_cb.store(centibels, std::memory_order_relaxed);
    return 0;
}

extern "C" int zv_set_mute(int direction, int on) {
    if (!zv::valid_direction(direction)) return -1;
    zv::settings[direction].muted.store(on != 0, std::memory_order_relaxed);
    return 0;
}

extern "C" int zv_list_devices(int direction, zv_device_info* out, int max) {
    if (!zv::valid_direction(direction) || max < 0 || (out == nullptr && max > 0)) return -1;
    try {
        const std::vector<zv::sound::DeviceEntry> list = zv::sound::list_devices(zv::stream_direction(direction));
        for (std::size_t i = 0; i < list.size() && i < static_cast<std::size_t>(max); ++i) {
            zv::copy_utf8_text(out[i].id, sizeof out[i].id, list[i].id);
            zv::copy_utf8_text(out[i].name, sizeof out[i].name, list[i].name);
            out[i].is_default = list[i].is_default ? 1 : 0;
        }
        // The full count, even when max cut the copying short: a call with a null array and max 0
        // asks how many entries to allocate.
        return static_cast<int>(list.size());
    } catch (...) {
        // No exception may cross into a C caller; building the list allocates and can throw.
        return -1;
    }
}

extern "C" int zv_set_device(int direction, const char* id) {
    if (!zv::valid_direction(direction)) return -1;
    // A host's buffer need not be terminated: nothing past the field's size is read.
    if (id != nullptr) {
        std::size_t n = 0;
        while (n < ZV_DEVICE_ID_MAX && id[n] != '\0') ++n;
        if (n == ZV_DEVICE_ID_MAX) return -1;
    }
    try {
        return zv::sound::choose_device(zv::stream_direction(direction), id) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" const char* zv_last_start_error(int direction) {
    if (!zv::valid_direction(direction)) return nullptr;
    return zv::sound::start_error_text(zv::stream_direction(direction));
}
