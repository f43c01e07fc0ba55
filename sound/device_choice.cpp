// device_choice.cpp - the host's choice of devices, and the list to choose from.
#include "device_choice.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if ZV_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#if defined(_WIN32)
#include "dsound_backend.h"
#endif

namespace zv::sound {
namespace {

constexpr const char* alsa_prefix = "alsa:";
constexpr const char* dsound_id = "dsound";  // DirectSound's default device
constexpr const char* dsound_prefix = "dsound:";

struct Choice {
    ChosenBackend backend = ChosenBackend::none;
    std::string device;  // ALSA's device name, or a "dsound:{GUID}" id
};

std::mutex choice_mutex;
Choice choices[2];

Choice& choice_of(StreamDirection direction) { return choices[direction == StreamDirection::playback ? 0 : 1]; }

// What a start opens without a choice, by the environment.
std::string default_id(StreamDirection direction) {
    const char* backend = std::getenv("ZV_SOUND_BACKEND");
    if (backend != nullptr && (std::strcmp(backend, "manual") == 0 || std::strcmp(backend, "virtual") == 0))
        return "manual";
    if (backend != nullptr && std::strcmp(backend, "realtime") == 0) return "realtime";
#if defined(_WIN32)
    (void)direction;
    return dsound_id;
#else
    const char* device =
        std::getenv(direction == StreamDirection::playback ? "ZV_ALSA_PLAY_DEVICE" : "ZV_ALSA_CAPTURE_DEVICE");
    return std::string(alsa_prefix) + (device != nullptr && *device != '\0' ? device : "default");
#endif
}

#if ZV_HAVE_ALSA
std::string hint_text(void* hint, const char* what) {
    char* text = snd_device_name_get_hint(hint, what);
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

// The PCMs ALSA's configuration names for a direction ("default" among them).
void add_alsa_devices(StreamDirection direction, std::vector<DeviceEntry>* out) {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0 || hints == nullptr) return;
    const char* wanted = direction == StreamDirection::playback ? "Output" : "Input";
    for (void** h = hints; *h != nullptr; ++h) {
        const std::string name = hint_text(*h, "NAME");
        const std::string io = hint_text(*h, "IOID");  // empty: both directions
        if (name.empty() || name == "null" || (!io.empty() && io != wanted)) continue;
        std::string desc = hint_text(*h, "DESC");
        for (char& c : desc)
            if (c == '\n') c = ' ';
        out->push_back({alsa_prefix + name, desc.empty() ? name : desc, false});
    }
    snd_device_name_free_hint(hints);
}
#endif

}  // namespace

std::vector<DeviceEntry> list_devices(StreamDirection direction) {
    std::vector<DeviceEntry> list;
#if ZV_HAVE_ALSA
    add_alsa_devices(direction, &list);
    // The device the environment names is there even when ALSA's hints miss it.
    const std::string env_id = default_id(direction);
    bool have_env = env_id.rfind(alsa_prefix, 0) != 0;
    for (const DeviceEntry& e : list) have_env = have_env || e.id == env_id;
    if (!have_env) list.push_back({env_id, env_id.substr(std::strlen(alsa_prefix)), false});
#endif
#if defined(_WIN32)
    add_dsound_devices(direction, &list);
#endif
    list.push_back({"manual", "virtual device moved by hand (tests)", false});
    list.push_back({"realtime", "virtual device on a clock: files, a tone or silence", false});
    const std::string def = default_id(direction);
    for (DeviceEntry& e : list) e.is_default = e.id == def;
    return list;
}

bool choose_device(StreamDirection direction, const char* id) {
    Choice next;
    if (id != nullptr) {
        bool listed = false;
        for (const DeviceEntry& e : list_devices(direction)) listed = listed || e.id == id;
        if (!listed) return false;
        if (std::strcmp(id, "manual") == 0) {
            next.backend = ChosenBackend::manual;
        } else if (std::strcmp(id, "realtime") == 0) {
            next.backend = ChosenBackend::realtime;
        } else if (std::strcmp(id, dsound_id) == 0) {
            next.backend = ChosenBackend::dsound;
        } else if (std::strncmp(id, dsound_prefix, std::strlen(dsound_prefix)) == 0) {
            next.backend = ChosenBackend::dsound;
            next.device = id;  // its GUID is read at the start
        } else {
            next.backend = ChosenBackend::alsa;
            next.device = id + std::strlen(alsa_prefix);
        }
    }
    std::lock_guard guard(choice_mutex);
    choice_of(direction) = std::move(next);
    return true;
}

ChosenBackend chosen_backend(StreamDirection direction) {
    std::lock_guard guard(choice_mutex);
    return choice_of(direction).backend;
}

std::optional<std::string> chosen_alsa_device(StreamDirection direction) {
    std::lock_guard guard(choice_mutex);
    const Choice& c = choice_of(direction);
    if (c.backend != ChosenBackend::alsa) return std::nullopt;
    return c.device;
}

std::optional<std::string> chosen_dsound_device(StreamDirection direction) {
    std::lock_guard guard(choice_mutex);
    const Choice& c = choice_of(direction);
    if (c.backend != ChosenBackend::dsound || c.device.empty()) return std::nullopt;
    return c.device;
}

}  // namespace zv::sound
