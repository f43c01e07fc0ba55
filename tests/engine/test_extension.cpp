// The extension through the engine on the manual virtual backend: gain and
// mute on both paths, capture processing, and the choice of devices. With
// every setting at its default the bytes are those without the extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clock_control.h"
#include "extension.h"
#include "hi_voice.h"
#include "module.h"
#include "scoped_env.h"
#include "test_control.h"
#include "test_playback_support.h"
#include "wav_file.h"
#include "zuvaVud.h"
#include "zuvaVud_ext.h"

namespace zv {
namespace {

namespace control = sound::control;
using control::Op;
using test::decoded;
using test::decoded_code;
using test::effect_timeout_ms;
using test::eventually;
using test::payload;
using test::play_block;

// ---- helpers ----

std::vector<uint8_t> mulaw_codes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> codes;
    unsigned char state[8];
    HI_VOICE_EncReset(state, VOICE_TYPE_G711U);
    for (std::size_t at = 0; at + 320 <= pcm.size(); at += 320) {
        unsigned char frame[4 + 320];
        EXPECT_EQ(HI_VOICE_EncodeFrame(state, &pcm[at], frame, 320), 0);
        codes.insert(codes.end(), frame + 4, frame + 4 + 320);
    }
    return codes;
}

std::vector<int16_t> mulaw_decode(const std::vector<uint8_t>& codes) {
    std::vector<int16_t> out;
    for (std::size_t at = 0; at + 320 <= codes.size(); at += 320)
        for (int16_t s : decoded(std::vector<char>(codes.begin() + static_cast<std::ptrdiff_t>(at),
                                                   codes.begin() + static_cast<std::ptrdiff_t>(at + 320))))
            out.push_back(s);
    return out;
}

// The codes of every packet the callback got, in order.
std::mutex codes_lock;
std::vector<uint8_t> captured_codes;
std::atomic<std::size_t> packets_seen{0};

void ZUVAVUD_CALLBACK collect(unsigned, char* packet, unsigned length) {
    if (length != 336) return;
    {
        std::lock_guard guard(codes_lock);
        captured_codes.insert(captured_codes.end(), packet + 16, packet + 336);
    }
    packets_seen.fetch_add(1);
}

// Builds without a speech processing library refuse the processing flags.
#if ZV_TEST_CAPTURE_PROCESSING
constexpr bool have_processing = true;
#else
constexpr bool have_processing = false;
#endif
#define ZV_REQUIRE_PROCESSING()                                                       \
    do {                                                                              \
        if (!have_processing) GTEST_SKIP() << "this build has no capture processing"; \
    } while (0)

void reset_extension() {
    EXPECT_EQ(zv_set_capture_processing(0), 0);
    for (int d : {ZV_PLAY, ZV_CAPTURE}) {
        EXPECT_EQ(zv_set_gain(d, 0), 0);
        EXPECT_EQ(zv_set_mute(d, 0), 0);
        EXPECT_EQ(zv_set_device(d, nullptr), 0);
    }
}

class Extension : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        reset_extension();
        {
            std::lock_guard guard(codes_lock);
            captured_codes.clear();
        }
        packets_seen.store(0);
        MAUD_setAudioCaptureCB(&collect);
    }
    void TearDown() override {
        MAUD_stopCapture();
        MAUD_stopPlay();
        platform::test_clock::use_system();
        MAUD_setAudioCaptureCB(nullptr);
        reset_extension();
        test::EngineTest::TearDown();
    }

    // For the tests that capture seconds of speech: the thread idles 10 ms
    // each time it has caught up, which is after every block here; on a clock
    // 25 times faster that is 0.4 ms. Call before anything is started.
    static void fast_capture_clock() { platform::test_clock::use_scaled(25); }

    // Captures `pcm` (whole blocks) through the engine; the codes it sends.
    static std::vector<uint8_t> capture(const std::vector<int16_t>& pcm) {
        const std::size_t before = packets_seen.load();
        if (MAUD_GetCpatureStatus(nullptr) == 0) {
            EXPECT_EQ(MAUD_startCapture(7), 0);
            EXPECT_TRUE(control::wait_for_calls(Op::capture_buffer_start, 1, effect_timeout_ms));
        }
        const uint32_t buffer = control::current_capture_buffer();
        const std::size_t blocks = pcm.size() / 320;
        for (std::size_t k = 0; k < blocks; ++k) {
            EXPECT_EQ(control::advance_capture(buffer, &pcm[k * 320], 640), 640);
            // One block at a time: the buffer holds 40 and the thread must keep up.
            EXPECT_TRUE(eventually([&] { return packets_seen.load() >= before + k + 1; })) << "block " << k;
        }
        std::lock_guard guard(codes_lock);
        return std::vector<uint8_t>(captured_codes.end() - static_cast<std::ptrdiff_t>(blocks * 320),
                                    captured_codes.end());
    }
};

