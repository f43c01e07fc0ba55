// exit_host - a host linked with the shared library, as most hosts are, that
// ends its process while play and capture run. Run by module_load_tests:
//
//   exit_host MODE
//
// It starts both directions, brings about MODE, then writes the monotonic
// clock's time (8 bytes, nanoseconds) to descriptor 3 and ends: the test
// takes the time from there to the descriptor's close, which comes when the
// process (or, for `fork`, the child) is gone.
//   never      the first capture callback never returns; exit(0)
//   six        the first capture callback takes 6 s; exit(0)
//   inserting  four host threads feed frames at 40 ms and two insert in a
//              tight loop; exit(0)
//   fork       a child of the running host calls exit(0); the host waits for
//              it and ends with its status
//   callback   the first capture callback calls exit(0) itself
// Exit status 0 when all went as it should.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zuvaVud.h"

#if defined(__SANITIZE_THREAD__)
// The thread checker pauses a second at exit for threads still running; the
// exit timed here is the library's, not that pause.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif

namespace {

constexpr int report_fd = 3;

std::atomic<int> callbacks{0};
std::atomic<int> block_ms{0};  // the first callback's time; -1: for ever

void report_time();

std::atomic<bool> exit_from_callback{false};

void ZUVAVUD_CALLBACK capture_callback(unsigned, char*, unsigned) {
    if (callbacks.fetch_add(1) != 0) return;
    if (exit_from_callback.load()) {
        report_time();
        std::exit(0);
    }
    if (block_ms.load() < 0) {
        for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(block_ms.load()));
}

void report_time() {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (write(report_fd, &now, sizeof now) != static_cast<ssize_t>(sizeof now)) _exit(20);
}

void feed(bool tight) {
    char frame[320] = {};
    for (;;) {
        MAUD_insertFrame(frame, sizeof frame, 0);
        MAUD_GetPlayStatus();
        if (!tight) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* mode = argv[1];
    block_ms = std::strcmp(mode, "never") == 0 ? -1 : std::strcmp(mode, "six") == 0 ? 6000 : 0;
    exit_from_callback = std::strcmp(mode, "callback") == 0;

    MAUD_setAudioCaptureCB(&capture_callback);
    if (MAUD_startPlay() != 0 || MAUD_startCapture(7) != 0) return 11;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (callbacks.load() == 0 || exit_from_callback.load()) {
        if (std::chrono::steady_clock::now() > deadline) return 12;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    if (std::strcmp(mode, "inserting") == 0) {
        for (int k = 0; k < 6; ++k) std::thread(feed, k >= 4).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else if (std::strcmp(mode, "fork") == 0) {
        const pid_t child = fork();
        if (child < 0) return 13;
        if (child == 0) {
            report_time();
            std::exit(0);
        }
        close(report_fd);  // the child's copy alone says when it is gone
        int status = 0;
        if (waitpid(child, &status, 0) != child) return 14;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 15;
    }
    report_time();
    std::exit(0);
}
