// alsa_devices.cpp - the ALSA row's devices: what a user can pick, as
// libasound names them, and the ids that name them.
//
// libasound's hints name every PCM its configuration defines, plugins that
// only convert or mix (rate converters, dmix, dsnoop, upmix) and plugins of
// other sound systems (jack, oss) among them; some of those write to stderr
// or wait for a server when opened. Offered are `default`, the sound
// server's plugin (pulse, pipewire) and each card's hw:, plughw: and
// sysdefault: forms, named by the card. libasound itself leaves out a
// plugin whose library is not installed.
#include <alsa/asoundlib.h>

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
                if (alsa_name_kind(name) == AlsaName::other) continue;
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