// Samples at the edges of what gain does.
const std::vector<int16_t> probe_values = {0, 1000, -1000, 3000, 4000, -4000, 32767, -32768};

std::vector<int16_t> probe_block() {
    std::vector<int16_t> pcm(320);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = probe_values[i % probe_values.size()];
    return pcm;
}

std::vector<int16_t> block_of(const std::vector<int16_t>& values) {
    std::vector<int16_t> pcm(320);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = values[i % values.size()];
    return pcm;
}

struct GainCase {
    const char* name;
    int gain_cb;
    bool mute;
    std::vector<int16_t> expected;  // what the probe values become
};

const GainCase gain_cases[] = {
    {"default", 0, false, {0, 1000, -1000, 3000, 4000, -4000, 32767, -32768}},
    {"plus 20 dB saturates", 200, false, {0, 10000, -10000, 30000, 32767, -32768, 32767, -32768}},
    {"plus 6 dB", 60, false, {0, 1995, -1995, 5986, 7981, -7981, 32767, -32768}},
    {"minus 20 dB", -200, false, {0, 100, -100, 300, 400, -400, 3277, -3277}},
    {"minus 60 dB", -600, false, {0, 1, -1, 3, 4, -4, 33, -33}},
    {"mute", 0, true, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"mute wins over gain", 200, true, {0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST_F(Extension, CaptureGainAndMuteChangeTheSamplesBeforeEncoding) {
    for (const GainCase& c : gain_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zv_set_gain(ZV_CAPTURE, c.gain_cb), 0);
        ASSERT_EQ(zv_set_mute(ZV_CAPTURE, c.mute ? 1 : 0), 0);
        EXPECT_EQ(capture(probe_block()), mulaw_codes(block_of(c.expected)));
    }
    // Back at the defaults, the bytes are those without the extension.
    ASSERT_EQ(zv_set_gain(ZV_CAPTURE, 0), 0);
    ASSERT_EQ(zv_set_mute(ZV_CAPTURE, 0), 0);
    EXPECT_EQ(capture(probe_block()), mulaw_codes(probe_block()));
}

TEST_F(Extension, MutedCaptureKeepsSendingOnePacketPerBlock) {
    ASSERT_EQ(zv_set_mute(ZV_CAPTURE, 1), 0);
    std::vector<int16_t> speech(320 * 10);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<int16_t>(std::lround(9000 * std::sin(0.3 * static_cast<double>(i))));
    const std::vector<uint8_t> codes = capture(speech);
    EXPECT_EQ(codes.size(), speech.size());
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](uint8_t c) { return c == 0xFF; }))
        << "silence is mu-law 0xFF";
}

TEST_F(Extension, PlayGainAndMuteChangeTheDecodedSamplesWrittenToThePlayBuffer) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    // Code 0x80 decodes to the loudest positive sample, 0x9F to a middle one.
    const std::vector<int16_t> loud = decoded_code(0x80);
    const std::vector<int16_t> middle = decoded_code(0x9F);
    struct PlayCase {
        const char* name;
        int gain_cb;
        bool mute;
        uint8_t code;
        int16_t expected;
    };
    const PlayCase cases[] = {
        {"default", 0, false, 0x9F, middle[0]},
        {"plus 20 dB saturates", 200, false, 0x80, 32767},
        {"minus 20 dB", -200, false, 0x9F, static_cast<int16_t>(std::lround(middle[0] * 0.1))},
        {"mute", 0, true, 0x80, 0},
        {"back to default", 0, false, 0x80, loud[0]},
    };
    uint32_t block = 0;
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zv_set_gain(ZV_PLAY, c.gain_cb), 0);
        ASSERT_EQ(zv_set_mute(ZV_PLAY, c.mute ? 1 : 0), 0);
        std::vector<char> bytes = payload(c.code);
        const std::size_t writes = control::call_count(Op::buffer_unlock);
        ASSERT_EQ(MAUD_insertFrame(bytes.data(), 320, 0), 0);
        // Pre-roll: each frame is written once, into the next block.
        ASSERT_TRUE(control::wait_for_calls(Op::buffer_unlock, writes + 1, effect_timeout_ms));
        const std::vector<int16_t> pcm = play_block(block++);
        EXPECT_EQ(pcm, std::vector<int16_t>(320, c.expected));
    }
}

