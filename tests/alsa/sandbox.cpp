// sandbox.cpp - server control and the server's clients for the ALSA tests.
#include "sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;

std::string sandbox_dir() {
    const char* d = std::getenv("AUDIO_SANDBOX_DIR");
    return d != nullptr ? d : "";
}

// Runs a command to its end; its exit status, or -1.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Child child(argv, "/dev/null");
    return child.wait_exit(timeout);
}

const std::vector<std::string> raw_format{"--format=s16le", "--rate=8000", "--channels=1", "--raw"};

}  // namespace

bool sandbox_reachable() {
    if (sandbox_dir().empty()) return false;
    return run({"pactl", "info"}, 5s) == 0;
}

pid_t server_pid() {
    std::ifstream in(sandbox_dir() + "/pid");
    long pid = -1;
    if (!(in >> pid) || pid <= 1) return -1;
    return static_cast<pid_t>(pid);
}

bool start_server() { return run({"bash", std::string(ZV_AUDIO_SANDBOX_SCRIPTS) + "/start.sh"}, 30s) == 0; }

Child::Child(const std::vector<std::string>& argv, const std::string& out_path) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { stop(); }

int Child::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

void Child::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait_exit(5s) == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

namespace {

std::vector<std::string> with_format(std::vector<std::string> argv) {
    argv.insert(argv.end(), raw_format.begin(), raw_format.end());
    return argv;
}

}  // namespace

SpeakerRecorder::SpeakerRecorder(const std::string& path)
    : path_(path), child_(with_format({"parec", "-d", "lab_speaker.monitor", "--latency-msec=20"}), path) {}

bool SpeakerRecorder::wait_ready(std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
            struct stat st {};
            return ::stat(path_.c_str(), &st) == 0 && st.st_size > 0;
        },
        timeout);
}

std::vector<int16_t> SpeakerRecorder::finish() {
    child_.stop();
    std::vector<int16_t> samples;
    std::ifstream in(path_, std::ios::binary);
    int16_t s = 0;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
    std::remove(path_.c_str());
    return samples;
}

std::string MicFeeder::written(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    return path;
}

MicFeeder::MicFeeder(const std::string& path, const std::vector<int16_t>& samples)
    : child_(with_format({"pacat", "-d", "lab_mic", "--latency-msec=200", written(path, samples)})) {}

bool MicFeeder::wait_done(std::chrono::milliseconds timeout) { return child_.wait_exit(timeout) == 0; }

std::string scratch_path(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : test)
        if (c == '/') c = '_';
    ::mkdir(ZV_ALSA_TEST_SCRATCH, 0755);
    return std::string(ZV_ALSA_TEST_SCRATCH) + "/" + test + "." + std::to_string(::getpid()) + "." + name;
}

}  // namespace zv::alsa_test
