// alsa_devices.cpp - the ALSA row's devices: what a user can pick, as
// libasound names them, and the ids that name them.
//
// libasound's hints name every PCM its configuration defines, plugins that
// only convert or mix (rate converters, dmix, dsnoop, upmix) and plugins of
// other sound systems (jack, oss) among them; some of those write to stderr
// or wait for a server when opened. Offered are `default`, the sound
// server's plugin (pulse, pipewire) when its library is installed, and each
// card's hw:, plughw: and sysdefault: forms, named by the card.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "alsa_backend.h"
#include "alsa_pcm.h"

namespace zv::sound {
namespace {

constexpr const char* alsa_prefix = "alsa:";

std::string hint_text(void* hint, const char* what) {
    char* text = snd_device_name_get_hint(hint, what);
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

// Where libasound looks for its plugins: alsa-lib/ beside libasound itself.
std::string plugin_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&snd_pcm_open), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash) + "/alsa-lib";
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string config_string(snd_config_t* top, const std::string& key) {
    snd_config_t* node = nullptr;
    const char* value = nullptr;
    if (snd_config_search(top, key.c_str(), &node) < 0 || snd_config_get_string(node, &value) < 0 || value == nullptr)
        return "";
    return value;
}

// True when the PCM `name` of the configuration has its plugin's library:
// the one its type names in pcm_type.<type>.lib, else libasound's own name
// for it in the plugin folder.
bool plugin_library_present(const std::string& name) {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || top == nullptr) return false;
    const std::string type = config_string(top, "pcm." + name + ".type");
    std::string lib = type.empty() ? "" : config_string(top, "pcm_type." + type + ".lib");
    snd_config_unref(top);
    if (type.empty()) return false;
    if (lib.empty()) lib = "libasound_module_pcm_" + type + ".so";
    return lib.find('/') != std::string::npos ? file_exists(lib) : file_exists(plugin_dir() + "/" + lib);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

AlsaName alsa_name_kind(const std::string& name) {
    if (name == "default") return AlsaName::default_device;
    if (name == "pulse" || name == "pipewire") return AlsaName::server;
    if (starts_with(name, "hw:") || starts_with(name, "plughw:") || starts_with(name, "sysdefault:"))
        return AlsaName::card;
    return AlsaName::other;
}

void alsa_list_devices(const BackendRow& row, StreamDirection direction, std::vector<DeviceEntry>* out) {
    const std::size_t first = out->size();
    {
        const alsa::LibraryMessagesToLog quiet;  // a broken configuration says so in the log, not on stderr
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints != nullptr) {
            const char* wanted = direction == StreamDirection::playback ? "Output" : "Input";
            for (void** h = hints; *h != nullptr; ++h) {
                const std::string name = hint_text(*h, "NAME");
                const std::string io = hint_text(*h, "IOID");  // empty: both directions
                if (name.empty() || (!io.empty() && io != wanted)) continue;
                const AlsaName kind = alsa_name_kind(name);
                if (kind == AlsaName::other || (kind == AlsaName::server && !plugin_library_present(name))) continue;
                std::string desc = hint_text(*h, "DESC");
                for (char& c : desc)
                    if (c == '\n') c = ' ';
                out->push_back({alsa_prefix + name, desc.empty() ? name : desc, false});
            }
            snd_device_name_free_hint(hints);
        }
    }
    // `default`, and the device the environment names, are there even when
    // the hints miss them.
    for (const std::string& id : {std::string(alsa_prefix) + "default", alsa_default_id(row, direction)}) {
        bool listed = false;
        for (std::size_t i = first; i < out->size(); ++i) listed = listed || (*out)[i].id == id;
        if (!listed) out->push_back({id, id.substr(std::strlen(alsa_prefix)), false});
    }
}

std::string alsa_default_id(const BackendRow&, StreamDirection direction) {
    return alsa_prefix + alsa::device_name(direction);
}

bool alsa_parse_id(const BackendRow&, const char* id, std::string* device) {
    if (std::strncmp(id, alsa_prefix, std::strlen(alsa_prefix)) != 0 || id[std::strlen(alsa_prefix)] == '\0')
        return false;
    *device = id + std::strlen(alsa_prefix);
    return true;
}

}  // namespace zv::sound
