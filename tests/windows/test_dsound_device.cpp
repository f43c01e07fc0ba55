// The engine's playback and capture devices on the real DirectSound 8 device
// (under Wine: a clocked PulseAudio null sink and null source), and the
// deferred release that DllMain's detach relies on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "capture_device.h"
#include "device_choice.h"
#include "dsound_backend.h"
#include "log_capture.h"
#include "playback_device.h"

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

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

TEST(DirectSoundDevice, PlayWindowIsTheForegroundWindowOrElseTheDesktop) {
    HWND foreground = GetForegroundWindow();
    EXPECT_EQ(choose_play_window(), foreground != nullptr ? foreground : GetDesktopWindow());
}

TEST(DirectSoundDevice, TheHostsDeviceChoiceDecidesWhetherDirectSoundOpens) {
    for (const sound::StreamDirection d : {sound::StreamDirection::playback, sound::StreamDirection::capture}) {
        bool listed_as_default = false;
        for (const sound::DeviceEntry& e : sound::list_devices(d))
            listed_as_default = listed_as_default || (e.id == "dsound" && e.is_default);
        EXPECT_TRUE(listed_as_default);
        EXPECT_TRUE(sound::dsound_chosen(d));
        ASSERT_TRUE(sound::choose_device(d, "realtime"));
        EXPECT_FALSE(sound::dsound_chosen(d));
        ASSERT_TRUE(sound::choose_device(d, "dsound"));
        EXPECT_TRUE(sound::dsound_chosen(d));
        EXPECT_FALSE(sound::choose_device(d, "alsa:default")) << "no ALSA on Windows";
        ASSERT_TRUE(sound::choose_device(d, nullptr));
        EXPECT_TRUE(sound::dsound_chosen(d));
    }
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
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end && seen.size() < 4) {
        const int i = platform::wait_any_now(device.notify_events, play_notify_count);
        if (i >= 0) seen.push_back(i);
        std::this_thread::sleep_for(2ms);
    }
    device.secondary_buffer->Stop();
    ASSERT_GE(seen.size(), 3u) << "notifications in 1.5 s of play";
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
    uint32_t next = 0;
    unsigned read = 0;
    unsigned second_reads_refused = 0;
    const auto end = Clock::now() + 1200ms;
    while (Clock::now() < end) {
        if (get_pcm_from_device(&device, pcm.data(), next) == 0) {
            ++read;
            second_reads_refused += get_pcm_from_device(&device, pcm.data(), next) == -1 ? 1u : 0u;
            next = (next + 1) % capture_buffer_blocks;
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    device.capture_buffer->Stop();
    EXPECT_GE(read, 20u) << "blocks in 1.2 s";
    EXPECT_LE(read, 32u);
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
