// vesk_log.cpp - formatting, level filter, sink and default output of the log.
//
// Every piece of state is constant-initialised and trivially destructible, so
// the log works before any constructor and after every destructor of the
// process has run (a library's unload handler may still log).
#include "veskLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#if defined(_WIN32)
namespace __gnu_cxx {
void __freeres() noexcept;
}
#endif

namespace zv::log {
namespace {

constexpr int highest_env_level = 6;
// Time stamp, level and thread id in front of a line of the default output.
constexpr std::size_t prefix_room = 96;

constinit std::atomic<int> g_level{VESK_LEVEL_NONE};

#if defined(_WIN32)
// A slim lock of the system's: constant-initialised, nothing to destroy, and
// unlike the C++ runtime's mutex it leaves no records of the threads that
// took it behind when the DLL is unloaded.
class Mutex {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

void pause_briefly() { Sleep(1); }
#else
using Mutex = std::mutex;

void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
#endif

constinit Mutex g_init_mutex;
constinit std::atomic<bool> g_initialised{false};

// Held for each delivery and for each change of the sink: sink calls never
// overlap, and a sink being replaced has finished when the change returns.
constinit Mutex g_delivery_mutex;
vesk_sink_fn g_sink = nullptr;
void* g_sink_user = nullptr;
std::FILE* g_file = nullptr;  // VESK_LOG_FILE, opened once; null: stderr

// Set on a thread while it delivers a line; what it logs then is dropped.
#if defined(_WIN32)
// In a system thread slot: the C++ runtime's thread-locals leave records
// behind at every unload of the DLL. Taken at the first delivery, given back
// when the DLL is unloaded (a slot not there reads as "not delivering").
constinit std::atomic<DWORD> g_delivering_slot{TLS_OUT_OF_INDEXES};

DWORD delivering_slot() {
    DWORD index = g_delivering_slot.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES) return index;
    const DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES) return fresh;
    if (g_delivering_slot.compare_exchange_strong(index, fresh, std::memory_order_acq_rel)) return fresh;
    TlsFree(fresh);
    return index;
}

bool delivering() {
    const DWORD index = g_delivering_slot.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES) return false;
    const DWORD saved = GetLastError();  // the caller's, left as it was
    const bool on = TlsGetValue(index) != nullptr;
    SetLastError(saved);
    return on;
}

void set_delivering(bool on) {
    const DWORD index = delivering_slot();
    if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, on ? reinterpret_cast<void*>(1) : nullptr);
}

// Run when the DLL is unloaded (or the process ends): the slot, and the
// static C++ runtime's emergency reserve for exceptions, which nothing else
// frees when a DLL that carries the runtime goes.
struct UnloadRelease {
    ~UnloadRelease() {
        const DWORD index = g_delivering_slot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
        __gnu_cxx::__freeres();
    }
};
UnloadRelease unload_release;
#else
thread_local bool t_delivering = false;

bool delivering() { return t_delivering; }

void set_delivering(bool on) { t_delivering = on; }
#endif

// Lines logged while another thread delivers wait here, in order, and that
// thread delivers them before it lets go. A caller therefore never waits for
// a sink running on another thread, which may itself be waiting for a lock
// that the caller holds (a sink calling back into the library that logged).
constexpr std::size_t pending_slots = 64;
constexpr auto own_line_wait = std::chrono::milliseconds(100);

struct PendingLine {
    unsigned int level;
    std::size_t length;
    char text[VESK_LINE_MAX];
};

constinit Mutex g_queue_mutex;  // held only to move lines in and out
constinit PendingLine g_pending[pending_slots]{};
constinit uint64_t g_pending_first = 0;              // sequence of the oldest line waiting
constinit uint64_t g_pending_end = 0;                // sequence the next line queued gets
constinit bool g_deliverer = false;                  // some thread is delivering
constinit std::atomic<uint64_t> g_delivered_end{0};  // every line before this sequence is out

// "0" to "6" and nothing else; returns VESK_LEVEL_NONE otherwise.
int parse_env_level(const char* text) {
    if (text == nullptr || text[0] < '0' || text[0] > '0' + highest_env_level || text[1] != '\0') {
        return VESK_LEVEL_NONE;
    }
    return text[0] - '0';
}

void read_environment() {
    const int level = parse_env_level(std::getenv("VESK_LOG_LEVEL"));
    if (level != VESK_LEVEL_NONE) {
        g_level.store(level, std::memory_order_relaxed);
    }
    const char* path = std::getenv("VESK_LOG_FILE");
    if (path != nullptr && path[0] != '\0') {
#if defined(__linux__)
        g_file = std::fopen(path, "ae");  // not inherited by programs the host starts
#else
        g_file = std::fopen(path, "a");
#endif
    }
}

#if defined(__linux__)
// The child of a fork has the forking thread only. The queue is held across
// the fork, so that the child gets it whole; in the child, a thread that was
// delivering in the parent does not exist, so delivery starts afresh there
// (its lock as well, which that thread may have held) and the parent's
// waiting lines stay the parent's.
void before_fork() { g_queue_mutex.lock(); }
void after_fork_in_parent() { g_queue_mutex.unlock(); }
void after_fork_in_child() {
    g_queue_mutex.unlock();
    new (&g_delivery_mutex) std::mutex;
    g_deliverer = false;
    g_pending_first = g_pending_end;
    g_delivered_end.store(g_pending_end, std::memory_order_release);
}
#endif

