// exit_while_inserting.cpp - ExitProcess while host threads call in.
//
// Run without arguments, it starts itself 10 times as a child host. Each child
// loads zuvaVud.dll, starts play and capture, runs four threads that feed a
// frame every 40 ms and two that insert in a tight loop, sets the event it was
// handed and calls ExitProcess with all of them running. The system ends the
// child's other threads before the DLL's detach runs, one of them maybe inside
// a call holding a lock: the detach must neither wait for their calls nor for
// that lock. The parent times each child from the event to its end.
//
// Prints each run and "N passed, N failed"; exit status 0 only if none failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The library's tear-down keeps to 1 s at process exit; Wine's own end of a
// process (its other DLLs' detach, the server) and a loaded machine take the
// slack.
constexpr double exit_budget_ms = 1000;
constexpr double exit_slack_ms = 1500;
constexpr int runs = 10;

using StartFn = int(__cdecl*)();
using StartCaptureFn = int(__cdecl*)(unsigned int);
using InsertFn = int(__cdecl*)(char*, unsigned int, unsigned int);
using StatusFn = int(__cdecl*)();

StartFn g_start_play = nullptr;
StartCaptureFn g_start_capture = nullptr;
InsertFn g_insert = nullptr;
StatusFn g_play_status = nullptr;

double now_ms() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// The engine functions by the names an MSVC-built host imports.
template <class Fn>
void find(HMODULE dll, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

DWORD WINAPI feed(void* tight) {
    char frame[320] = {};
    for (;;) {
        g_insert(frame, sizeof frame, 0);
        g_play_status();
        if (tight == nullptr) Sleep(40);
    }
}

int child(HANDLE exiting) {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    if (dll == nullptr) return 10;
    find(dll, "?MAUD_startPlay@@YAHXZ", &g_start_play);
    find(dll, "?MAUD_startCapture@@YAHI@Z", &g_start_capture);
    find(dll, "?MAUD_insertFrame@@YAHPADII@Z", &g_insert);
    find(dll, "?MAUD_GetPlayStatus@@YAHXZ", &g_play_status);
    if (!g_start_play || !g_start_capture || !g_insert || !g_play_status) return 11;
    if (g_start_play() != 0 || g_start_capture(1) != 0) return 12;
    for (int k = 0; k < 6; ++k) {
        void* tight = k >= 4 ? reinterpret_cast<void*>(1) : nullptr;
        if (CreateThread(nullptr, 0, feed, tight, 0, nullptr) == nullptr) return 13;
    }
    Sleep(300);
    SetEvent(exiting);
    ExitProcess(0);
}

// One child: the time from its event to its end in ms, or -1; its exit code.
double run_child(const char* self, DWORD* exit_code) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE exiting = CreateEventA(&inherit, TRUE, FALSE, nullptr);
    if (exiting == nullptr) return -1;
    std::string command =
        std::string("\"") + self + "\" --child " + std::to_string(reinterpret_cast<uintptr_t>(exiting));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(exiting);
        return -1;
    }
    double took = -1;
    // Generous: a hang shows as a time far beyond the budget.
    const HANDLE either[2] = {exiting, process.hProcess};
    if (WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0) {
        const double begin = now_ms();
        if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0) took = now_ms() - begin;
    }
    if (took < 0) TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
    GetExitCodeProcess(process.hProcess, exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(exiting);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return child(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10))));

    int passed = 0;
    int failed = 0;
    double longest = 0;
    for (int k = 1; k <= runs; ++k) {
        DWORD code = 0;
        const double took = run_child(argv[0], &code);
        const bool ok = took >= 0 && took <= exit_budget_ms + exit_slack_ms && code == 0;
        std::printf("%s  run %d: gone %.0f ms after ExitProcess, exit code %lu\n", ok ? "ok  " : "FAIL", k, took,
                    static_cast<unsigned long>(code));
        std::fflush(stdout);
        (ok ? passed : failed)++;
        if (took > longest) longest = took;
    }
    std::printf("longest %.0f ms (budget %.0f ms + %.0f ms slack)\n", longest, exit_budget_ms, exit_slack_ms);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
