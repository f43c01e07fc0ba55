// device_choice.cpp - the host's choice of devices, and the list to choose from.
#include "device_choice.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zv::sound {
namespace {

std::mutex choice_mutex;
std::optional<DeviceChoice> choices[2];

std::optional<DeviceChoice>& choice_of(StreamDirection direction) {
    return choices[direction == StreamDirection::playback ? 0 : 1];
}

// The row a start opens without a choice, by the environment.
const BackendRow& default_row() {
    const char* v = std::getenv("ZV_SOUND_BACKEND");
    const BackendRow* named = v != nullptr && *v != '\0' && std::strcmp(v, "auto") != 0 ? find_backend_row(v) : nullptr;
    return named != nullptr && named->offered ? *named : card_row();
}

}  // namespace

std::vector<DeviceEntry> list_devices(StreamDirection direction) {
    std::vector<DeviceEntry> list;
    for (const BackendRow* row : backend_rows())
        if (row->offered) row->list(*row, direction, &list);
    const BackendRow& def = default_row();
    const std::string def_id = def.default_id(def, direction);
    for (DeviceEntry& e : list) e.is_default = e.id == def_id;
    return list;
}

bool choose_device(StreamDirection direction, const char* id) {
    std::optional<DeviceChoice> next;
    if (id != nullptr) {
        bool listed = false;
        for (const DeviceEntry& e : list_devices(direction)) listed = listed || e.id == id;
        if (!listed) return false;
        for (const BackendRow* row : backend_rows()) {
            std::string device;
            if (row->offered && row->parse_id(*row, id, &device)) {
                next = DeviceChoice{row, std::move(device)};
                break;
            }
        }
        if (!next) return false;
    }
    std::lock_guard guard(choice_mutex);
    choice_of(direction) = std::move(next);
    return true;
}

std::optional<DeviceChoice> chosen_device(StreamDirection direction) {
    std::lock_guard guard(choice_mutex);
    return choice_of(direction);
}

std::optional<std::string> chosen_dsound_device(StreamDirection direction) {
    const std::optional<DeviceChoice> c = chosen_device(direction);
    if (!c || std::strcmp(c->row->name, "dsound") != 0 || c->device.empty()) return std::nullopt;
    return c->device;
}

}  // namespace zv::sound
