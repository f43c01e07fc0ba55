// dll_host.cpp - a Windows host as the DLL's users write one: loads
// zuvaVud.dll with LoadLibrary, finds every export by the name an MSVC-built
// host imports, plays and captures on the real DirectSound device, stops,
// starts again and unloads the DLL while play and capture run.
//
// Run under Wine with a clocked sound server (scripts/windows-test.sh). Prints
// each check and ends with "N passed, N failed"; exit status 0 only if none
// failed.
#include <windows.h>  // first: the headers below build on it

#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "veskLog.h"
#include "zuvaVud_counters.h"
#include "zuvaVud_ext.h"

namespace {

// Plain integers are enough because check() runs on the main thread alone; the callback and the
// feeder thread just record what they see, and the main thread judges it later.
int g_passed = 0;
int g_failed = 0;

// Returns its condition so that a caller can stop when later steps depend on it, for example when
// the DLL did not load.
bool check(bool ok, const char* what, const std::string& detail = "") {
    std::printf("%s  %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ", detail.c_str());
    (ok ? g_passed : g_failed)++;
    return ok;
}

double now_ms() {
    // The counter frequency is fixed while the system runs, so it is read once and kept as ticks
    // per millisecond: 10 MHz gives 10000.
    static const double per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / per_ms;
}

// ---- the log, through a sink, with the time of each line
struct LogLine {
    double at;
    std::string text;
};
std::mutex g_log_mutex;
std::vector<LogLine> g_log;

// Lines arrive from the DLL's threads as well as from the main thread, so the list is locked, and
// the text is copied into a string before the call returns.
void sink(unsigned int, const char* line, void*) {
    std::lock_guard guard(g_log_mutex);
    g_log.push_back({now_ms(), line});
}

// veskLog.dll is loaded by name, not imported: a host that does not use the
// log holds no reference to it, and only such a host shows whether the DLL
// keeps it mapped for a thread of its own.
void use_log(vesk_sink_fn sink_fn) {
    HMODULE log = LoadLibraryA("veskLog.dll");
    if (log == nullptr) return;
    auto* const set_level =
        reinterpret_cast<void (*)(int)>(reinterpret_cast<void*>(GetProcAddress(log, "vesk_set_level")));
    auto* const set_sink =
        reinterpret_cast<void (*)(vesk_sink_fn, void*)>(reinterpret_cast<void*>(GetProcAddress(log, "vesk_set_sink")));
    if (set_level != nullptr) set_level(6);
    if (set_sink != nullptr) set_sink(sink_fn, nullptr);
}

// Hands over the lines so far and leaves the log empty, so each call starts a new window. Calls
// that ignore the result are there to drop earlier lines.
std::vector<LogLine> take_log() {
    std::lock_guard guard(g_log_mutex);
    std::vector<LogLine> lines;
    lines.swap(g_log);
    return lines;
}

// ---- capture packets
struct Packets {
    // Guards all the members: on_packet writes them during capture while the main thread resets
    // and reads them.
    std::mutex mutex;
    std::vector<double> times;
    unsigned bad_length = 0;
    unsigned bad_header = 0;
    unsigned bad_user = 0;
    unsigned out_of_order = 0;
    // The last number seen. Starting from 0 makes 1 the expected first number.
    uint16_t last_sequence = 0;
};
Packets g_packets;
constexpr unsigned capture_user = 0x5A17C0DEu;

void __stdcall on_packet(unsigned int user, char* packet, unsigned int length) {
    // Taken before the lock, so that waiting for the mutex does not distort the measured
    // intervals.
    const double t = now_ms();
    std::lock_guard guard(g_packets.mutex);
    auto* p = reinterpret_cast<const unsigned char*>(packet);
    // 336 bytes are 12 of packet header, 4 of frame header and 320 of sound. Another length
    // returns before any byte is read, and such a packet adds neither a time nor a sequence
    // number.
    if (length != 336) {
        ++g_packets.bad_length;
        return;
    }
    static const unsigned char start[6] = {0x24, 0x00, 0x4C, 0x01, 0x80, 0x80};
    static const unsigned char frame_header[4] = {0x00, 0x01, 0xA0, 0x00};
    // Bytes 6 to 11 are left out of the comparison; 6 and 7 hold the sequence number, which
    // changes with each packet and is checked below.
    if (std::memcmp(p, start, 6) != 0 || std::memcmp(p + 12, frame_header, 4) != 0) ++g_packets.bad_header;
    if (user != capture_user) ++g_packets.bad_user;
    // Low byte first: 0x02 followed by 0x01 is 0x0102, or 258.
    const auto sequence = static_cast<uint16_t>(p[6] | p[7] << 8);
    // The sum is an int, so the cast back to 16 bits is what lets 65535 be followed by 0.
    if (sequence != static_cast<uint16_t>(g_packets.last_sequence + 1)) ++g_packets.out_of_order;
    // Follows the packet even after a gap, so one loss counts once: 5, 7, 8 adds one to
    // out_of_order.
    g_packets.last_sequence = sequence;
    g_packets.times.push_back(t);
}

// Call this before a capture starts. The sequence check expects 1 next, so a reset in the middle
// of a running capture would itself count as an error.
void reset_packets() {
    std::lock_guard guard(g_packets.mutex);
    g_packets.times.clear();
    g_packets.bad_length = g_packets.bad_header = g_packets.bad_user = g_packets.out_of_order = 0;
    g_packets.last_sequence = 0;
}

// ---- the exports, by their MSVC names
using StartPlay = int (*)();
using StopPlay = void (*)();
using Status = int (*)();
using InsertFrame = int (*)(char*, unsigned int, unsigned int);
using StartCapture = int (*)(unsigned int);
using StopCapture = void (*)();
using CaptureStatus = int (*)(unsigned int*);
using Callback = void(__stdcall*)(unsigned int, char*, unsigned int);
using SetCallback = void (*)(Callback);
using Construct = void*(__attribute__((thiscall)) *)(void* self);
using Assign = void*(__attribute__((thiscall)) *)(void* self, const void* other);
using GetVersion = int32_t (*)(char*);
using GetCounters = int (*)(zv_counters*, size_t);

// The pointers lead into the loaded DLL and are dead once FreeLibrary has unmapped it, so
// resolve() has to fill the struct again after each load.
struct Api {
    StartPlay start_play;
    StopPlay stop_play;
    Status play_status;
    InsertFrame insert_frame;
    StartCapture start_capture;
    StopCapture stop_capture;
    CaptureStatus capture_status;
    SetCallback set_callback;
    Construct construct;
    Assign assign;
    GetVersion get_version;
    GetCounters get_counters;
};

template <class Fn>
bool find(HMODULE dll, const char* name, Fn* out, unsigned* missing) {
    // A missing name raises the count and leaves *out as it was, so the caller can go on and list
    // all the missing exports in one run.
    FARPROC p = GetProcAddress(dll, name);
    if (p == nullptr) {
        ++*missing;
        std::printf("      missing export %s\n", name);
        return false;
    }
    *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
    return true;
}

bool resolve(HMODULE dll, Api* api) {
    unsigned missing = 0;
    find(dll, "?MAUD_startPlay@@YAHXZ", &api->start_play, &missing);
    find(dll, "?MAUD_stopPlay@@YAXXZ", &api->stop_play, &missing);
    find(dll, "?MAUD_GetPlayStatus@@YAHXZ", &api->play_status, &missing);
    find(dll, "?MAUD_insertFrame@@YAHPADII@Z", &api->insert_frame, &missing);
    find(dll, "?MAUD_startCapture@@YAHI@Z", &api->start_capture, &missing);
    find(dll, "?MAUD_stopCapture@@YAXXZ", &api->stop_capture, &missing);
    find(dll, "?MAUD_GetCpatureStatus@@YAHPAI@Z", &api->capture_status, &missing);
    find(dll, "?MAUD_setAudioCaptureCB@@YAXP6GXIPADI@Z@Z", &api->set_callback, &missing);
    find(dll, "??0CZuvaVud@@QAE@XZ", &api->construct, &missing);
    find(dll, "??4CZuvaVud@@QAEAAV0@ABV0@@Z", &api->assign, &missing);
    find(dll, "HI_VOICE_GetVersion", &api->get_version, &missing);
    find(dll, "zv_get_counters_ex", &api->get_counters, &missing);
    void* other = nullptr;
    for (const char* name :
         {"HI_VOICE_EncReset", "HI_VOICE_DecReset", "HI_VOICE_EncodeFrame", "HI_VOICE_DecodeFrame",
          "HI_VOICE_TransCodeReset", "HI_VOICE_TransCodeFrame", "HI_VOICE_EncodeFrames", "HI_VOICE_DecodeFrames",
          "HI_VOICE_TransCodeFrames", "zv_get_counters_ex", "zv_reset_counters", "zv_voice_result_text",
          "zv_insert_frame_seq", "zv_set_play_concealment"})
        find(dll, name, &other, &missing);
    return missing == 0;
}

unsigned process_threads() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    unsigned n = 0;
    const DWORD self = GetCurrentProcessId();
    // A thread snapshot covers the whole system whatever process id it is given, so the owner has
    // to be compared here.
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    CloseHandle(snap);
    return n;
}