TEST_F(Extension, SettersRefuseWhatTheyDoNotKnowAndChangeNothing) {
    EXPECT_EQ(zv_set_gain(2, 0), -1);
    EXPECT_EQ(zv_set_gain(-1, 0), -1);
    EXPECT_EQ(zv_set_gain(ZV_PLAY, ZV_GAIN_MAX_CB + 1), -1);
    EXPECT_EQ(zv_set_gain(ZV_CAPTURE, ZV_GAIN_MIN_CB - 1), -1);
    EXPECT_EQ(zv_set_mute(5, 1), -1);
    if (!have_processing) {
        for (unsigned flags : {ZV_PROCESS_ECHO, ZV_PROCESS_NOISE, ZV_PROCESS_LEVEL})
            EXPECT_EQ(zv_set_capture_processing(flags), -1);
        EXPECT_EQ(zv_get_capture_processing(), 0u);
    } else {
        EXPECT_EQ(zv_set_capture_processing(ZV_PROCESS_NOISE), 0);
        EXPECT_EQ(zv_set_capture_processing(8), -1);
        EXPECT_EQ(zv_set_capture_processing(ZV_PROCESS_ECHO | 16), -1);
        EXPECT_EQ(zv_get_capture_processing(), ZV_PROCESS_NOISE);
        EXPECT_EQ(zv_set_capture_processing(ZV_PROCESS_ECHO | ZV_PROCESS_NOISE | ZV_PROCESS_LEVEL), 0);
        EXPECT_EQ(zv_get_capture_processing(), ZV_PROCESS_ECHO | ZV_PROCESS_NOISE | ZV_PROCESS_LEVEL);
    }
    EXPECT_EQ(zv_list_devices(3, nullptr, 0), -1);
    EXPECT_EQ(zv_list_devices(ZV_PLAY, nullptr, -1), -1);
    EXPECT_EQ(zv_list_devices(ZV_PLAY, nullptr, 1), -1);
    EXPECT_EQ(zv_set_device(ZV_PLAY, "no such device"), -1);
    EXPECT_EQ(zv_set_device(ZV_CAPTURE, "alsa:no such device"), -1);
    EXPECT_EQ(zv_set_device(9, nullptr), -1);
}

TEST_F(Extension, ProcessingTurnedOffGivesTheBytesWithoutItAgain) {
    ZV_REQUIRE_PROCESSING();
    fast_capture_clock();
    std::vector<int16_t> pcm(320 * 30);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3000);
    for (int16_t& s : pcm) s = static_cast<int16_t>(std::clamp(std::lround(noise(rng)), -32768L, 32767L));
    ASSERT_EQ(zv_set_capture_processing(ZV_PROCESS_NOISE | ZV_PROCESS_LEVEL), 0);
    EXPECT_NE(capture(pcm), mulaw_codes(pcm)) << "the processing did nothing";
    ASSERT_EQ(zv_set_capture_processing(0), 0);
    EXPECT_EQ(capture(pcm), mulaw_codes(pcm));
}

// ---- noise suppression and gain: speech in, what comes out ----

std::vector<int16_t> speech_sample() {
    sound::WavClip clip;
    EXPECT_TRUE(sound::wav_read(ZV_SPEECH_SAMPLE, &clip));
    std::vector<int16_t> pcm(clip.data.size() / 2);
    std::memcpy(pcm.data(), clip.data.data(), pcm.size() * 2);
    return pcm;
}

double mean_power(const std::vector<int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return to > from ? sum / static_cast<double>(to - from) : 0;
}

// Talk windows (40 ms) of the clean signal, from `from` on.
std::vector<std::size_t> talk_windows(const std::vector<int16_t>& clean, std::size_t from, double threshold) {
    std::vector<std::size_t> w;
    for (std::size_t at = from; at + 320 <= clean.size(); at += 320)
        if (mean_power(clean, at, at + 320) > threshold) w.push_back(at);
    return w;
}

