// backend_table.cpp - the product's backends, one row each.
//
// A new backend: its file in backends/, its row here (in the order the
// device list shows them), and nothing else. Test builds add the rows of
// their own (seams.h).
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "realtime_backend.h"
#include "seams.h"
#if ZV_HAVE_ALSA
#include "alsa_backend.h"
#endif
#if defined(_WIN32)
#include "dsound_backend.h"
#endif

namespace zv::sound {
namespace {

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

int32_t realtime_create(StreamDirection direction, const std::string&, std::unique_ptr<Backend>* out,
                        std::string* why) {
    RealtimeConfig config;
    try {
        if (const char* v = std::getenv("ZV_SOUND_PLAY_FILE")) config.play_file = v;
        if (const char* v = std::getenv("ZV_SOUND_CAPTURE_FILE")) config.capture_file = v;
    } catch (const std::bad_alloc&) {
        return SNDERR_OUTOFMEMORY;
    }
    if (direction == StreamDirection::capture && !tone_from_environment(&config.tone_hz)) {
        *why = "ZV_SOUND_CAPTURE_TONE: not a whole number of Hz from 1 to 20000";
        return SNDERR_NODRIVER;
    }
    return realtime_backend_create(direction, config, out, why);
}

int32_t not_built(StreamDirection, const std::string&, std::unique_ptr<Backend>*, std::string* why) {
    *why = "not in this build";
    return SNDERR_NODRIVER;
}

#if ZV_HAVE_ALSA
constexpr bool have_alsa = true;
#else
constexpr bool have_alsa = false;
constexpr auto alsa_backend_create = &not_built;
constexpr auto alsa_list_devices = &list_self;
constexpr auto alsa_default_id = &self_id;
constexpr auto alsa_parse_id = &parse_self;
#endif

// "dsound": the system's default device (nothing chosen); "dsound:{GUID}":
// the whole id, whose GUID the start reads.
bool dsound_parse_id(const BackendRow& row, const char* id, std::string* device) {
    const std::size_t n = std::strlen(row.name);
    if (std::strncmp(id, row.name, n) != 0 || (id[n] != '\0' && id[n] != ':')) return false;
    *device = id[n] == '\0' ? "" : id;
    return true;
}

#if defined(_WIN32)
constexpr bool have_dsound = true;

void dsound_list(const BackendRow&, StreamDirection direction, std::vector<DeviceEntry>* out) {
    add_dsound_devices(direction, out);
}

void dsound_detach(bool process_exiting) {
    if (process_exiting) dsound_abandon_devices();
    dsound_defer_final_releases(true);
}
#else
constexpr bool have_dsound = false;
constexpr auto dsound_list = &list_self;
constexpr void (*dsound_detach)(bool) = nullptr;
#endif

// The facade's backends have `create`; DirectSound makes its own objects,
// and where it is not built the selection refuses it before asking.
const BackendRow product_rows[] = {
    {"alsa", nullptr, "ALSA", "the sound card through libasound", have_alsa, have_alsa, true, alsa_backend_create,
     nullptr, nullptr, alsa_list_devices, alsa_default_id, alsa_parse_id, nullptr},
#if defined(_WIN32)
    {"dsound", nullptr, "DirectSound", "the system's default device (DirectSound 8)", have_dsound, have_dsound, true,
     nullptr, &dsound_sound_create, &dsound_capture_create, dsound_list, &self_id, &dsound_parse_id, dsound_detach},
#else
    {"dsound", nullptr, "DirectSound", "the system's default device (DirectSound 8)", have_dsound, have_dsound, true,
     &not_built, nullptr, nullptr, dsound_list, &self_id, &dsound_parse_id, dsound_detach},
#endif
    {"realtime", nullptr, "realtime", "virtual device on a clock: files, a tone or silence", true, true, false,
     &realtime_create, nullptr, nullptr, &list_self, &self_id, &parse_self, nullptr},
};

}  // namespace

void list_self(const BackendRow& row, StreamDirection, std::vector<DeviceEntry>* out) {
    out->push_back({row.name, row.description, false});
}

std::string self_id(const BackendRow& row, StreamDirection) { return row.name; }

bool parse_self(const BackendRow& row, const char* id, std::string* device) {
    if (std::strcmp(id, row.name) != 0) return false;
    device->clear();
    return true;
}

std::vector<const BackendRow*> backend_rows() {
    std::vector<const BackendRow*> rows;
    for (const BackendRow& row : product_rows) rows.push_back(&row);
    for (const BackendRow* row : build_backend_rows()) rows.push_back(row);
    return rows;
}

const BackendRow* find_backend_row(const char* name) {
    for (const BackendRow* row : backend_rows())
        if (std::strcmp(row->name, name) == 0 || (row->alias != nullptr && std::strcmp(row->alias, name) == 0))
            return row;
    return nullptr;
}

const BackendRow& card_row() {
    for (const BackendRow& row : product_rows)
        if (row.card && row.available) return row;
    return product_rows[0];
}

void sound_process_detach(bool process_exiting) {
    for (const BackendRow* row : backend_rows())
        if (row->detach != nullptr) row->detach(process_exiting);
}

}  // namespace zv::sound