// One mu-law frame every 40 ms on an absolute schedule, as a network feeds it.
class Feeder {
public:
    explicit Feeder(InsertFrame insert) : insert_(insert), thread_([this] { run(); }) {}
    // Destroying a std::thread that is still joinable ends the program, so the destructor joins. A
    // second stop() after an explicit one does nothing, since the thread is no longer joinable.
    ~Feeder() { stop(); }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    unsigned refused() const { return refused_; }

private:
    void run() {
        char frame[320];
        for (int i = 0; i < 320; ++i) frame[i] = static_cast<char>(0x80 | (i & 0x0F));  // a quiet buzz
        const double start = now_ms();
        for (unsigned n = 0; !quit_; ++n) {
            if (insert_(frame, sizeof frame, n) != 0) ++refused_;
            // Counted from the start and not from the last wake-up, so late returns from Sleep do
            // not add up: frame 100 is due 4000 ms after the start however late the earlier ones
            // were. The 40 ms are 320 samples at 8000 Hz.
            const double next = start + 40.0 * (n + 1);
            while (!quit_ && now_ms() < next) Sleep(1);
        }
    }
    InsertFrame insert_;
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> refused_{0};
    // Declared last because members are initialised in this order and the thread begins run() at
    // once, which reads insert_, quit_ and refused_.
    std::thread thread_;
};

