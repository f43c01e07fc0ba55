// A failed start says why in a sentence (zv_last_start_error), a successful
// one clears it, and zv_set_device never reads past the id's field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "module.h"
#include "scoped_env.h"
#include "sound.h"
#include "test_control.h"
#include "wav_file.h"
#include "zuvaVud.h"
#include "zuvaVud_ext.h"

namespace zv {
namespace {

namespace control = sound::control;
using test::ScopedEnv;

std::string scratch(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zv-start-error";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

void write_wav(const std::string& path, uint32_t rate, uint32_t samples) {
    sound::WavWriter w;
    const sound::WaveFormat f{sound::WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    ASSERT_TRUE(w.open(path, f));
    const std::vector<uint8_t> silence(std::size_t{samples} * 2, 0);
    ASSERT_TRUE(w.write(silence.data(), silence.size()));
    ASSERT_TRUE(w.close());
}

// Each case runs one start on the environment's backend (nothing forced).
class StartError : public testing::Test {
protected:
    void SetUp() override {
        control::reset();
        module_init();
    }
    void TearDown() override {
        MAUD_stopCapture();
        MAUD_stopPlay();
        module_deinit();
        control::reset();
    }
};

int start(int direction) { return direction == ZV_PLAY ? MAUD_startPlay() : MAUD_startCapture(1); }

TEST_F(StartError, AFailedStartNamesTheDeviceOrFileAndTheReason) {
    const std::string long_file = scratch("long.wav");
    {
        std::ofstream(long_file).put('x');
        std::filesystem::resize_file(long_file, 5 * 60 * 16000 + 8192);  // sparse: no disk spent
    }
    const std::string text_file = scratch("words.wav");
    std::ofstream(text_file) << "not a wave file\n";
    const std::string cd_rate = scratch("cd.wav");
    write_wav(cd_rate, 44100, 4410);
    const std::string missing = scratch("missing.wav");
    std::filesystem::remove(missing);
    const std::string no_dir = scratch("no-such-dir") + "/out.wav";

    struct Case {
        const char* name;
        int direction;
        const char* backend;
        const char* variable;  // set to `value` for the case, or null
        std::string value;
        std::string want;  // a part of the sentence
    };
    const std::vector<Case> cases = {
        {"capture file missing", ZV_CAPTURE, "realtime", "ZV_SOUND_CAPTURE_FILE", missing,
         "realtime capture device: capture file " + missing + ": No such file or directory"},
        {"capture file too long", ZV_CAPTURE, "realtime", "ZV_SOUND_CAPTURE_FILE", long_file,
         "capture file " + long_file + ": longer than 5 minutes"},
        {"capture file not a WAV", ZV_CAPTURE, "realtime", "ZV_SOUND_CAPTURE_FILE", text_file,
         "capture file " + text_file + ": not a PCM WAV file"},
        {"capture file of another rate", ZV_CAPTURE, "realtime", "ZV_SOUND_CAPTURE_FILE", cd_rate,
         "capture file " + cd_rate + ": 44100 Hz mono 16-bit, the capture takes 8000 Hz mono 16-bit"},
        {"capture file a folder", ZV_CAPTURE, "realtime", "ZV_SOUND_CAPTURE_FILE", scratch(""), ": not a regular file"},
        {"bad tone", ZV_CAPTURE, "realtime", "ZV_SOUND_CAPTURE_TONE", "loud", "ZV_SOUND_CAPTURE_TONE: not a whole"},
        {"play file unwritable", ZV_PLAY, "realtime", "ZV_SOUND_PLAY_FILE", no_dir,
         "realtime playback device: play file " + no_dir + ": No such file or directory"},
        {"no such backend", ZV_PLAY, "bogus", nullptr, "", "ZV_SOUND_BACKEND 'bogus': no such backend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv backend("ZV_SOUND_BACKEND", c.backend);
        std::optional<ScopedEnv> variable;
        if (c.variable != nullptr) variable.emplace(c.variable, c.value);
        const std::string other = zv_last_start_error(1 - c.direction);
        ASSERT_EQ(start(c.direction), -2);
        const char* text = zv_last_start_error(c.direction);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text).find(c.want), std::string::npos) << text;
        EXPECT_EQ(zv_last_start_error(1 - c.direction), other) << "the other direction keeps its own";
        // Valid and unchanged until the next start of the direction.
        const std::string kept = text;
        (void)zv_list_devices(c.direction, nullptr, 0);
        EXPECT_EQ(zv_last_start_error(c.direction), text);
        EXPECT_EQ(kept, text);
    }
}

// A device step that fails below the backends is named by the engine's step.
TEST_F(StartError, AFailedDeviceStepIsNamedWithItsResult) {
    control::force_backend(control::BackendChoice::manual);
    control::fail_call(control::Op::buffer_set_format, 1, sound::SNDERR_BADFORMAT);
    ASSERT_EQ(MAUD_startPlay(), -2);
    EXPECT_STREQ(zv_last_start_error(ZV_PLAY), "playback device: SetFormat failed [ result 0x88780064 ]");
    control::fail_call(control::Op::capture_create_capture_buffer, 1, sound::SNDERR_OUTOFMEMORY);
    ASSERT_EQ(MAUD_startCapture(1), -2);
    EXPECT_STREQ(zv_last_start_error(ZV_CAPTURE), "capture device: CreateCaptureBuffer failed [ result 0x8007000e ]");
}

TEST_F(StartError, ASuccessfulStartEmptiesItAndOtherDirectionsHaveNone) {
    {
        const ScopedEnv backend("ZV_SOUND_BACKEND", "bogus");
        ASSERT_EQ(MAUD_startPlay(), -2);
        ASSERT_EQ(MAUD_startCapture(1), -2);
    }
    ASSERT_STRNE(zv_last_start_error(ZV_PLAY), "");
    control::force_backend(control::BackendChoice::manual);
    ASSERT_EQ(MAUD_startPlay(), 0);
    EXPECT_STREQ(zv_last_start_error(ZV_PLAY), "");
    EXPECT_STRNE(zv_last_start_error(ZV_CAPTURE), "") << "until capture starts";
    ASSERT_EQ(MAUD_startCapture(1), 0);
    EXPECT_STREQ(zv_last_start_error(ZV_CAPTURE), "");
    for (int direction : {-1, 2, 9}) EXPECT_EQ(zv_last_start_error(direction), nullptr) << direction;
}

#if !defined(_WIN32)
// An id that ends at the last byte of a readable page: any read past it
// would fault on the page behind, which is unreadable.
class GuardedId {
public:
    explicit GuardedId(const std::string& bytes) {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* m = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<char*>(m);
        EXPECT_EQ(::mprotect(base_ + page_, page_, PROT_NONE), 0);
        id_ = base_ + page_ - bytes.size();
        std::memcpy(id_, bytes.data(), bytes.size());
    }
    ~GuardedId() { ::munmap(base_, 2 * page_); }
    GuardedId(const GuardedId&) = delete;
    GuardedId& operator=(const GuardedId&) = delete;
    const char* id() const { return id_; }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
    char* id_ = nullptr;
};

TEST_F(StartError, SetDeviceReadsNoMoreThanTheIdField) {
    struct Case {
        const char* name;
        std::string bytes;  // up to the end of the readable page
        int want;
    };
    const Case cases[] = {
        {"a listed id, terminated", std::string("realtime", 9), 0},
        {"the field's size, never terminated", std::string(ZV_DEVICE_ID_MAX, 'a'), -1},
        {"longest that fits, terminated", std::string(ZV_DEVICE_ID_MAX - 1, 'a') + '\0', -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuardedId guarded(c.bytes);
        EXPECT_EQ(zv_set_device(ZV_PLAY, guarded.id()), c.want);
        EXPECT_EQ(zv_set_device(ZV_PLAY, nullptr), 0);
    }
}
#endif

}  // namespace
}  // namespace zv