// The environment is read at the first call of any log function, once.
void ensure_initialised() {
    if (g_initialised.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard guard(g_init_mutex);
    if (!g_initialised.load(std::memory_order_relaxed)) {
        read_environment();
#if defined(__linux__)
        pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
#endif
        g_initialised.store(true, std::memory_order_release);
    }
}

unsigned long calling_thread_id() {
#if defined(__linux__)
    return static_cast<unsigned long>(gettid());  // what debuggers and ps show
#elif defined(_WIN32)
    return static_cast<unsigned long>(GetCurrentThreadId());
#else
    return static_cast<unsigned long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
}

// Length of the text without its closing line break (and any blanks after
// it); a text that does not end in a line break keeps all of its length.
std::size_t length_without_line_break(const char* text, std::size_t length) {
    std::size_t end = length;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    if (end == 0 || (text[end - 1] != '\n' && text[end - 1] != '\r')) {
        return length;
    }
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
    }
    return end;
}

// "2024-05-01T12:34:56.789Z L4 T1234 text\n", written in one piece.
void write_default(unsigned int level, const char* text, std::size_t length) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif

    char out[VESK_LINE_MAX + prefix_room];
    const int prefix = std::snprintf(out, prefix_room, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ L%u T%lu ",
                                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                     utc.tm_sec, static_cast<int>(millis), level, calling_thread_id());
    if (prefix < 0 || static_cast<std::size_t>(prefix) >= prefix_room) {
        return;
    }
    std::size_t used = static_cast<std::size_t>(prefix);
    const std::size_t kept = length_without_line_break(text, length);
    for (std::size_t i = 0; i < kept; ++i) {
        out[used++] = text[i];
    }
    out[used++] = '\n';

    std::FILE* stream = g_file != nullptr ? g_file : stderr;
    std::fwrite(out, 1, used, stream);
    std::fflush(stream);
}

void deliver_one(unsigned int level, const char* text, std::size_t length) {
    std::lock_guard guard(g_delivery_mutex);
    set_delivering(true);
    if (g_sink != nullptr) {
        try {
            g_sink(level, text, g_sink_user);
        } catch (...) {
            // A sink written in C++ must not take its exception through here.
        }
    } else {
        write_default(level, text, length);
    }
    set_delivering(false);
}

// Delivers the line now, or, while another thread delivers, hands it to that
// thread and waits a short, bounded while for it to go out.
void deliver(unsigned int level, const char* text, std::size_t length) {
    bool queued = false;
    uint64_t sequence = 0;
    {
        std::lock_guard guard(g_queue_mutex);
        if (g_deliverer) {
            if (g_pending_end - g_pending_first == pending_slots) {
                return;  // the sink has not returned for a long while: dropped
            }
            PendingLine& slot = g_pending[g_pending_end % pending_slots];
            slot.level = level;
            slot.length = length;
            std::memcpy(slot.text, text, length);
            slot.text[length] = '\0';
            sequence = g_pending_end++;
            queued = true;
        } else {
            g_deliverer = true;
        }
    }
    if (queued) {
        const auto deadline = std::chrono::steady_clock::now() + own_line_wait;
        while (g_delivered_end.load(std::memory_order_acquire) <= sequence &&
               std::chrono::steady_clock::now() < deadline) {
            pause_briefly();
        }
        return;
    }

    deliver_one(level, text, length);
    // Then whatever others logged meanwhile, oldest first.
    PendingLine line;
    for (;;) {
        uint64_t done = 0;
        {
            std::lock_guard guard(g_queue_mutex);
            if (g_pending_first == g_pending_end) {
                g_deliverer = false;
                return;
            }
            line = g_pending[g_pending_first % pending_slots];
            done = ++g_pending_first;
        }
        deliver_one(line.level, line.text, line.length);
        g_delivered_end.store(done, std::memory_order_release);
    }
}

}  // namespace
}  // namespace zv::log

using namespace zv::log;

extern "C" VESK_API void vesk_debug(unsigned int level, const char* format, ...) {
    if (format == nullptr || delivering()) {
        return;
    }
    ensure_initialised();
    const int highest = g_level.load(std::memory_order_relaxed);
    if (highest < 0 || level > static_cast<unsigned int>(highest)) {
        return;
    }
    char line[VESK_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (wanted < 0) {
        return;  // an encoding error: nothing sensible to show
    }
    // vsnprintf cut a longer line at the buffer's end and still ended it.
    const std::size_t length =
        static_cast<std::size_t>(wanted) < sizeof line ? static_cast<std::size_t>(wanted) : sizeof line - 1;
    deliver(level, line, length);
}

extern "C" VESK_API void vesk_set_sink(vesk_sink_fn sink, void* user) {
    if (delivering()) {
        return;  // from inside the sink: waiting for itself would never end
    }
    ensure_initialised();
    std::lock_guard guard(g_delivery_mutex);
    g_sink = sink;
    g_sink_user = sink != nullptr ? user : nullptr;
}

extern "C" VESK_API int vesk_in_sink(void) { return delivering() ? 1 : 0; }

extern "C" VESK_API void vesk_set_level(int level) {
    ensure_initialised();  // so that the environment cannot override it later
    g_level.store(level < 0 ? VESK_LEVEL_NONE : level, std::memory_order_relaxed);
}

extern "C" VESK_API int vesk_get_level(void) {
    ensure_initialised();
    return g_level.load(std::memory_order_relaxed);
}