TEST_F(Extension, NoiseSuppressionImprovesSpeechInStationaryNoiseAt10DbSnrByAtLeast10Db) {
    ZV_REQUIRE_PROCESSING();
    fast_capture_clock();
    // Speech, a second of silence, the speech again: the noise is measured in
    // the silence, the speech in its second run, once the suppressor has adapted.
    const std::vector<int16_t> speech = speech_sample();
    std::vector<int16_t> clean = speech;
    const std::size_t gap_from = clean.size();
    clean.insert(clean.end(), 8000, 0);
    const std::size_t second_from = clean.size();
    clean.insert(clean.end(), speech.begin(), speech.end());
    clean.resize(clean.size() / 320 * 320);

    const double loud = mean_power(speech, 0, speech.size());
    const std::vector<std::size_t> talk = talk_windows(clean, second_from, loud * 0.1);
    ASSERT_GT(talk.size(), 20u);
    double speech_power = 0;
    for (std::size_t at : talk) speech_power += mean_power(clean, at, at + 320);
    speech_power /= static_cast<double>(talk.size());

    // Stationary noise 10 dB under the speech of the talk windows.
    const double noise_sd = std::sqrt(speech_power / 10.0);
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0, noise_sd);
    std::vector<int16_t> noisy(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
        noisy[i] = static_cast<int16_t>(std::clamp(std::lround(clean[i] + noise(rng)), -32768L, 32767L));

    auto snr_db = [&](const std::vector<int16_t>& out) {
        // Noise: the second half of the silence. Speech: the talk windows, less that noise.
        const double n = mean_power(out, gap_from + 4000, second_from);
        double t = 0;
        for (std::size_t at : talk) t += mean_power(out, at, at + 320);
        t /= static_cast<double>(talk.size());
        return 10 * std::log10(std::max(t - n, 1e-9) / std::max(n, 1e-9));
    };

    const std::vector<int16_t> plain = mulaw_decode(capture(noisy));
    ASSERT_EQ(zv_set_capture_processing(ZV_PROCESS_NOISE), 0);
    const std::vector<int16_t> suppressed = mulaw_decode(capture(noisy));
    const double before = snr_db(plain);
    const double after = snr_db(suppressed);
    std::printf("noise suppression: SNR %.1f dB in, %.1f dB out (%+.1f dB)\n", before, after, after - before);
    EXPECT_NEAR(before, 10.0, 1.0) << "the test signal is not at 10 dB SNR";
    EXPECT_GE(after - before, 10.0);
}

TEST_F(Extension, AutomaticGainBringsQuietSpeechUp) {
    ZV_REQUIRE_PROCESSING();
    fast_capture_clock();
    std::vector<int16_t> quiet = speech_sample();
    for (int16_t& s : quiet) s = static_cast<int16_t>(s / 30);  // about 30 dB down
    quiet.insert(quiet.end(), quiet.begin(), quiet.end());
    quiet.resize(quiet.size() / 320 * 320);
    const std::size_t half = quiet.size() / 2 / 320 * 320;
    ASSERT_EQ(zv_set_capture_processing(ZV_PROCESS_LEVEL), 0);
    const std::vector<int16_t> out = mulaw_decode(capture(quiet));
    const double gain_db = 10 * std::log10(mean_power(out, half, out.size()) / mean_power(quiet, half, quiet.size()));
    std::printf("automatic gain: %+.1f dB on speech about 30 dB under full level\n", gain_db);
    EXPECT_GE(gain_db, 6.0);
}

// ---- devices ----

// Device names come from the system in UTF-8 and may be longer than the
// field: the copy ends at a character's start.
TEST(DeviceText, CopyIsTerminatedAndNeverEndsInsideACharacter) {
    struct Case {
        const char* text;
        std::size_t size;
        const char* want;
    };
    const Case cases[] = {
        {"speaker", 16, "speaker"},
        {"speaker", 8, "speaker"},
        {"speaker", 7, "speake"},
        {"speaker", 1, ""},
        {"Lautsprecher \xC3\xA4", 15, "Lautsprecher "},          // cut inside a 2-byte character
        {"Lautsprecher \xC3\xA4", 16, "Lautsprecher \xC3\xA4"},  // fits exactly
        {"\xE9\x9F\xB3\xE9\x9F\xBF", 6, "\xE9\x9F\xB3"},         // cut inside the second 3-byte one
        {"\xE9\x9F\xB3\xE9\x9F\xBF", 3, ""},
        {"a\xF0\x9F\x8E\xA4", 5, "a"},  // a 4-byte character
        {"a\xF0\x9F\x8E\xA4", 6, "a\xF0\x9F\x8E\xA4"},
    };
    for (const Case& c : cases) {
        char dst[20];
        std::memset(dst, 'X', sizeof dst);
        copy_utf8_text(dst, c.size, c.text);
        EXPECT_STREQ(dst, c.want) << c.text << " into " << c.size;
        EXPECT_EQ(dst[c.size], 'X') << "nothing written past the field";
    }
    char untouched = 'X';
    copy_utf8_text(&untouched, 0, "speaker");
    EXPECT_EQ(untouched, 'X');
}

