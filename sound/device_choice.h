// device_choice.h - the device a host chose for the next start of a
// direction, and the devices it can choose from.
//
// A choice wins over ZV_SOUND_BACKEND and the ALSA device variables; a forced
// backend (backend.h, set by the test control) wins over both. Guarded by a mutex of its
// own, taken by the host's threads only (at a start and by the choosing
// call), never by a play or capture thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend.h"

namespace zv::sound {

struct DeviceEntry {
    std::string id;    // "manual", "realtime", "alsa:<device>", "dsound", "dsound:{GUID}" (Windows)
    std::string name;  // for people
    bool is_default = false;
};

// Every device of a direction, the one a start opens without a choice marked.
std::vector<DeviceEntry> list_devices(StreamDirection direction);

// Sets (or, with null, clears) the choice; false for an id not listed.
bool choose_device(StreamDirection direction, const char* id);

enum class ChosenBackend { none, manual, realtime, alsa, dsound };
ChosenBackend chosen_backend(StreamDirection direction);
// The ALSA device of an "alsa:" choice.
std::optional<std::string> chosen_alsa_device(StreamDirection direction);
// The id of a "dsound:{GUID}" choice (none for "dsound", the default device).
std::optional<std::string> chosen_dsound_device(StreamDirection direction);

}  // namespace zv::sound
