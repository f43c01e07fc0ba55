// The engine's playback and capture devices on the real DirectSound 8 device
// (under Wine: a clocked PulseAudio null sink and null source), and the
// deferred release that DllMain's detach relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_device.h"
#include "device_choice.h"
#include "dsound_backend.h"
#include "eventually.h"
#include "log_capture.h"
#include "playback_device.h"
#include "real_time.h"
#include "sound.h"

#include <windows.h>  // first: the headers below build on it

#include <tlhelp32.h>

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

unsigned process_threads() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    unsigned n = 0;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

using zv::test::early_slack;
using zv::test::eventually;
using zv::test::load_slack;

// A play notification every ten blocks, a capture block every 40 ms.
constexpr auto play_notify_time = std::chrono::milliseconds(1000 * play_notify_step / play_format.nAvgBytesPerSec);
constexpr auto capture_block_time = std::chrono::milliseconds(1000 * capture_block_bytes / play_format.nAvgBytesPerSec);

TEST(DirectSoundDevice, PlayWindowIsTheForegroundWindowOrElseTheDesktop) {
    HWND foreground = GetForegroundWindow();
    EXPECT_EQ(choose_play_window(), foreground != nullptr ? foreground : GetDesktopWindow());
}

const sound::DeviceEntry* entry_named(const std::vector<sound::DeviceEntry>& list, const std::string& name) {
    for (const sound::DeviceEntry& e : list)
        if (e.name == name) return &e;
    return nullptr;
}

// Opens the device chosen for the direction through the sound layer, as a start does.
int32_t open_chosen(sound::StreamDirection d) {
    if (d == sound::StreamDirection::playback) {
        sound::Sound* device = nullptr;
        const int32_t hr = sound::sound_create(&device);
        if (device != nullptr) device->Release();
        return hr;
    }
    sound::SoundCapture* device = nullptr;
    const int32_t hr = sound::sound_capture_create(&device);
    if (device != nullptr) device->Release();
    return hr;
}

// Whether the next device of `d` is DirectSound's, as the selection decides.
bool dsound_is_next(sound::StreamDirection d) {
    std::unique_ptr<sound::Backend> backend;
    const sound::BackendRow* own = nullptr;
    return sound::backend_create(d, &backend, &own) == sound::SND_OK && own != nullptr &&
           std::string(own->name) == "dsound";
}

TEST(DirectSoundDevice, TheHostsDeviceChoiceDecidesWhetherDirectSoundOpens) {
    unsigned devices = 0;
    for (const sound::StreamDirection d : {sound::StreamDirection::playback, sound::StreamDirection::capture}) {
        SCOPED_TRACE(sound::direction_name(d));
        const std::vector<sound::DeviceEntry> list = sound::list_devices(d);
        std::vector<std::string> chosen_ones;
        unsigned defaults = 0;
        for (const sound::DeviceEntry& e : list) {
            defaults += e.is_default ? 1u : 0u;
            if (e.id.rfind("dsound:", 0) != 0) continue;
            sound::Guid guid{};
            EXPECT_TRUE(sound::dsound_device_guid(e.id, &guid)) << e.id;
            EXPECT_FALSE(e.name.empty()) << e.id;
            EXPECT_NE(e.name, "Primary Sound Driver") << "the default device is \"dsound\"";
            EXPECT_FALSE(e.is_default) << e.id;
            chosen_ones.push_back(e.id);
        }
        EXPECT_EQ(defaults, 1u);
        ASSERT_NE(std::find_if(list.begin(), list.end(),
                               [](const sound::DeviceEntry& e) { return e.id == "dsound" && e.is_default; }),
                  list.end());
        EXPECT_TRUE(dsound_is_next(d));
        ASSERT_TRUE(sound::choose_device(d, "realtime"));
        EXPECT_FALSE(dsound_is_next(d));
        ASSERT_TRUE(sound::choose_device(d, "dsound"));
        EXPECT_TRUE(dsound_is_next(d));
        EXPECT_FALSE(sound::chosen_dsound_device(d).has_value());
        EXPECT_EQ(open_chosen(d), 0);
        EXPECT_FALSE(sound::choose_device(d, "alsa:default")) << "no ALSA on Windows";

        for (const std::string& id : chosen_ones) {
            ASSERT_TRUE(sound::choose_device(d, id.c_str())) << id;
            EXPECT_TRUE(dsound_is_next(d));
            EXPECT_EQ(sound::chosen_dsound_device(d).value_or(""), id);
            EXPECT_EQ(open_chosen(d), 0) << id;
        }
        devices += static_cast<unsigned>(chosen_ones.size());

        // Ids not listed, near misses of a listed one among them, leave the choice as it was.
        const std::string listed =
            chosen_ones.empty() ? "dsound:{0F8A46D6-0000-0000-0000-000000000000}" : chosen_ones[0];
        ASSERT_TRUE(sound::choose_device(d, "dsound"));
        std::string lower = listed;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string bad_digit = listed;
        bad_digit[8] = 'G';
        for (const std::string& id :
             {std::string("dsound:"), std::string("dsound:{}"), std::string("dsound:default"),
              std::string("dsound:{00000000-0000-0000-0000-000000000000}"), listed + "}", listed.substr(0, 44),
              " " + listed, lower == listed ? std::string("dsound:x") : lower, bad_digit}) {
            EXPECT_FALSE(sound::choose_device(d, id.c_str())) << id;
            EXPECT_FALSE(sound::chosen_dsound_device(d).has_value()) << id;
        }
        ASSERT_TRUE(sound::choose_device(d, nullptr));
        EXPECT_TRUE(dsound_is_next(d));
    }
    if (devices == 0) GTEST_SKIP() << "DirectSound enumerates no device but the default one";
}