std::vector<zv_device_info> devices(int direction) {
    const int n = zv_list_devices(direction, nullptr, 0);
    EXPECT_GE(n, 2);
    std::vector<zv_device_info> list(static_cast<std::size_t>(std::max(n, 0)));
    EXPECT_EQ(zv_list_devices(direction, list.data(), n), n);
    return list;
}

const zv_device_info* find_device(const std::vector<zv_device_info>& list, const std::string& id) {
    for (const zv_device_info& d : list)
        if (id == d.id) return &d;
    return nullptr;
}

std::string backend_of_current(bool play) {
    control::BufferInfo info;
    const uint32_t id = play ? control::current_play_buffer() : control::current_capture_buffer();
    return id != 0 && control::buffer_info(id, &info) ? info.backend : "";
}

using zv::test::set_env;

class Devices : public Extension {
protected:
    void SetUp() override {
        Extension::SetUp();
        set_env("ZV_SOUND_BACKEND", "manual");
        control::force_backend(control::BackendChoice::environment);
    }
    void TearDown() override {
        Extension::TearDown();
        set_env("ZV_SOUND_BACKEND", nullptr);
    }
};

TEST_F(Devices, ListNamesTheVirtualDevicesAndMarksWhatAStartOpens) {
    for (int direction : {ZV_PLAY, ZV_CAPTURE}) {
        const std::vector<zv_device_info> list = devices(direction);
        ASSERT_NE(find_device(list, "manual"), nullptr);
        ASSERT_NE(find_device(list, "realtime"), nullptr);
        EXPECT_EQ(find_device(list, "manual")->is_default, 1);
        EXPECT_EQ(find_device(list, "realtime")->is_default, 0);
        EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const zv_device_info& d) { return d.is_default; }), 1);
        // A short array gets what fits; the count is the whole list's.
        zv_device_info one{};
        EXPECT_EQ(zv_list_devices(direction, &one, 1), static_cast<int>(list.size()));
        EXPECT_STREQ(one.id, list[0].id);
    }
    set_env("ZV_SOUND_BACKEND", "realtime");
    EXPECT_EQ(find_device(devices(ZV_PLAY), "realtime")->is_default, 1);
}

TEST_F(Devices, AChoiceWinsOverTheEnvironmentFromTheNextStartOn) {
    struct Step {
        const char* name;
        int direction;
        const char* id;  // chosen before the start; "" leaves the choice as it is
        const char* play_backend;
        const char* capture_backend;
    };
    const Step steps[] = {
        {"environment", ZV_PLAY, "", "manual", "manual"},
        {"capture on the clock", ZV_CAPTURE, "realtime", "manual", "realtime"},
        {"play on the clock too", ZV_PLAY, "realtime", "realtime", "realtime"},
        {"capture back to the environment", ZV_CAPTURE, nullptr, "realtime", "manual"},
        {"play chosen as the environment's", ZV_PLAY, "manual", "manual", "manual"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.id == nullptr || *s.id != '\0') {
            ASSERT_EQ(zv_set_device(s.direction, s.id), 0);
        }
        ASSERT_EQ(MAUD_startPlay(), 0);
        ASSERT_EQ(MAUD_startCapture(1), 0);
        EXPECT_EQ(backend_of_current(true), s.play_backend);
        EXPECT_EQ(backend_of_current(false), s.capture_backend);
        // A choice made while running waits for the next start.
        ASSERT_EQ(zv_set_device(ZV_CAPTURE, std::string(s.capture_backend) == "manual" ? "realtime" : "manual"), 0);
        EXPECT_EQ(backend_of_current(false), s.capture_backend);
        ASSERT_EQ(zv_set_device(ZV_CAPTURE, std::string(s.capture_backend) == "realtime" ? "realtime" : nullptr), 0);
        MAUD_stopCapture();
        MAUD_stopPlay();
    }
}

}  // namespace
}  // namespace zv
