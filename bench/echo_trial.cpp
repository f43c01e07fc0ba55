// One call on an echo path, measured (bench/echo_paths.sh runs the table).
// The echo path is the backend's: ZV_SOUND_BACKEND=realtime with
// ZV_SOUND_ECHO, or ALSA on a sound server whose loopback brings the speaker
// back into the microphone. 15 s of far-end speech from 500 ms on; then
//
//   echo    the microphone hears the echo alone: the capture's level over
//           3-15 s of the far end (with processing 0 and 1 this gives ERLE)
//   near    far end for 5 s, then the near end alone from 6 s for 8 s
//   double  far end throughout, the near end from 4 s on at the same level
//
//   echo_trial MODE PROCESS [NEAR_GAIN] [--feed pacat]
//   echo_trial --room FILE      writes the room's impulse response (RT60 0.3 s)
//
// The near end is fed as the realtime backend's capture file, or with
// --feed pacat into the sound server's microphone sink (lab_mic).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "echo_call.h"

extern char** environ;

namespace {

using namespace zv::echo_call;

constexpr double far_s = 15;
constexpr double lead_s = 0.5;  // capture runs this long before the far end

int usage() {
    std::fprintf(stderr,
                 "usage: echo_trial echo|near|double 0|1 [NEAR_GAIN] [--feed pacat]\n"
                 "       echo_trial --room FILE\n");
    return 2;
}

int write_room(const char* path) {
    const std::vector<double> h = room_response(0.3, 2400);
    std::vector<int16_t> s(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) s[i] = static_cast<int16_t>(std::lround(h[i] * 32767));
    return write_wav(path, s) ? 0 : 1;
}

pid_t spawn_pacat(const std::string& raw) {
    const char* args[] = {"pacat",        "-d",    "lab_mic",   "--format=s16le", "--rate=8000",
                          "--channels=1", "--raw", raw.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pacat", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) return -1;
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--room") == 0) return write_room(argv[2]);
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const bool process = std::strcmp(argv[2], "1") == 0;
    double near_gain = 1.0;
    bool pacat = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--feed") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "pacat") == 0) {
            pacat = true;
            ++i;
        } else {
            near_gain = std::atof(argv[i]);
        }
    }
    if (mode != "echo" && mode != "near" && mode != "double") return usage();

    const std::string sample = ZV_SPEECH_SAMPLE;
    const auto far_samples = static_cast<std::size_t>(far_s * rate);
    std::vector<int16_t> far = speech(sample, far_samples, false, 1.0);
    double near_from_s = 0;
    std::vector<int16_t> near;
    if (mode == "near") {
        std::fill(far.begin() + static_cast<std::ptrdiff_t>(5 * rate), far.end(), int16_t{0});
        near_from_s = 6;
        near = speech(sample, static_cast<std::size_t>(8 * rate), true, near_gain);
    } else if (mode == "double") {
        near_from_s = 4;
        near = speech(sample, static_cast<std::size_t>(10 * rate), true, near_gain);
    }

    const std::string scratch = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/echo_trial." +
                                std::to_string(::getpid());
    pid_t feeder = -1;
    std::function<void()> at_far_start;
    if (!near.empty()) {
        // The file starts with the capture (realtime) or with the far end (pacat).
        const double offset_s = pacat ? near_from_s : lead_s + near_from_s;
        std::vector<int16_t> mic(static_cast<std::size_t>(offset_s * rate), 0);
        mic.insert(mic.end(), near.begin(), near.end());
        if (!pacat) mic.resize(static_cast<std::size_t>((lead_s + far_s + 5) * rate), 0);  // the file loops
        const std::string path = scratch + (pacat ? ".raw" : ".wav");
        if (pacat) {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(mic.data()), static_cast<std::streamsize>(mic.size() * 2));
            at_far_start = [&feeder, path] { feeder = spawn_pacat(path); };
        } else {
            write_wav(path, mic);
            ::setenv("ZV_SOUND_CAPTURE_FILE", path.c_str(), 1);
        }
    }

    const HostClock wall{[] {
                             return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             std::chrono::steady_clock::now().time_since_epoch())
                                                             .count());
                         },
                         [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
    const Call c = call(process ? ZV_PROCESS_ECHO : 0, far, wall, at_far_start);
    if (feeder > 0) {
        int status = 0;
        ::waitpid(feeder, &status, 0);
    }
    std::remove((scratch + ".raw").c_str());
    std::remove((scratch + ".wav").c_str());
    if (!c.started) {
        std::fprintf(stderr, "echo_trial: the engine did not start\n");
        return 1;
    }
    std::printf("window_dbfs=%.2f\n", dbfs(power(c, 3, far_s)));
    if (!near.empty()) {
        const auto search_from = c.far_start + static_cast<std::size_t>((near_from_s - 0.5) * rate);
        const auto k = near_kept(near, c, search_from);
        if (!k) {
            std::printf("near_corr=nan\nnear_level_db=nan\n");
            return 1;
        }
        std::printf("near_corr=%.3f\nnear_level_db=%.2f\n", k->correlation, k->level_db);
    }
    return 0;
}
