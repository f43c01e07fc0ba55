// Loading and unloading the shared library runs the module's set-up and
// tear-down: exactly two lines, in order, and no thread left behind.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "log_capture.h"
#include "zuvaVud_ext.h"

namespace {

using zv::test::LogCapture;
using zv::test::LogLine;

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(ModuleLoad, LoadAndUnloadTwiceLogsInitAndDeinitOnly) {
    LogCapture log;
    const std::size_t threads_before = thread_count();
    for (int round = 0; round < 2; ++round) {
        void* lib = dlopen(ZUVAVUD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();

        using status_fn = int (*)();
        using capture_status_fn = int (*)(unsigned*);
        auto play_status = reinterpret_cast<status_fn>(dlsym(lib, "_Z18MAUD_GetPlayStatusv"));
        auto capture_status = reinterpret_cast<capture_status_fn>(dlsym(lib, "_Z21MAUD_GetCpatureStatusPj"));
        ASSERT_NE(play_status, nullptr);
        ASSERT_NE(capture_status, nullptr);
        EXPECT_EQ(play_status(), 0);
        unsigned user = 77;
        EXPECT_EQ(capture_status(&user), 0);
        EXPECT_EQ(user, 77u);

        ASSERT_EQ(dlclose(lib), 0);
    }
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{6, "duneAud init. \r\n"},
                                                 {6, "duneAud deinit. \r\n"},
                                                 {6, "duneAud init. \r\n"},
                                                 {6, "duneAud deinit. \r\n"}}));
    EXPECT_EQ(thread_count(), threads_before);
}

// ---- a host's life with the library: unloading and exiting while it runs ----

namespace host {

// The engine functions as a host that loads the library finds them.
struct Library {
    void* handle = nullptr;
    int (*start_play)() = nullptr;
    int (*insert_frame)(char*, unsigned, unsigned) = nullptr;
    int (*play_status)() = nullptr;
    int (*start_capture)(unsigned) = nullptr;
    void (*set_callback)(void (*)(unsigned, char*, unsigned)) = nullptr;