// Mean interval from the first to the last event at or after `from`.
double mean_interval(const std::vector<double>& times, double from, size_t* count) {
    std::vector<double> kept;
    for (double t : times)
        if (t >= from) kept.push_back(t);
    *count = kept.size();
    // One event has no interval, so the result is 0, which fails the callers' tolerance checks.
    if (kept.size() < 2) return 0;
    // Just the first and last times matter, so jitter in between cancels out: 0, 38, 81 and 120
    // give 120 / 3 = 40.
    return (kept.back() - kept.front()) / static_cast<double>(kept.size() - 1);
}

// Both values are passed as doubles, so the format may use just floating-point conversions; counts
// are therefore printed with %.0f. A format with one conversion ignores the second value.
std::string fmt(const char* format, double a, double b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The lines of a normal start and stop of both directions, each once, in
// order within its thread. Play-state lines (play, pause, a notification
// jump such as Wine's first notification at offset 0) may come between.
bool lifecycle_lines_ok(const std::vector<LogLine>& log, std::string* why) {
    const std::vector<std::vector<std::string>> orders = {
        {"ThreadAudioPlay start. \r\n", "ThreadAudioPlay recv quit event. \r\n", "ThreadAudioPlay stop. \r\n "},
        {"ThreadAudioCapture start. \r\n", "ThreadAudioCapture stop. \r\n"},
    };
    // Looks for each sequence as a subsequence of the log. The index moves on when the next
    // expected line turns up, so lines of the other thread may lie between, and if the log ends
    // early the index points at the first line not found.
    for (const auto& order : orders) {
        size_t at = 0;
        for (const LogLine& line : log)
            if (at < order.size() && line.text == order[at]) ++at;
        if (at != order.size()) {
            *why = "missing or out of order: " + order[at];
            return false;
        }
    }
    for (const LogLine& line : log) {
        // rfind with position 0 tests for a prefix, as these lines go on with values that differ
        // from run to run.
        bool known = line.text.rfind("ThreadAudioPlay play,", 0) == 0 ||
                     line.text.rfind("ThreadAudioPlay pause,", 0) == 0 ||
                     line.text.rfind("ThreadAudioPlay Notify [", 0) == 0;
        for (const auto& order : orders)
            for (const auto& text : order) known = known || line.text == text;
        if (!known) {
            *why = "unexpected line: " + line.text;
            return false;
        }
    }
    return true;
}

// Play and capture for `ms`, watching the capture packets and, through the
// counters, each play notification (the queue drops by ten blocks).
void play_and_capture(const Api& api, double ms) {
    reset_packets();
    take_log();
    check(api.start_capture(capture_user) == 0, "MAUD_startCapture on DirectSound");
    check(api.start_play() == 0, "MAUD_startPlay on DirectSound");
    unsigned user = 0;
    check(api.capture_status(&user) == 1 && user == capture_user, "MAUD_GetCpatureStatus while capturing");
    check(api.play_status() == 1, "MAUD_GetPlayStatus while playing");

    std::vector<double> notifications;
    {
        Feeder feeder(api.insert_frame);
        const double start = now_ms();
        int64_t last_queue = 0;
        while (now_ms() - start < ms) {
            zv_counters c{};
            api.get_counters(&c, sizeof c);
            if (c.play_queue_blocks <= last_queue - 5) notifications.push_back(now_ms());
            last_queue = c.play_queue_blocks;
            Sleep(1);
        }
        feeder.stop();
        check(feeder.refused() == 0, "every frame queued", fmt("%.0f refused", feeder.refused()));
    }
    api.stop_play();
    api.stop_capture();
    check(api.play_status() == 0 && api.capture_status(nullptr) == 0, "both stopped");

    std::lock_guard guard(g_packets.mutex);
    size_t n = 0;
    // The first packets of a start come as the device fills its first blocks.
    const double mean = g_packets.times.empty() ? 0 : mean_interval(g_packets.times, g_packets.times.front() + 400, &n);
    check(n >= (ms - 600) / 40 * 0.9 && std::fabs(mean - 40.0) <= 2.0, "a capture packet every 40 ms on average",
          fmt("%.2f ms mean", mean) + fmt(" over %.0f packets", static_cast<double>(n)));
    check(g_packets.bad_length == 0 && g_packets.bad_header == 0 && g_packets.bad_user == 0,
          "every packet 336 bytes with its header and the host's value");
    check(g_packets.out_of_order == 0, "sequence numbers count up from 1");

    size_t k = 0;
    const double play_mean = notifications.empty() ? 0 : mean_interval(notifications, notifications.front(), &k);
    check(k >= 4 && std::fabs(play_mean - 400.0) <= 20.0, "a play notification every 400 ms once playing",
          fmt("%.1f ms mean", play_mean) + fmt(" over %.0f notifications", static_cast<double>(k)));
}

}  // namespace

