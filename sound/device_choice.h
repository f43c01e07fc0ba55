// device_choice.h - the device a host chose for the next start of a
// direction, and the devices it can choose from, read from the backend rows
// (backend.h) that are offered on this build.
//
// A choice wins over ZV_SOUND_BACKEND and the ALSA device variables; a
// backend a test build forces (seams.h) wins over both. Guarded by a mutex of
// its own, taken by the host's threads only (at a start and by the choosing
// call), never by a play or capture thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend.h"

namespace zv::sound {

// Every device of a direction, the one a start opens without a choice marked.
std::vector<DeviceEntry> list_devices(StreamDirection direction);

// Sets (or, with null, clears) the choice; false for an id not listed.
bool choose_device(StreamDirection direction, const char* id);

struct DeviceChoice {
    const BackendRow* row;
    std::string device;  // what the row's parse_id gave
};
std::optional<DeviceChoice> chosen_device(StreamDirection direction);

// The id of a "dsound:{GUID}" choice (none for "dsound", the default device).
std::optional<std::string> chosen_dsound_device(StreamDirection direction);

}  // namespace zv::sound
