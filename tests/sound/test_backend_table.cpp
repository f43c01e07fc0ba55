// The backend table: what selection, the device list and the README read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#if ZV_HAVE_ALSA
#include <unistd.h>

#include "alsa_backend.h"
#endif
#include "backend.h"
#include "device_choice.h"
#include "scoped_env.h"

namespace zv::sound {
namespace {

using test::ScopedEnv;

std::set<std::string> row_names() {
    std::set<std::string> names;
    for (const BackendRow* row : backend_rows()) names.insert(row->name);
    return names;
}

// The first column of the README's backend table.
std::set<std::string> readme_backends() {
    std::ifstream in(ZV_README);
    std::string line;
    while (std::getline(in, line) && line != "### Sound backends") {
    }
    std::set<std::string> names;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        if (line.rfind("| `", 0) != 0) continue;  // the header and its rule
        const std::size_t end = line.find('`', 3);
        if (end != std::string::npos) names.insert(line.substr(3, end - 3));
    }
    return names;
}

TEST(BackendTable, RowsAreWhatTheReadmeListsAndWhatSelectionFinds) {
    EXPECT_EQ(readme_backends(), row_names());
    std::set<std::string> seen;
    for (const BackendRow* row : backend_rows()) {
        SCOPED_TRACE(row->name);
        EXPECT_TRUE(seen.insert(row->name).second) << "one row per backend";
        EXPECT_EQ(find_backend_row(row->name), row);
        if (row->alias != nullptr) {
            EXPECT_EQ(find_backend_row(row->alias), row);
        }
        EXPECT_TRUE(!row->offered || row->available) << "only what is built is offered";
        EXPECT_TRUE(row->create != nullptr || (row->create_sound != nullptr && row->create_capture != nullptr) ||
                    !row->available);
    }
    EXPECT_TRUE(card_row().card);
    EXPECT_EQ(find_backend_row("no such backend"), nullptr);
    // This is a test build: the manual backend is a row like the others.
    ASSERT_NE(find_backend_row("virtual"), nullptr);
    EXPECT_STREQ(find_backend_row("virtual")->name, "manual");
}

TEST(BackendTable, EveryOfferedDeviceIsChosenByTheRowThatListsIt) {
    for (StreamDirection d : {StreamDirection::playback, StreamDirection::capture}) {
        const std::vector<DeviceEntry> list = list_devices(d);
        ASSERT_FALSE(list.empty());
        for (const DeviceEntry& e : list) {
            SCOPED_TRACE(e.id);
            ASSERT_TRUE(choose_device(d, e.id.c_str()));
            const std::optional<DeviceChoice> c = chosen_device(d);
            ASSERT_TRUE(c.has_value());
            std::string device;
            EXPECT_TRUE(c->row->parse_id(*c->row, e.id.c_str(), &device));
            EXPECT_EQ(c->device, device);
        }
        EXPECT_FALSE(choose_device(d, "nothing of that name"));
        EXPECT_TRUE(choose_device(d, nullptr));
        EXPECT_FALSE(chosen_device(d).has_value());
    }
}

#if ZV_HAVE_ALSA
TEST(AlsaDevices, OnlyWhatAUserPicksIsOffered) {
    struct Case {
        const char* name;
        AlsaName kind;
    };
    const Case cases[] = {
        {"default", AlsaName::default_device},
        {"pulse", AlsaName::server},
        {"pipewire", AlsaName::server},
        {"hw:CARD=PCH,DEV=0", AlsaName::card},
        {"plughw:CARD=PCH,DEV=0", AlsaName::card},
        {"sysdefault:CARD=PCH", AlsaName::card},
        {"front:CARD=PCH,DEV=0", AlsaName::other},
        {"dmix:CARD=PCH,DEV=0", AlsaName::other},
        {"dsnoop:CARD=PCH,DEV=0", AlsaName::other},
        {"lavrate", AlsaName::other},
        {"speexrate", AlsaName::other},
        {"samplerate", AlsaName::other},
        {"jack", AlsaName::other},
        {"oss", AlsaName::other},
        {"upmix", AlsaName::other},
        {"vdownmix", AlsaName::other},
        {"null", AlsaName::other},
        {"hwx", AlsaName::other},
    };
    for (const Case& c : cases) EXPECT_EQ(alsa_name_kind(c.name), c.kind) << c.name;
}

// A configuration of plugins of every sort: the list keeps `default` and
// the sound server whose plugin is installed, whatever else is defined, and
// listing writes nothing to stderr.
TEST(AlsaDevices, TheListLeavesOutConvertersMixersAndMissingPlugins) {
    const std::filesystem::path conf = std::filesystem::temp_directory_path() / "zv-alsa-devices.conf";
    std::ofstream(conf) << R"(
pcm.!default { type plug slave.pcm "nothing" hint { show on description "Default device" } }
pcm.pulse { type pulse hint { show on description "PulseAudio Sound Server" } }
pcm_type.pipewire { lib "/nonexistent/libasound_module_pcm_pipewire.so" }
pcm.pipewire { type pipewire hint { show on description "A server whose plugin is missing" } }
pcm.jack { type jack hint { show on description "JACK Audio Connection Kit" } }
pcm.lavrate { type rate slave.pcm "nothing" hint { show on description "Rate Converter Plugin" } }
pcm.mixer { type dmix ipc_key 1024 slave.pcm "nothing" hint { show on description "Mixer" } }
)";
    const ScopedEnv config("ALSA_CONFIG_PATH", conf.string());
    const ScopedEnv device("ZV_ALSA_PLAY_DEVICE", std::nullopt);

    std::fflush(stderr);
    const std::filesystem::path err = std::filesystem::temp_directory_path() / "zv-alsa-devices.err";
    std::FILE* sink = std::fopen(err.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    const int saved = ::dup(2);
    ::dup2(::fileno(sink), 2);
    std::vector<DeviceEntry> list;
    for (const BackendRow* row : backend_rows())
        if (std::string(row->name) == "alsa") row->list(*row, StreamDirection::playback, &list);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(sink);
    EXPECT_EQ(std::filesystem::file_size(err), 0u) << "libasound wrote to stderr";

    std::vector<std::string> ids;
    for (const DeviceEntry& e : list) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    // The pulse plugin comes with the test machine's packages (scripts/install-deps.sh).
    EXPECT_EQ(ids, (std::vector<std::string>{"alsa:default", "alsa:pulse"}));
    EXPECT_FALSE(choose_device(StreamDirection::playback, "alsa:jack")) << "not offered, so not taken";
    EXPECT_TRUE(choose_device(StreamDirection::playback, "alsa:pulse"));
    EXPECT_TRUE(choose_device(StreamDirection::playback, nullptr));
    for (const DeviceEntry& e : list) {
        if (e.id == "alsa:pulse") {
            EXPECT_EQ(e.name, "PulseAudio Sound Server");
        }
    }
}
#endif

}  // namespace
}  // namespace zv::sound
