// backend_select.cpp - which backend a new device gets.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "device_choice.h"
#include "manual_backend.h"
#include "realtime_backend.h"
#include "sound_log_lines.h"
#include "veskLog.h"
#if ZV_HAVE_ALSA
#include "alsa_backend.h"
#endif

namespace zv::sound {
namespace {

enum class Named { automatic, manual, realtime, alsa, unknown };

// Unset means the sound card and nothing else: a host must learn that there
// is none rather than play into nothing. Only an explicit `auto` falls back.
Named named_backend() {
    const char* v = std::getenv("ZV_SOUND_BACKEND");
    if (v == nullptr || *v == '\0') return Named::alsa;
    if (std::strcmp(v, "auto") == 0) return Named::automatic;
    // "virtual" is the manual backend's older name.
    if (std::strcmp(v, "manual") == 0 || std::strcmp(v, "virtual") == 0) return Named::manual;
    if (std::strcmp(v, "realtime") == 0) return Named::realtime;
    if (std::strcmp(v, "alsa") == 0) return Named::alsa;
    return Named::unknown;
}

// A whole number of Hz from 1 to 20000; unset or empty is 0 (no tone).
bool tone_from_environment(uint32_t* hz) {
    *hz = 0;
    const char* v = std::getenv("ZV_SOUND_CAPTURE_TONE");
    if (v == nullptr || *v == '\0') return true;
    uint32_t n = 0;
    for (const char* p = v; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<uint32_t>(*p - '0');
        if (n > 20000) return false;
    }
    if (n == 0) return false;
    *hz = n;
    return true;
}

int32_t realtime_from_environment(StreamDirection direction, std::unique_ptr<Backend>* out) {
    RealtimeConfig config;
    try {
        if (const char* v = std::getenv("ZV_SOUND_PLAY_FILE")) config.play_file = v;
        if (const char* v = std::getenv("ZV_SOUND_CAPTURE_FILE")) config.capture_file = v;
    } catch (const std::bad_alloc&) {
        return SNDERR_OUTOFMEMORY;
    }
    if (direction == StreamDirection::capture && !tone_from_environment(&config.tone_hz)) return SNDERR_NODRIVER;
    return realtime_backend_create(direction, config, out);
}

// The sound card; on failure `why` says what went wrong.
int32_t sound_card(StreamDirection direction, std::unique_ptr<Backend>* out, char* why, std::size_t why_size) {
#if ZV_HAVE_ALSA
    return alsa_backend_create(direction, out, why, why_size);
#else
    (void)direction;
    (void)out;
    std::snprintf(why, why_size, "%s", "this build has no ALSA backend");
    return SNDERR_NODRIVER;
#endif
}

int32_t sound_card_forced(StreamDirection direction, std::unique_ptr<Backend>* out) {
    char why[256] = "";
    const int32_t hr = sound_card(direction, out, why, sizeof why);
    if (hr != SND_OK) vesk_debug(log_device, log_line::card_forced_unavailable, direction_name(direction), why);
    return hr;
}

// The sound card when it opens, else the real-time backend. Why the card did
// not open is logged once per direction and process: a host that runs
// headless on purpose should not see the line at every start.
int32_t sound_card_or_realtime(StreamDirection direction, std::unique_ptr<Backend>* out) {
    static std::atomic<bool> told[2];
    char why[256] = "";
    if (sound_card(direction, out, why, sizeof why) == SND_OK) return SND_OK;
    if (!told[direction == StreamDirection::playback ? 0 : 1].exchange(true))
        vesk_debug(log_device, log_line::card_unavailable_realtime, direction_name(direction), why);
    return realtime_from_environment(direction, out);
}

std::atomic<BackendChoice> forced{BackendChoice::environment};

}  // namespace

void force_backend(BackendChoice choice) { forced.store(choice); }

BackendChoice forced_backend() { return forced.load(); }

int32_t backend_create(StreamDirection direction, std::unique_ptr<Backend>* out) {
    switch (forced_backend()) {
    case BackendChoice::manual: return manual_backend_create(direction, out);
    case BackendChoice::realtime: return realtime_from_environment(direction, out);
    case BackendChoice::environment: break;
    }
    switch (chosen_backend(direction)) {  // the host's choice beats the environment
    case ChosenBackend::manual: return manual_backend_create(direction, out);
    case ChosenBackend::realtime: return realtime_from_environment(direction, out);
    case ChosenBackend::alsa: return sound_card_forced(direction, out);
    case ChosenBackend::dsound:  // taken before the backends (sound_create), when not forced
    case ChosenBackend::none: break;
    }
    switch (named_backend()) {
    case Named::manual: return manual_backend_create(direction, out);
    case Named::realtime: return realtime_from_environment(direction, out);
    case Named::automatic: return sound_card_or_realtime(direction, out);
    case Named::alsa: return sound_card_forced(direction, out);
    case Named::unknown: break;
    }
    return SNDERR_NODRIVER;
}

}  // namespace zv::sound
