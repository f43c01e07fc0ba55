// test_alsa_away.cpp - the ALSA backend's capture when its own process was
// away (stopped, frozen, not scheduled): the time it could not run is not
// time the device moved nothing, so no stall begins and the cursor takes
// exactly what the device handed over. On a device the test moves by hand
// (fake_pcm.h) and the driven clock, so "away for a second" is one move of
// the clock and "a few quiet looks at the device" is counted, not timed.
#include <gtest/gtest.h>

#if ZV_HAVE_ALSA

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "alsa_buffers.h"
#include "alsa_pcm.h"
#include "clock_control.h"
#include "device_counters.h"
#include "eventually.h"
#include "fake_pcm.h"
#include "log_capture.h"

namespace zv::sound {
namespace {

namespace test_clock = platform::test_clock;
namespace fake_pcm = zv::test::fake_pcm;
using alsa_test::CaptureBuffer;
using zv::test::eventually;
using zv::test::LogCapture;
using zv::test::ScopedEnv;

constexpr uint32_t chunk = 160;  // the backend's 20 ms at 8000 Hz
// More looks than the backend's stall needs in a row (three waits), so that
// a backend taking the time away for the device's would have begun one.
constexpr uint64_t quiet_looks = 5;

// Samples that are never 0: silence put in their place shows.
std::vector<int16_t> heard_samples(std::size_t n) {
    std::vector<int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(i % 1000 + 1);
    return s;
}

std::size_t lines_with(const LogCapture& log, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.text.find(part) != std::string::npos;
    return n;
}

class AlsaAwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::dlopen(ZV_FAKE_PCM_MODULE, RTLD_NOW);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        const auto get = reinterpret_cast<fake_pcm::ControlFunction>(::dlsym(module_, fake_pcm::control_symbol));
        ASSERT_NE(get, nullptr) << ::dlerror();
        device_ = get();
        device_->reset();
        conf_ = std::filesystem::temp_directory_path() / ("zv-fake-pcm-" + std::to_string(::getpid()) + ".conf");
        std::ofstream(conf_) << "pcm_type.zvfake { lib \"" ZV_FAKE_PCM_MODULE "\" }\npcm.zvfake { type zvfake }\n";
        config_.emplace("ALSA_CONFIG_PATH", conf_.string());
        control::reset();
        reset_device_counters();
        test_clock::use_driven();
    }
    void TearDown() override {
        if (capture_) capture_->release();
        capture_.reset();
        test_clock::use_system();
        EXPECT_TRUE(eventually([] { return alsa::pcm_threads_busy() == 0; }));
        if (device_ != nullptr) {
            EXPECT_EQ(device_->running(), 0) << "the capture PCM was left running";
        }
        config_.reset();
        std::filesystem::remove(conf_);
        if (module_ != nullptr) ::dlclose(module_);  // libasound keeps its own reference
    }

    // Hands over `chunks` chunks of `signal` from chunk `from` on, one at a
    // time as a device that keeps time does, each once the last is taken.
    void hand_over_paced(const std::vector<int16_t>& signal, std::size_t from, std::size_t chunks) {
        for (std::size_t k = from; k < from + chunks; ++k) {
            device_->hand_over(&signal[k * chunk], chunk);
            test_clock::advance_ms(20);
            const uint64_t handed = (k + 1) * chunk;
            ASSERT_TRUE(eventually([&] { return device_->taken() == handed; }))
                << device_->taken() << " of " << handed << " frames taken";
        }
    }

    uint32_t capture_cursor() const {
        uint32_t at = 0;
        capture_->buffer()->GetCurrentPosition(&at, nullptr);
        return at;
    }

    void* module_ = nullptr;
    const fake_pcm::Control* device_ = nullptr;
    std::filesystem::path conf_;
    std::optional<ScopedEnv> config_;
    ScopedEnv backend_{"ZV_SOUND_BACKEND", "alsa"};
    ScopedEnv capture_device_{"ZV_ALSA_CAPTURE_DEVICE", "zvfake"};
    LogCapture log_;
    std::optional<CaptureBuffer> capture_;
};

TEST_F(AlsaAwayTest, TimeTheProcessWasAwayIsNotTakenForAStall) {
    capture_.emplace();
    ASSERT_EQ(capture_->result(), SND_OK);
    ASSERT_EQ(alsa_test::capture_backend(), "alsa");
    ASSERT_EQ(capture_->buffer()->Start(SNDCBSTART_LOOPING), SND_OK);
    ASSERT_TRUE(eventually([&] { return device_->running() == 1; }));

    const std::vector<int16_t> signal = heard_samples(20 * chunk);
    hand_over_paced(signal, 0, 10);
    // Away for a second: the clock has moved on when the backend looks
    // again, and the device (not scheduled yet either) has nothing for it
    // for a few looks more.
    test_clock::advance_ms(1000);
    const uint64_t looks = device_->looks();
    ASSERT_TRUE(eventually([&] { return device_->looks() >= looks + quiet_looks; }));
    hand_over_paced(signal, 10, 10);

    // The cursor took what the device handed over and nothing else: no
    // second of silence on the clock, nothing of the device's dropped.
    const uint32_t expected = static_cast<uint32_t>(signal.size() * sizeof(int16_t));
    EXPECT_TRUE(eventually([&] { return capture_cursor() == expected; }))
        << "cursor at " << capture_cursor() << ", " << expected << " bytes were handed over";
    EXPECT_EQ(lines_with(log_, "moved nothing for"), 0u);
    EXPECT_EQ(device_counters().capture_away_ns, 0u);
    const std::vector<int16_t> ring = capture_->snapshot();
    ASSERT_GE(ring.size(), signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), ring.begin()));
}

}  // namespace
}  // namespace zv::sound

#endif  // ZV_HAVE_ALSA