// The host ends without unloading the DLL while play and capture run: the
// system has killed our threads before the detach runs, which must neither
// hang nor crash the exit.
int exit_while_running() {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (dll == nullptr || !resolve(dll, &api)) return 1;
    api.set_callback(on_packet);
    if (api.start_capture(capture_user) != 0 || api.start_play() != 0) return 1;
    Sleep(500);
    std::printf("exiting with play and capture running\n");
    // ExitProcess does not flush the C library's buffers, so without this the line could be lost
    // when the output is a pipe or a file.
    std::fflush(stdout);
    // Status 0 is set here, after both directions were started; a failed load or start has
    // returned 1 before.
    ExitProcess(0);
}

// No sound device (the test runs it without a sound server): both starts
// fail with -2 and log the failing DirectSound call with its result code,
// whatever code the system gives.
int without_device() {
    use_log(sink);
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (!check(dll != nullptr && resolve(dll, &api), "LoadLibrary zuvaVud.dll")) return 1;
    take_log();
    check(api.start_play() == -2, "MAUD_startPlay without a device returns -2");
    check(api.start_capture(capture_user) == -2, "MAUD_startCapture without a device returns -2");
    check(api.play_status() == 0 && api.capture_status(nullptr) == 0, "nothing runs");
    const auto log = take_log();
    for (const LogLine& line : log) std::printf("      log: %s", line.text.c_str());
    const auto has = [&log](const char* prefix) {
        for (const LogLine& line : log)
            if (line.text.rfind(prefix, 0) == 0) return true;
        return false;
    };
    check(has("dsound_create DirectSoundCreate8 fail [ hr==-") && has("MAUD_init dsound create fail. \r\n"),
          "the play start names the failing call and its result");
    check(has("dscapture_create DirectSoundCaptureCreate8 fail [ hr==-"), "the capture start names the failing call");
    check(FreeLibrary(dll) != 0, "FreeLibrary");
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

// The host's callback blocks for seconds when the DLL is unloaded: the
// capture thread cannot be stopped in time, and must still find our code,
// and the log library's, when the callback returns. The host imports neither
// DLL, so nothing but the DLL itself can keep them mapped.
std::atomic<bool> g_block_once{false};
std::atomic<double> g_block_returned{0};
void __stdcall blocking_packet(unsigned int, char*, unsigned int) {
    if (!g_block_once.exchange(false)) return;
    Sleep(6000);
    g_block_returned = now_ms();
}

int unload_while_callback_blocks() {
    // The log goes to a file (the same C runtime reads the environment), so
    // that the host sees the capture thread's last line, written after the
    // callback returned.
    char log_path[MAX_PATH] = {};
    GetTempPathA(sizeof log_path, log_path);
    std::snprintf(log_path + std::strlen(log_path), sizeof log_path - std::strlen(log_path), "zv-unload-%lu.log",
                  GetCurrentProcessId());
    DeleteFileA(log_path);
    _putenv("VESK_LOG_LEVEL=6");
    _putenv((std::string("VESK_LOG_FILE=") + log_path).c_str());

    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (!check(dll != nullptr && resolve(dll, &api), "LoadLibrary zuvaVud.dll")) return 1;
    check(GetModuleHandleA("veskLog.dll") != nullptr, "veskLog.dll comes with it");
    api.set_callback(blocking_packet);
    check(api.start_capture(capture_user) == 0 && api.start_play() == 0, "start both");
    Sleep(300);
    g_block_once = true;
    Sleep(300);  // the capture thread is in the callback now
    const double before = now_ms();
    const BOOL freed = FreeLibrary(dll);
    const double took = now_ms() - before;
    check(freed != 0 && took < 5000, "FreeLibrary while the callback blocks", fmt("%.0f ms", took));
    // The capture thread goes on in our code and the log's once the callback
    // returns; the host lives on for 3 s after that.
    while (g_block_returned.load() == 0) Sleep(10);
    Sleep(3000);
    check(true, "the process lives 3 s on after the callback returned");
    check(GetModuleHandleA("zuvaVud.dll") != nullptr && GetModuleHandleA("veskLog.dll") != nullptr,
          "both DLLs stay mapped for the thread left running");
    std::string logged;
    if (FILE* f = std::fopen(log_path, "rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) logged.append(chunk, n);
        std::fclose(f);
    }
    const size_t deinit = logged.find("duneAud deinit.");
    check(deinit != std::string::npos && logged.find("ThreadAudioCapture stop.", deinit) != std::string::npos,
          "the capture thread logged its stop after the unload");
    _putenv("VESK_LOG_FILE=");
    _putenv("VESK_LOG_LEVEL=");
    dll = LoadLibraryA("zuvaVud.dll");
    if (check(dll != nullptr && resolve(dll, &api), "LoadLibrary again")) {
        reset_packets();
        api.set_callback(on_packet);
        const int started = api.start_capture(capture_user);
        Sleep(600);
        api.stop_capture();
        std::lock_guard guard(g_packets.mutex);
        check(started == 0 && !g_packets.times.empty(), "capture after the reload",
              fmt("start %.0f, %.0f packets", started, static_cast<double>(g_packets.times.size())));
    }
    DeleteFileA(log_path);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

// ---- handles and memory over many loads

unsigned open_handles() {
    // GetProcessHandleCount answers 0 under Wine: every handle value is tried.
    unsigned n = 0;
    for (uintptr_t h = 4; h < 0x20000; h += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) ++n;
    }
    return n;
}

double working_set_kb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<double>(counters.WorkingSetSize) / 1024.0;
}

bool load_cycle(bool started) {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (dll == nullptr || !resolve(dll, &api)) return false;
    bool ok = true;
    if (started) {
        api.set_callback(on_packet);
        ok = api.start_capture(capture_user) == 0 && api.start_play() == 0;
        char frame[320];
        std::memset(frame, 0xFF, sizeof frame);
        for (unsigned i = 0; i < 8; ++i) ok = api.insert_frame(frame, sizeof frame, i) == 0 && ok;
        Sleep(120);
    }
    return FreeLibrary(dll) != 0 && ok;
}

bool settle_cycle() {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (dll == nullptr || !resolve(dll, &api)) return false;
    const bool ok = api.start_play() == 0;
    api.stop_play();
    return FreeLibrary(dll) != 0 && ok;
}

int load_cycles(int cycles) {
    for (bool started : {false, true}) {
        const char* what = started ? "with play and capture started" : "bare";
        for (int i = 0; i < 3; ++i) load_cycle(started);  // the system's own first-use allocations
        Sleep(200);
        const unsigned handles_before = open_handles();
        const double ws_before = working_set_kb();
        const double t0 = now_ms();
        bool ok = true;
        for (int i = 0; i < cycles; ++i) ok = load_cycle(started) && ok;
        // The last unload's device releases are the next load's to wait for:
        // one more load that starts and stops play takes them over.
        if (started) ok = settle_cycle() && ok;
        const double took = now_ms() - t0;
        Sleep(200);
        const unsigned handles_after = open_handles();
        const double ws_after = working_set_kb();
        std::printf("      %s: %d cycles in %.0f ms, handles %u -> %u, working set %.0f KB -> %.0f KB\n", what, cycles,
                    took, handles_before, handles_after, ws_before, ws_after);
        check(ok, "every load, start and unload succeeds", what);
        const double per_cycle = (static_cast<double>(handles_after) - handles_before) / (cycles + (started ? 1 : 0));
        check(per_cycle <= 4.0, "at most 2 handles per DLL per cycle", fmt("%.2f per cycle, ", per_cycle) + what);
        // Wine's own DirectSound capture keeps about 25 KB of each Start
        // (measured with DirectSound alone, no DLL of ours): allowed for on
        // top of the 8 KB.
        const double ws_per_cycle = (ws_after - ws_before) / cycles;
        const double ws_bound = started ? 8.0 + 32.0 : 8.0;
        check(ws_per_cycle < ws_bound, "working set grows by less than 8 KB per cycle (and Wine's capture)",
              fmt("%.2f KB per cycle, bound %.0f KB, ", ws_per_cycle, ws_bound) + what);
        check(GetModuleHandleA("zuvaVud.dll") == nullptr && GetModuleHandleA("veskLog.dll") == nullptr,
              "both DLLs unmapped: an unload that ended every thread pins nothing", what);
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

// ---- a known capture signal, checked packet by packet
// The signal is a sequence of mu-law codes, each sample the exact level of
// its code, so that the capture path (PulseAudio's monitor at the same
// format, the engine's mu-law encoder) gives the same codes back. Sample pairs
// carry their pair number: the even sample 6 high bits as a negative level,
// the odd one 6 low bits as a positive level. Any packet then shows where in
// the signal it starts, and whether its 320 codes are the signal's own.
constexpr unsigned signal_period = 8192;  // samples: 4096 numbered pairs

unsigned char known_code(unsigned n) {
    const unsigned pair = (n % signal_period) / 2;
    const unsigned bits = n % 2 == 0 ? pair >> 6 : pair & 63u;
    const unsigned magnitude = 16 + bits;  // segments 1 to 4: no silence, no clipping
    const unsigned sign = n % 2 == 0 ? 0x80u : 0x00u;
    return static_cast<unsigned char>(~(sign | magnitude));
}

int16_t mulaw_level(unsigned char code) {
    const unsigned c = static_cast<unsigned char>(~code);
    const int magnitude = (((static_cast<int>(c & 15u) << 3) + 0x84) << ((c >> 4) & 7u)) - 0x84;
    return static_cast<int16_t>((c & 0x80u) != 0 ? -magnitude : magnitude);
}

// Where in the signal codes[0] stands, or -1 when the first pair is not one.
long signal_position(const unsigned char* codes) {
    for (unsigned shift = 0; shift < 2; ++shift) {
        const unsigned char even = codes[shift];
        const unsigned char odd = codes[shift + 1];
        const unsigned e = static_cast<unsigned char>(~even);
        const unsigned o = static_cast<unsigned char>(~odd);
        if ((e & 0x80u) == 0 || (o & 0x80u) != 0 || (e & 0x7Fu) < 16 || (e & 0x7Fu) >= 80 || (o & 0x7Fu) < 16 ||
            (o & 0x7Fu) >= 80)
            continue;
        const unsigned pair = ((e & 0x7Fu) - 16) << 6 | ((o & 0x7Fu) - 16);
        return static_cast<long>((pair * 2 + signal_period - shift) % signal_period);
    }
    return -1;
}

int write_known_signal(const char* path, unsigned seconds) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 1;
    for (unsigned n = 0; n < seconds * 8000; ++n) {
        const int16_t v = mulaw_level(known_code(n));
        const unsigned char le[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)};
        std::fwrite(le, 1, 2, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

struct SignalCheck {
    std::mutex mutex;
    unsigned packets = 0;
    unsigned whole = 0;     // the signal's own 320 codes
    unsigned torn = 0;      // not one stretch of the signal
    unsigned jumps = 0;     // a whole stretch, but not the one after the packet before
    unsigned leading = 0;   // before the first of the signal: the monitor had not begun
    long expected = -1;     // where the next packet should start
    std::string first_bad;  // the first fault seen, for the log
};
SignalCheck g_signal;

void __stdcall on_signal_packet(unsigned int, char* packet, unsigned int length) {
    if (length != 336) return;
    const auto* codes = reinterpret_cast<const unsigned char*>(packet) + 16;
    std::lock_guard guard(g_signal.mutex);
    const unsigned index = ++g_signal.packets;
    const long at = signal_position(codes);
    bool whole = at >= 0;
    for (unsigned i = 0; whole && i < 320; ++i) whole = codes[i] == known_code(static_cast<unsigned>(at) + i);
    char what[160] = {};
    if (!whole && g_signal.whole == 0) {
        ++g_signal.leading;
    } else if (!whole) {
        ++g_signal.torn;
        unsigned good = 0;
        if (at >= 0)
            while (good < 320 && codes[good] == known_code(static_cast<unsigned>(at) + good)) ++good;
        std::snprintf(what, sizeof what, "packet %u: %u codes of the signal, then others", index, good);
        g_signal.expected = -1;
    } else {
        ++g_signal.whole;
        if (g_signal.expected >= 0 && at != g_signal.expected) {
            ++g_signal.jumps;
            std::snprintf(what, sizeof what, "packet %u starts %ld samples off", index,
                          (at - g_signal.expected + signal_period) % signal_period);
        }
        g_signal.expected = (at + 320) % signal_period;
    }
    if (what[0] != '\0' && g_signal.first_bad.empty()) g_signal.first_bad = what;
}

// A signal played into the spare sink (tests/windows/known_capture_signal.sh)
// is captured from its monitor for 6.5 s: four rounds of the capture buffer.
int known_capture_signal() {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (!check(dll != nullptr && resolve(dll, &api), "LoadLibrary zuvaVud.dll")) return 1;
    using ListDevices = int (*)(int, zv_device_info*, int);
    using SetDevice = int (*)(int, const char*);
    auto* const list = reinterpret_cast<ListDevices>(reinterpret_cast<void*>(GetProcAddress(dll, "zv_list_devices")));
    auto* const choose = reinterpret_cast<SetDevice>(reinterpret_cast<void*>(GetProcAddress(dll, "zv_set_device")));
    std::vector<zv_device_info> devices(32);
    const int n = list != nullptr ? list(ZV_CAPTURE, devices.data(), static_cast<int>(devices.size())) : -1;
    const zv_device_info* monitor = nullptr;
    for (int i = 0; i < n && i < static_cast<int>(devices.size()); ++i)
        if (std::strcmp(devices[i].name, "Monitor of zv_spare") == 0) monitor = &devices[i];
    if (!check(monitor != nullptr && choose != nullptr && choose(ZV_CAPTURE, monitor->id) == 0,
               "capture from the spare sink's monitor"))
        return 1;
    api.set_callback(on_signal_packet);
    check(api.start_capture(capture_user) == 0, "MAUD_startCapture");
    // The monitor's first data comes a while after the start; from then on
    // 4 rounds of 40 blocks.
    const double start = now_ms();
    while (now_ms() - start < 10000) {
        {
            std::lock_guard guard(g_signal.mutex);
            if (g_signal.whole + g_signal.torn >= 4 * 40 + 2) break;
        }
        Sleep(20);
    }
    api.stop_capture();
    zv_counters counters{};
    api.get_counters(&counters, sizeof counters);
    std::lock_guard guard(g_signal.mutex);
    std::printf(
        "      %u packets: %u before the signal, %u whole, %u torn, %u out of order; blocks lost %llu, "
        "early block ends %llu\n",
        g_signal.packets, g_signal.leading, g_signal.whole, g_signal.torn, g_signal.jumps,
        static_cast<unsigned long long>(counters.capture_blocks_lost),
        static_cast<unsigned long long>(counters.capture_early_signals));
    check(counters.capture_blocks_lost == 0, "no block lost",
          fmt("%.0f lost", static_cast<double>(counters.capture_blocks_lost)));
    // Before the monitor delivers, the device may fill blocks with silence:
    // the check begins at the first packet of the signal.
    check(g_signal.whole + g_signal.torn >= 4 * 40 + 2, "four rounds of the capture buffer",
          fmt("%.0f packets of the signal", g_signal.whole + g_signal.torn));
    check(g_signal.torn == 0 && g_signal.jumps == 0, "every packet is the next 40 ms of the signal",
          g_signal.first_bad);
    check(FreeLibrary(dll) != 0, "FreeLibrary");
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

// ---- numbered talk spurts, as the spare sink's monitor hears them
// Frame n holds one mu-law code throughout, so that what the sink plays is
// runs of one level: a run of 40 ms is a frame heard whole, a shorter one a
// frame heard in part, a code missing in the order a frame never heard.
// tests/windows/talk_spurts.sh records the monitor into a file meanwhile.
unsigned char spurt_code(unsigned n) { return static_cast<unsigned char>(~(0x80u | (24 + n % 40))); }

int talk_spurts(const char* recording, unsigned per_spurt, unsigned gap_step, unsigned last_gap) {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (!check(dll != nullptr && resolve(dll, &api), "LoadLibrary zuvaVud.dll")) return 1;
    using ListDevices = int (*)(int, zv_device_info*, int);
    using SetDevice = int (*)(int, const char*);
    auto* const list = reinterpret_cast<ListDevices>(reinterpret_cast<void*>(GetProcAddress(dll, "zv_list_devices")));
    auto* const choose = reinterpret_cast<SetDevice>(reinterpret_cast<void*>(GetProcAddress(dll, "zv_set_device")));
    std::vector<zv_device_info> devices(32);
    const int n_devices = list != nullptr ? list(ZV_PLAY, devices.data(), static_cast<int>(devices.size())) : -1;
    const zv_device_info* spare = nullptr;
    for (int i = 0; i < n_devices && i < static_cast<int>(devices.size()); ++i)
        if (std::strcmp(devices[i].name, "zv_spare") == 0) spare = &devices[i];
    if (!check(spare != nullptr && choose != nullptr && choose(ZV_PLAY, spare->id) == 0, "play into the spare sink"))
        return 1;
    check(api.start_play() == 0, "MAUD_startPlay");

    // Spurts of frames at a 40 ms pace, with gaps growing step by step.
    std::vector<unsigned char> sent;
    double next = now_ms();
    unsigned n = 0;
    for (unsigned gap = gap_step; gap <= last_gap; gap += gap_step) {
        for (unsigned k = 0; k < per_spurt; ++k, ++n) {
            char payload[320];
            std::memset(payload, static_cast<char>(spurt_code(n)), sizeof payload);
            api.insert_frame(payload, sizeof payload, n);
            sent.push_back(spurt_code(n));
            next += 40;
            while (now_ms() < next) Sleep(1);
        }
        next += gap;
        while (now_ms() < next) Sleep(1);
    }
    Sleep(1000);
    zv_counters counters{};
    api.get_counters(&counters, sizeof counters);
    api.stop_play();
    FreeLibrary(dll);
    Sleep(300);

    std::vector<int16_t> pcm;
    if (FILE* f = std::fopen(recording, "rb")) {
        int16_t chunk[4096];
        for (size_t got; (got = std::fread(chunk, 2, 4096, f)) > 0;) pcm.insert(pcm.end(), chunk, chunk + got);
        std::fclose(f);
    }
    // Runs of a frame's level; a few samples at each edge are the mixer's
    // resampling, so a run is whole within 8 samples.
    std::vector<int> code_of(65536, -1);
    for (unsigned k = 0; k < 40; ++k) code_of[static_cast<uint16_t>(mulaw_level(spurt_code(k)))] = spurt_code(k);
    std::vector<unsigned char> heard;
    unsigned partial = 0, doubled = 0;
    std::string first_partial;
    for (size_t i = 0; i < pcm.size();) {
        size_t j = i;
        while (j < pcm.size() && pcm[j] == pcm[i]) ++j;
        const int code = code_of[static_cast<uint16_t>(pcm[i])];
        const size_t run = j - i;
        if (code >= 0 && run >= 8) {
            heard.push_back(static_cast<unsigned char>(code));
            const size_t frames = (run + 160) / 320;
            if (frames == 0 || run + 8 < frames * 320 || run > frames * 320 + 8) {
                ++partial;
                if (first_partial.empty()) first_partial = fmt("a run of %.0f samples", static_cast<double>(run));
            }
            if (frames >= 2) doubled += static_cast<unsigned>(frames - 1);
        }
        i = j;
    }
    unsigned lost = 0;
    size_t h = 0;
    for (unsigned char code : sent) {
        size_t look = h;
        while (look < heard.size() && look < h + 3 && heard[look] != code) ++look;
        if (look < heard.size() && heard[look] == code)
            h = look + 1;
        else
            ++lost;
    }
    std::printf(
        "      %zu frames sent, %zu samples heard: never heard %u, heard in part %u, written twice %u; "
        "counters: doubled %llu, dropped %llu, pauses %llu, short pre-rolls %llu\n",
        sent.size(), pcm.size(), lost, partial, doubled, static_cast<unsigned long long>(counters.play_frames_doubled),
        static_cast<unsigned long long>(counters.play_frames_dropped),
        static_cast<unsigned long long>(counters.play_pauses),
        static_cast<unsigned long long>(counters.play_short_prerolls));
    check(lost == 0, "every frame is heard", fmt("%.0f never heard", lost));
    check(partial == 0, "every frame is heard whole", first_partial);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--write-known-signal") == 0) return write_known_signal(argv[2], 30);
    if (argc > 1 && std::strcmp(argv[1], "--known-capture-signal") == 0) return known_capture_signal();
    if (argc > 2 && std::strcmp(argv[1], "--talk-spurts") == 0) {
        const auto arg = [&](int i, unsigned otherwise) {
            return argc > i ? static_cast<unsigned>(std::atoi(argv[i])) : otherwise;
        };
        return talk_spurts(argv[2], arg(3, 8), arg(4, 100), arg(5, 1200));
    }
    if (argc > 1 && std::strcmp(argv[1], "--load-cycles") == 0) return load_cycles(argc > 2 ? std::atoi(argv[2]) : 100);
    if (argc > 1 && std::strcmp(argv[1], "--unload-while-callback-blocks") == 0) return unload_while_callback_blocks();
    if (argc > 1 && std::strcmp(argv[1], "--exit-while-running") == 0) return exit_while_running();
    if (argc > 1 && std::strcmp(argv[1], "--without-device") == 0) return without_device();
    use_log(sink);
    const unsigned threads_before_load = process_threads();

    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    if (!check(dll != nullptr, "LoadLibrary zuvaVud.dll")) return 1;
    {
        const auto log = take_log();
        check(log.size() == 1 && log[0].text == "duneAud init. \r\n", "attach logs \"duneAud init.\"");
    }
    Api api{};
    if (!check(resolve(dll, &api), "every export found by its decorated name")) return 1;

    char version[64] = {};
    check(api.get_version(version) == 0 && std::strcmp(version, "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0") == 0,
          "HI_VOICE_GetVersion", version);
    alignas(4) unsigned char object[4] = {};
    alignas(4) unsigned char other[4] = {};
    check(api.construct(object) == object, "CZuvaVud constructor (thiscall) returns this");
    check(api.assign(object, other) == object, "CZuvaVud::operator= returns *this");
    check(api.play_status() == 0 && api.capture_status(nullptr) == 0, "nothing runs after attach");

    api.set_callback(on_packet);
    play_and_capture(api, 4000);
    {
        std::string why;
        const auto log = take_log();
        check(lifecycle_lines_ok(log, &why), "the log lines of a normal start and stop", why);
        for (const LogLine& line : log) std::printf("      log: %s", line.text.c_str());
    }

    // Unload while both run: FreeLibrary returns in bounded time, and once our
    // threads and DirectSound's have ended nothing of the DLL is left.
    const unsigned threads_idle = process_threads();
    check(api.start_capture(capture_user) == 0 && api.start_play() == 0, "start both again");
    {
        Feeder feeder(api.insert_frame);
        Sleep(1500);
        feeder.stop();
    }
    take_log();
    const double before = now_ms();
    const BOOL freed = FreeLibrary(dll);
    const double took = now_ms() - before;
    size_t packets_at_unload = 0;
    {
        std::lock_guard guard(g_packets.mutex);
        packets_at_unload = g_packets.times.size();
    }
    check(freed != 0 && took < 3000, "FreeLibrary while play and capture run", fmt("%.0f ms", took));
    check(GetModuleHandleA("zuvaVud.dll") == nullptr, "the DLL is unmapped");
    {
        const auto log = take_log();
        check(!log.empty() && log.back().text == "duneAud deinit. \r\n", "detach logs \"duneAud deinit.\" last");
    }
    unsigned threads_after = 0;
    for (int i = 0; i < 100; ++i) {
        threads_after = process_threads();
        if (threads_after <= threads_idle) break;
        Sleep(50);
    }
    check(threads_after <= threads_idle, "no thread left running after the unload",
          fmt("%.0f threads, %.0f before the start", threads_after, threads_idle));
    {
        Sleep(300);
        std::lock_guard guard(g_packets.mutex);
        check(g_packets.times.size() == packets_at_unload, "no callback after the unload");
    }

    // The process is sound: the DLL loads again and works.
    dll = LoadLibraryA("zuvaVud.dll");
    if (check(dll != nullptr && resolve(dll, &api), "LoadLibrary again")) {
        reset_packets();
        api.set_callback(on_packet);
        check(api.start_capture(capture_user) == 0, "capture after the reload");
        Sleep(600);
        api.stop_capture();
        std::lock_guard guard(g_packets.mutex);
        check(!g_packets.times.empty(), "packets after the reload");
    }
    if (dll != nullptr) check(FreeLibrary(dll) != 0, "FreeLibrary with nothing running");
    std::printf("threads: %u before the first load\n", threads_before_load);

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
