// dll_host.cpp - a Windows host as the DLL's users write one: loads
// zuvaVud.dll with LoadLibrary, finds every export by the name an MSVC-built
// host imports, plays and captures on the real DirectSound device, stops,
// starts again and unloads the DLL while play and capture run.
//
// Run under Wine with a clocked sound server (scripts/windows-test.sh). Prints
// each check and ends with "N passed, N failed"; exit status 0 only if none
// failed.
#include <windows.h>  // first: the headers below build on it

#include <tlhelp32.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "veskLog.h"
#include "zuvaVud_counters.h"

namespace {

int g_passed = 0;
int g_failed = 0;

bool check(bool ok, const char* what, const std::string& detail = "") {
    std::printf("%s  %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ", detail.c_str());
    (ok ? g_passed : g_failed)++;
    return ok;
}

double now_ms() {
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

void sink(unsigned int, const char* line, void*) {
    std::lock_guard guard(g_log_mutex);
    g_log.push_back({now_ms(), line});
}

std::vector<LogLine> take_log() {
    std::lock_guard guard(g_log_mutex);
    std::vector<LogLine> lines;
    lines.swap(g_log);
    return lines;
}

// ---- capture packets
struct Packets {
    std::mutex mutex;
    std::vector<double> times;
    unsigned bad_length = 0;
    unsigned bad_header = 0;
    unsigned bad_user = 0;
    unsigned out_of_order = 0;
    uint16_t last_sequence = 0;
};
Packets g_packets;
constexpr unsigned capture_user = 0x5A17C0DEu;

void __stdcall on_packet(unsigned int user, char* packet, unsigned int length) {
    const double t = now_ms();
    std::lock_guard guard(g_packets.mutex);
    auto* p = reinterpret_cast<const unsigned char*>(packet);
    if (length != 336) {
        ++g_packets.bad_length;
        return;
    }
    static const unsigned char start[6] = {0x24, 0x00, 0x4C, 0x01, 0x80, 0x80};
    static const unsigned char frame_header[4] = {0x00, 0x01, 0xA0, 0x00};
    if (std::memcmp(p, start, 6) != 0 || std::memcmp(p + 12, frame_header, 4) != 0) ++g_packets.bad_header;
    if (user != capture_user) ++g_packets.bad_user;
    const auto sequence = static_cast<uint16_t>(p[6] | p[7] << 8);
    if (sequence != static_cast<uint16_t>(g_packets.last_sequence + 1)) ++g_packets.out_of_order;
    g_packets.last_sequence = sequence;
    g_packets.times.push_back(t);
}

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
using GetCounters = int (*)(zv_counters*);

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
    find(dll, "zv_get_counters", &api->get_counters, &missing);
    void* other = nullptr;
    for (const char* name : {"HI_VOICE_EncReset", "HI_VOICE_DecReset", "HI_VOICE_EncodeFrame", "HI_VOICE_DecodeFrame",
                             "HI_VOICE_TransCodeReset", "HI_VOICE_TransCodeFrame", "HI_VOICE_EncodeFrames",
                             "HI_VOICE_DecodeFrames", "HI_VOICE_TransCodeFrames", "zv_reset_counters",
                             "zv_voice_result_text", "zv_insert_frame_seq", "zv_set_play_concealment"})
        find(dll, name, &other, &missing);
    return missing == 0;
}

unsigned process_threads() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    unsigned n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    CloseHandle(snap);
    return n;
}

// One mu-law frame every 40 ms on an absolute schedule, as a network feeds it.
class Feeder {
public:
    explicit Feeder(InsertFrame insert) : insert_(insert), thread_([this] { run(); }) {}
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
            const double next = start + 40.0 * (n + 1);
            while (!quit_ && now_ms() < next) Sleep(1);
        }
    }
    InsertFrame insert_;
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> refused_{0};
    std::thread thread_;
};

// Mean interval from the first to the last event at or after `from`.
double mean_interval(const std::vector<double>& times, double from, size_t* count) {
    std::vector<double> kept;
    for (double t : times)
        if (t >= from) kept.push_back(t);
    *count = kept.size();
    if (kept.size() < 2) return 0;
    return (kept.back() - kept.front()) / static_cast<double>(kept.size() - 1);
}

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
            api.get_counters(&c);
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
    std::fflush(stdout);
    ExitProcess(0);
}

// No sound device (the test runs it without a sound server): both starts
// fail with -2 and log the failing DirectSound call with its result code,
// whatever code the system gives.
int without_device() {
    vesk_set_level(6);
    vesk_set_sink(sink, nullptr);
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
// capture thread cannot be stopped in time, and must still find our code
// when the callback returns.
std::atomic<bool> g_block_once{false};
void __stdcall blocking_packet(unsigned int, char*, unsigned int) {
    if (g_block_once.exchange(false)) Sleep(6000);
}

int unload_while_callback_blocks() {
    HMODULE dll = LoadLibraryA("zuvaVud.dll");
    Api api{};
    if (!check(dll != nullptr && resolve(dll, &api), "LoadLibrary zuvaVud.dll")) return 1;
    api.set_callback(blocking_packet);
    check(api.start_capture(capture_user) == 0 && api.start_play() == 0, "start both");
    Sleep(300);
    g_block_once = true;
    Sleep(300);  // the capture thread is in the callback now
    const double before = now_ms();
    const BOOL freed = FreeLibrary(dll);
    const double took = now_ms() - before;
    check(freed != 0 && took < 5000, "FreeLibrary while the callback blocks", fmt("%.0f ms", took));
    Sleep(4000);  // the callback returns meanwhile
    check(true, "the process lives on after the callback returned");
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
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--unload-while-callback-blocks") == 0) return unload_while_callback_blocks();
    if (argc > 1 && std::strcmp(argv[1], "--exit-while-running") == 0) return exit_while_running();
    if (argc > 1 && std::strcmp(argv[1], "--without-device") == 0) return without_device();
    vesk_set_level(6);
    vesk_set_sink(sink, nullptr);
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