    bool open() {
        handle = dlopen(ZUVAVUD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        find(start_play, "_Z14MAUD_startPlayv");
        find(insert_frame, "_Z16MAUD_insertFramePcjj");
        find(play_status, "_Z18MAUD_GetPlayStatusv");
        find(start_capture, "_Z17MAUD_startCapturej");
        find(set_callback, "_Z22MAUD_setAudioCaptureCBPFvjPcjE");
        return start_play && insert_frame && play_status && start_capture && set_callback;
    }
    template <typename F>
    void find(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
    }
    // Starts both directions on the clocked backend, which needs no sound card.
    bool start_both() { return start_play() == 0 && start_capture(7) == 0; }
};

std::atomic<int> callbacks{0};
std::atomic<int> block_ms{0};

void blocking_callback(unsigned, char*, unsigned) {
    if (callbacks.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(block_ms.load()));
}

// A child process under a sanitizer on a busy machine starts slowly.
bool wait_until(const std::function<bool()>& done) { return zv::test::eventually(done, std::chrono::seconds(20)); }

// What a child process does before it ends: 0 when all went as it should.
int unload_while_the_callback_blocks() {
    Library lib;
    if (!lib.open()) return 10;
    block_ms = 6000;
    lib.set_callback(&blocking_callback);
    if (!lib.start_both()) return 11;
    if (!wait_until([] { return callbacks.load() > 0; })) return 12;
    // The capture thread is in the callback, and returns into the library's
    // code in 6 s; the library must still be there then.
    if (dlclose(lib.handle) != 0) return 13;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
}

int exit_while_running_and_a_host_thread_calls_in() {
    Library lib;
    if (!lib.open()) return 10;
    block_ms = 1000;
    lib.set_callback(&blocking_callback);
    if (!lib.start_both()) return 11;
    if (!wait_until([] { return callbacks.load() > 0; })) return 12;
    // The host's network thread goes on inserting while the process exits.
    std::thread([lib] {
        char frame[320] = {};
        for (;;) {
            lib.insert_frame(frame, sizeof frame, 0);
            lib.play_status();
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;  // exit() runs the static destructors, then the library's tear-down
}

}  // namespace host

class HostLife : public testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("ZV_SOUND_BACKEND", "realtime", 1);
    }
};

TEST_F(HostLife, UnloadWhileTheCallbackBlocksSixSecondsLeavesTheProcessRunning) {
    EXPECT_EXIT(std::exit(host::unload_while_the_callback_blocks()), testing::ExitedWithCode(0), "");
}

TEST_F(HostLife, ExitWhileBothRunAndAHostThreadCallsInEndsNormally) {
    EXPECT_EXIT(std::exit(host::exit_while_running_and_a_host_thread_calls_in()), testing::ExitedWithCode(0), "");
}

// ---- process exit, whatever the host's callbacks and threads do ----

// The library's tear-down keeps to 1 s at process exit; the rest of a
// process's end (the other libraries, the kernel) and a loaded or sanitised
// machine take the slack.
constexpr int64_t exit_budget_ms = 1000;
constexpr int64_t exit_slack_ms = 1500;

struct ExitCase {
    const char* mode;  // exit_host's
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.mode; }

class HostExit : public HostLife, public testing::WithParamInterface<ExitCase> {};

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs exit_host MODE and returns the milliseconds from the time it reported
// to the close of its report descriptor (the exiting process gone), or -1.
int64_t run_exit_host(const char* mode, int* status) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec
    // A group of its own: a hung host and its child are killed together.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char* const argv[] = {const_cast<char*>(ZV_EXIT_HOST_PATH), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZV_EXIT_HOST_PATH, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    // Generous limits: a hang shows as a time far beyond the budget.
    auto read_within = [&](void* to, std::size_t n, int timeout_ms) -> ssize_t {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return -2;
        return read(fds[0], to, n);
    };
    int64_t reported = 0;
    int64_t took_ms = -1;
    if (read_within(&reported, sizeof reported, 30000) == static_cast<ssize_t>(sizeof reported)) {
        char rest = 0;
        if (read_within(&rest, 1, 20000) == 0) took_ms = (monotonic_ns() - reported) / 1'000'000;
    }
    close(fds[0]);
    if (took_ms < 0) kill(-pid, SIGKILL);
    waitpid(pid, status, 0);
    return took_ms;
}

TEST_P(HostExit, EndsWithinTheBudget) {
    int status = 0;
    const int64_t took_ms = run_exit_host(GetParam().mode, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_GE(took_ms, 0) << "the process did not end within 20 s";
    EXPECT_LE(took_ms, exit_budget_ms + exit_slack_ms);
    std::printf("%s: gone %lld ms after exit\n", GetParam().mode, static_cast<long long>(took_ms));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostExit,
                         testing::Values(ExitCase{"never"}, ExitCase{"six"}, ExitCase{"inserting"}, ExitCase{"fork"},
                                         ExitCase{"callback"}),
                         [](const auto& param_info) { return std::string(param_info.param.mode); });

// ---- many loads and unloads ----

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

std::size_t fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool rss_is_meaningful = false;  // the sanitizers keep freed memory on purpose
#else
constexpr bool rss_is_meaningful = true;
#endif

TEST_F(HostLife, AThousandLoadsAndUnloadsWithPlayAndCaptureRunningLeaveNothingBehind) {
    auto cycle = [] {
        host::Library lib;
        ASSERT_TRUE(lib.open()) << dlerror();
        lib.set_callback(nullptr);
        ASSERT_TRUE(lib.start_both());
        char frame[320] = {};
        for (int k = 0; k < 8; ++k) ASSERT_EQ(lib.insert_frame(frame, sizeof frame, 0), 0);
        ASSERT_EQ(dlclose(lib.handle), 0);
    };
    // Past the first loads, whatever the loader and the allocator keep for
    // good has been taken.
    for (int k = 0; k < 50; ++k) ASSERT_NO_FATAL_FAILURE(cycle());
    const long rss_before = status_kib("VmRSS");
    const std::size_t threads_before = thread_count();
    const std::size_t fds_before = fd_count();

    constexpr int cycles = 1000;
    for (int k = 0; k < cycles; ++k) ASSERT_NO_FATAL_FAILURE(cycle());

    const long rss_after = status_kib("VmRSS");
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(fd_count(), fds_before);
    // A leak of a few hundred bytes a load would show as several hundred KiB.
    if (rss_is_meaningful) {
        EXPECT_LT(rss_after - rss_before, 256) << "VmRSS " << rss_before << " -> " << rss_after << " KiB";
    }
    std::printf("%d cycles: VmRSS %ld -> %ld KiB, threads %zu, descriptors %zu\n", cycles, rss_before, rss_after,
                thread_count(), fd_count());
}

}  // namespace

// ---- the shipped library has no manual backend ----

// Nothing but the test control (never shipped) moves the manual backend: the
// shipped library neither lists it nor takes it, by any of its names, and a
// start that the environment sends there fails and says why.
TEST(ShippedLibrary, OffersNoManualBackend) {
    void* lib = dlopen(ZUVAVUD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using list_fn = int (*)(int, zv_device_info*, int);
    using set_fn = int (*)(int, const char*);
    using why_fn = const char* (*)(int);
    using start_play_fn = int (*)();
    using start_capture_fn = int (*)(unsigned);
    using stop_fn = void (*)();
    auto list = reinterpret_cast<list_fn>(dlsym(lib, "zv_list_devices"));
    auto set = reinterpret_cast<set_fn>(dlsym(lib, "zv_set_device"));
    auto why = reinterpret_cast<why_fn>(dlsym(lib, "zv_last_start_error"));
    auto start_play = reinterpret_cast<start_play_fn>(dlsym(lib, "_Z14MAUD_startPlayv"));
    auto start_capture = reinterpret_cast<start_capture_fn>(dlsym(lib, "_Z17MAUD_startCapturej"));
    auto stop_play = reinterpret_cast<stop_fn>(dlsym(lib, "_Z13MAUD_stopPlayv"));
    auto stop_capture = reinterpret_cast<stop_fn>(dlsym(lib, "_Z16MAUD_stopCapturev"));
    ASSERT_TRUE(list && set && why && start_play && start_capture && stop_play && stop_capture);

    for (int direction : {ZV_PLAY, ZV_CAPTURE}) {
        SCOPED_TRACE(direction);
        std::vector<zv_device_info> devices(64);
        const int n = list(direction, devices.data(), static_cast<int>(devices.size()));
        ASSERT_GT(n, 0);
        devices.resize(static_cast<std::size_t>(std::min(n, 64)));
        bool realtime = false;
        for (const zv_device_info& d : devices) {
            EXPECT_STRNE(d.id, "manual");
            realtime = realtime || std::string(d.id) == "realtime";
        }
        EXPECT_TRUE(realtime);
        EXPECT_EQ(set(direction, "manual"), -1);
        EXPECT_EQ(set(direction, "virtual"), -1);
        EXPECT_EQ(set(direction, "realtime"), 0);
        EXPECT_EQ(set(direction, nullptr), 0);
    }
    for (const char* name : {"manual", "virtual"}) {
        SCOPED_TRACE(name);
        setenv("ZV_SOUND_BACKEND", name, 1);
        EXPECT_EQ(start_play(), -2);
        EXPECT_NE(std::string(why(ZV_PLAY)).find("ZV_SOUND_BACKEND '" + std::string(name) + "'"), std::string::npos)
            << why(ZV_PLAY);
        EXPECT_EQ(start_capture(1), -2);
        EXPECT_NE(std::string(why(ZV_CAPTURE)).find("no such backend"), std::string::npos) << why(ZV_CAPTURE);
    }
    setenv("ZV_SOUND_BACKEND", "realtime", 1);
    EXPECT_EQ(start_play(), 0);
    EXPECT_STREQ(why(ZV_PLAY), "");
    stop_play();
    stop_capture();
    unsetenv("ZV_SOUND_BACKEND");
    // The device list read libasound's configuration, which libasound keeps
    // for the process; it goes away with the library here, so free it first.
    using free_fn = int (*)();
    if (auto free_config = reinterpret_cast<free_fn>(dlsym(lib, "snd_config_update_free_global"))) free_config();
    ASSERT_EQ(dlclose(lib), 0);
}