// The id parser alone: strict on the form, either case of hex digit.
TEST(DirectSoundDevice, DeviceIdsNameAGuidInItsTextForm) {
    sound::Guid g{};
    ASSERT_TRUE(sound::dsound_device_guid("dsound:{0F8A46D6-12ab-CDef-8901-23456789AbCd}", &g));
    const sound::Guid want{0x0F8A46D6, 0x12AB, 0xCDEF, {0x89, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
    EXPECT_TRUE(g == want);
    for (const char* bad :
         {"", "dsound", "dsound:", "{0F8A46D6-12AB-CDEF-8901-23456789ABCD}",
          "alsa:{0F8A46D6-12AB-CDEF-8901-23456789ABCD}", "dsound:0F8A46D6-12AB-CDEF-8901-23456789ABCD",
          "dsound:{0F8A46D6-12AB-CDEF-8901-23456789ABC}", "dsound:{0F8A46D6-12AB-CDEF-890123456789ABCD}",
          "dsound:{0F8A46D6-12AB-CDEF-8901-23456789ABCD}x", "dsound:{0F8A46D6 12AB-CDEF-8901-23456789ABCD}",
          "dsound:{+F8A46D6-12AB-CDEF-8901-23456789ABCD}", "dsound:(0F8A46D6-12AB-CDEF-8901-23456789ABCD)"}) {
        sound::Guid untouched = want;
        EXPECT_FALSE(sound::dsound_device_guid(bad, &untouched)) << bad;
        EXPECT_TRUE(untouched == want) << bad;
    }
}

// Plays a tone on the chosen play device for up to 4 s while recording the
// chosen capture device, and tells whether the recording carries it.
bool tone_comes_back() {
    PlaybackDevice play{};
    CaptureDevice capture{};
    if (dsound_create(&play) != 0) return false;
    if (dscapture_create(&capture) != 0) {
        dsound_destroy(&play);
        return false;
    }
    std::vector<int16_t> tone(play_block_bytes / 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * ((i / 10) % 2 == 0 ? 1 : -1));
    for (unsigned block = 0; block < play_buffer_blocks; ++block) dsound_write_in_data(&play, tone.data(), block);
    play.secondary_buffer->Play(0, 0, sound::SNDBPLAY_LOOPING);
    capture.capture_buffer->Start(sound::SNDCBSTART_LOOPING);
    std::vector<int16_t> pcm(capture_block_bytes / 2);
    bool heard = false;
    uint32_t next = 0;
    const auto end = Clock::now() + zv::test::effect_timeout;
    while (!heard && Clock::now() < end) {
        if (get_pcm_from_device(&capture, pcm.data(), next) != 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        next = (next + 1) % capture_buffer_blocks;
        for (const int16_t v : pcm) heard = heard || v > 2000 || v < -2000;
    }
    capture.capture_buffer->Stop();
    play.secondary_buffer->Stop();
    dscapture_destroy(&capture);
    dsound_destroy(&play);
    return heard;
}

// windows-test.sh gives PulseAudio a second null sink, "zv_spare", beside the
// default one: only what is played into it comes back from its monitor.
TEST(DirectSoundDevice, TheChosenDevicesAreTheOnesThatOpen) {
    const std::vector<sound::DeviceEntry> plays = sound::list_devices(sound::StreamDirection::playback);
    const std::vector<sound::DeviceEntry> captures = sound::list_devices(sound::StreamDirection::capture);
    const sound::DeviceEntry* spare = entry_named(plays, "zv_spare");
    const sound::DeviceEntry* monitor = entry_named(captures, "Monitor of zv_spare");
    if (spare == nullptr || monitor == nullptr) GTEST_SKIP() << "no zv_spare sink: run under scripts/windows-test.sh";
    const std::string spare_id = spare->id;
    const std::string monitor_id = monitor->id;
    struct Case {
        const char* what;
        const char* play;     // chosen play device; null: the default
        const char* capture;  // chosen capture device; null: the default
        bool tone_back;
    };
    const Case cases[] = {
        {"played into zv_spare, recorded from its monitor", spare_id.c_str(), monitor_id.c_str(), true},
        {"played into the default sink, recorded from zv_spare's monitor", nullptr, monitor_id.c_str(), false},
        {"played into zv_spare, recorded from the default source", spare_id.c_str(), nullptr, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sound::choose_device(sound::StreamDirection::playback, c.play)) << c.what;
        ASSERT_TRUE(sound::choose_device(sound::StreamDirection::capture, c.capture)) << c.what;
        EXPECT_EQ(tone_comes_back(), c.tone_back) << c.what;
    }
    sound::choose_device(sound::StreamDirection::playback, nullptr);
    sound::choose_device(sound::StreamDirection::capture, nullptr);
}

TEST(DirectSoundDevice, PlaybackDeviceIsCreatedWrittenAndNotifiesInOrder) {
    test::LogCapture log;
    PlaybackDevice device{};
    ASSERT_EQ(dsound_create(&device), 0);
    EXPECT_TRUE(log.lines().empty());
    ASSERT_NE(device.dsound, nullptr);
    ASSERT_NE(device.primary_buffer, nullptr);
    ASSERT_NE(device.secondary_buffer, nullptr);
    ASSERT_NE(device.notify, nullptr);

    std::vector<int16_t> pcm(320);
    for (unsigned block = 0; block < play_buffer_blocks; ++block) {
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(block * 100 + i);
        ASSERT_EQ(dsound_write_in_data(&device, pcm.data(), block), 0) << block;
    }
    // Block 137 is block 37: the bytes land at 23680.
    ASSERT_EQ(dsound_write_in_data(&device, pcm.data(), 137), 0);
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    ASSERT_EQ(device.secondary_buffer->Lock(23680, 640, &p1, &len1, &p2, &len2, 0), 0);
    ASSERT_EQ(len1, 640u);
    EXPECT_EQ(std::memcmp(p1, pcm.data(), 640), 0);
    device.secondary_buffer->Unlock(p1, len1, p2, len2);
    // DirectSound's own result comes back unchanged.
    EXPECT_EQ(device.secondary_buffer->Lock(64000, 640, &p1, &len1, &p2, &len2, 0), sound::SNDERR_INVALIDPARAM);

    ASSERT_EQ(device.secondary_buffer->Play(0, 0, sound::SNDBPLAY_LOOPING), 0);
    std::vector<int> seen;
    const auto end = Clock::now() + 4 * play_notify_time + load_slack;
    while (Clock::now() < end && seen.size() < 4) {
        const int i = platform::wait_any_now(device.notify_events, play_notify_count);
        if (i >= 0) seen.push_back(i);
        std::this_thread::sleep_for(2ms);
    }
    device.secondary_buffer->Stop();
    ASSERT_GE(seen.size(), 3u) << "notifications while playing";
    for (size_t k = 1; k < seen.size(); ++k)
        EXPECT_EQ(seen[k], (seen[k - 1] + 1) % static_cast<int>(play_notify_count));

    dsound_destroy(&device);
    const PlaybackDevice empty{};
    EXPECT_EQ(std::memcmp(&device, &empty, sizeof device), 0);
}

TEST(DirectSoundDevice, CaptureDeviceReadsEachBlockOnceItsEndIsReached) {
    test::LogCapture log;
    CaptureDevice device{};
    ASSERT_EQ(dscapture_create(&device), 0);
    EXPECT_TRUE(log.lines().empty());
    ASSERT_NE(device.capture_buffer, nullptr);
    ASSERT_NE(device.notify, nullptr);

    std::vector<uint8_t> pcm(640, 0xAB);
    EXPECT_EQ(get_pcm_from_device(&device, pcm.data(), 0), -1) << "not started: block 0 is not filled";
    EXPECT_EQ(pcm, std::vector<uint8_t>(640, 0xAB));

    ASSERT_EQ(device.capture_buffer->Start(sound::SNDCBSTART_LOOPING), 0);
    // Twenty blocks, read as they fill: no sooner than the device's pace
    // gives them, and within it and the machine's slack.
    constexpr unsigned blocks = 20;
    uint32_t next = 0;
    unsigned read = 0;
    unsigned second_reads_refused = 0;
    const auto start = Clock::now();
    const auto end = start + blocks * capture_block_time + load_slack;
    while (read < blocks && Clock::now() < end) {
        if (get_pcm_from_device(&device, pcm.data(), next) == 0) {
            ++read;
            second_reads_refused += get_pcm_from_device(&device, pcm.data(), next) == -1 ? 1u : 0u;
            next = (next + 1) % capture_buffer_blocks;
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    const auto took = Clock::now() - start;
    device.capture_buffer->Stop();
    EXPECT_EQ(read, blocks);
    EXPECT_GE(took, (blocks - 1) * capture_block_time - early_slack) << "blocks came faster than the device records";
    EXPECT_EQ(second_reads_refused, read);
    EXPECT_EQ(pcm, std::vector<uint8_t>(640, 0)) << "the null source records silence";

    dscapture_destroy(&device);
    const CaptureDevice empty{};
    EXPECT_EQ(std::memcmp(&device, &empty, sizeof device), 0);
}

// What DllMain's detach does: the device's last release runs on a thread of
// the system's, and DirectSound's threads still end.
TEST(DirectSoundDevice, DeferredReleaseEndsDirectSoundsThreads) {
    {  // DirectSound's first use starts threads that stay
        PlaybackDevice warm{};
        ASSERT_EQ(dsound_create(&warm), 0);
        dsound_destroy(&warm);
    }
    ASSERT_TRUE(eventually([] {
        static unsigned last = 0;
        const unsigned now = process_threads();
        const bool steady = now == last;
        last = now;
        return steady;
    }));
    const unsigned idle = process_threads();

    PlaybackDevice device{};
    ASSERT_EQ(dsound_create(&device), 0);
    ASSERT_EQ(device.secondary_buffer->Play(0, 0, sound::SNDBPLAY_LOOPING), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_GT(process_threads(), idle) << "a playing device runs a thread of its own";

    const unsigned deferred = sound::dsound_deferred_release_count();
    sound::dsound_defer_final_releases(true);
    dsound_destroy(&device);
    sound::dsound_defer_final_releases(false);
    EXPECT_EQ(sound::dsound_deferred_release_count(), deferred + 1);
    EXPECT_TRUE(eventually([idle] { return process_threads() <= idle; }))
        << process_threads() << " threads, " << idle << " before";
}

}  // namespace
}  // namespace zv
