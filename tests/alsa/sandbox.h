// sandbox.h - the headless sound server the ALSA tests run against, and the
// server's own clients that feed its microphone and record its speaker.
//
// The server is the one scripts/audio-sandbox/start.sh starts for
// AUDIO_SANDBOX_DIR; the test's environment carries what its clients need
// (PULSE_SERVER, PULSE_CLIENTCONFIG, ALSA_CONFIG_PATH).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eventually.h"

namespace zv::alsa_test {

// True when AUDIO_SANDBOX_DIR names a sandbox whose server answers.
bool sandbox_reachable();
// Skips the running test with a note unless the sandbox answers.
#define ZV_REQUIRE_SANDBOX()                                                             \
    do {                                                                                 \
        if (!::zv::alsa_test::sandbox_reachable())                                       \
            GTEST_SKIP() << "no sound server: start scripts/audio-sandbox/start.sh and " \
                            "source its env.sh";                                         \
    } while (0)

// The running server's process id, or -1.
pid_t server_pid();
// Runs the sandbox's start script (restarting a killed server); true on success.
bool start_server();

// A child process, ended (SIGTERM, then SIGKILL) and reaped when it goes.
class Child {
public:
    // Runs argv[0] (looked up in PATH) with stdout sent to `out_path` when not empty.
    Child(const std::vector<std::string>& argv, const std::string& out_path = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running_ok() const { return pid_ > 0; }
    // Waits up to `timeout` for it to exit by itself; its exit status, or -1.
    int wait_exit(std::chrono::milliseconds timeout);
    // Ends it with SIGTERM and reaps it.
    void stop();

private:
    pid_t pid_ = -1;
};

// parec on lab_speaker.monitor into a file; ready once data arrives.
class SpeakerRecorder {
public:
    explicit SpeakerRecorder(const std::string& path);
    // True once the recorder has written its first bytes (the idle monitor
    // delivers silence, paced), within `timeout`.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Stops recording and returns the samples recorded.
    std::vector<int16_t> finish();

private:
    std::string path_;
    Child child_;
};

// pacat of raw samples into lab_mic, in real time. It keeps 200 ms queued
// on the server, so that a busy machine does not make it run dry and put
// silence into the signal.
class MicFeeder {
public:
    MicFeeder(const std::string& path, const std::vector<int16_t>& samples);
    // True when pacat ended normally within `timeout`.
    bool wait_done(std::chrono::milliseconds timeout);

private:
    static std::string written(const std::string& path, const std::vector<int16_t>& samples);
    Child child_;
};

using zv::test::eventually;

// A scratch file name unique to this process and test.
std::string scratch_path(const std::string& name);

}  // namespace zv::alsa_test
