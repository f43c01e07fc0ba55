// alsa_pcm.cpp - bounded opening and set-up of ALSA PCMs.
#include "alsa_pcm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "sound_log_lines.h"
#include "veskLog.h"

namespace zv::sound::alsa {
namespace {

// The library's header declares this one outside its extern "C" block.
extern "C" snd_local_error_handler_t snd_lib_error_set_local(snd_local_error_handler_t func);

void library_message(const char* file, int line, const char* function, int err, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (err != 0)
        vesk_debug(log_library, log_line::alsa_library_error, file, line, function, text, snd_strerror(err));
    else
        vesk_debug(log_library, log_line::alsa_library_note, file, line, function, text);
}

constexpr uint32_t periods_per_buffer = 3;  // 60 ms: the cursor stays close to what is heard

struct SetupError {
    int error = 0;
    const char* step = "";
    bool format = false;  // the device refused the format
};

snd_pcm_format_t sample_format(const WaveFormat& f) {
    return f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

// Hardware and software parameters for one stream; runs on the opening thread
// because the pulse plugin talks to its server here.
SetupError set_up(snd_pcm_t* pcm, StreamDirection direction, const WaveFormat& f, PcmGeometry* g) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0) return {-ENOMEM, "snd_pcm_hw_params_malloc"};
    if (snd_pcm_sw_params_malloc(&sw) < 0) {
        snd_pcm_hw_params_free(hw);
        return {-ENOMEM, "snd_pcm_sw_params_malloc"};
    }
    SetupError e;
    auto check = [&e](int r, const char* step, bool format = false) {
        if (r < 0 && e.error == 0) e = {r, step, format};
        return e.error == 0;
    };
    const uint32_t chunk = chunk_frames_for(f.nSamplesPerSec);
    snd_pcm_uframes_t period = chunk;
    snd_pcm_uframes_t buffer = snd_pcm_uframes_t{chunk} * periods_per_buffer;
    if (check(snd_pcm_hw_params_any(pcm, hw), "snd_pcm_hw_params_any") &&
        check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "snd_pcm_hw_params_set_access") &&
        check(snd_pcm_hw_params_set_format(pcm, hw, sample_format(f)), "snd_pcm_hw_params_set_format", true) &&
        check(snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels), "snd_pcm_hw_params_set_channels", true) &&
        check(snd_pcm_hw_params_set_rate_resample(pcm, hw, 1), "snd_pcm_hw_params_set_rate_resample") &&
        check(snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0), "snd_pcm_hw_params_set_rate", true) &&
        check(snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr),
              "snd_pcm_hw_params_set_period_size_near") &&
        check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer), "snd_pcm_hw_params_set_buffer_size_near") &&
        check(snd_pcm_hw_params(pcm, hw), "snd_pcm_hw_params") &&
        check(snd_pcm_hw_params_get_period_size(hw, &period, nullptr), "snd_pcm_hw_params_get_period_size") &&
        check(snd_pcm_hw_params_get_buffer_size(hw, &buffer), "snd_pcm_hw_params_get_buffer_size")) {
        g->period_frames = static_cast<uint32_t>(period);
        g->buffer_frames = static_cast<uint32_t>(buffer);
        g->chunk_frames = std::max<uint32_t>(1, std::min<uint32_t>(chunk, g->period_frames));
        // Playback starts once the buffer is as full as whole chunks make it,
        // after the first open and after every underrun alike.
        const snd_pcm_uframes_t start =
            direction == StreamDirection::playback
                ? std::max<snd_pcm_uframes_t>(g->chunk_frames, buffer / g->chunk_frames * g->chunk_frames)
                : 1;
        check(snd_pcm_sw_params_current(pcm, sw), "snd_pcm_sw_params_current") &&
            check(snd_pcm_sw_params_set_avail_min(pcm, sw, g->chunk_frames), "snd_pcm_sw_params_set_avail_min") &&
            check(snd_pcm_sw_params_set_start_threshold(pcm, sw, start), "snd_pcm_sw_params_set_start_threshold") &&
            check(snd_pcm_sw_params(pcm, sw), "snd_pcm_sw_params") && check(snd_pcm_prepare(pcm), "snd_pcm_prepare") &&
            (direction == StreamDirection::playback || check(snd_pcm_start(pcm), "snd_pcm_start"));
    }
    snd_pcm_sw_params_free(sw);
    snd_pcm_hw_params_free(hw);
    return e;
}

}  // namespace

LibraryMessagesToLog::LibraryMessagesToLog() : previous_(snd_lib_error_set_local(library_message)) {}

LibraryMessagesToLog::~LibraryMessagesToLog() { snd_lib_error_set_local(previous_); }

uint32_t chunk_frames_for(uint32_t rate) { return std::max<uint32_t>(1, rate / 50); }

std::string device_name(StreamDirection direction) {
    const char* v =
        std::getenv(direction == StreamDirection::playback ? "ZV_ALSA_PLAY_DEVICE" : "ZV_ALSA_CAPTURE_DEVICE");
    return v != nullptr && *v != '\0' ? std::string(v) : std::string("default");
}

namespace {

// A device that hangs is left to close on its own after close_wait. Streams
// of a device known to hang or gone are closed without waiting at all.

std::atomic<int> busy_threads{0};

// Counts a thread from before it is started to the end of its work.
struct BusyThread {
    BusyThread() { busy_threads.fetch_add(1); }
    ~BusyThread() { busy_threads.fetch_sub(1); }
    BusyThread(const BusyThread&) = delete;
    BusyThread& operator=(const BusyThread&) = delete;
};

struct CloseState {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};

}  // namespace

int pcm_threads_busy() { return busy_threads.load(); }

namespace {

// Closes on a thread of its own; waits up to `wait` for it.
void close_on_thread(snd_pcm_t* pcm, std::chrono::milliseconds wait) {
    std::shared_ptr<CloseState> state;
    try {
        state = std::make_shared<CloseState>();
        auto busy = std::make_shared<BusyThread>();
        std::thread([state, pcm, busy] {
            const LibraryMessagesToLog quiet;
            snd_pcm_close(pcm);
            std::lock_guard guard(state->mutex);
            state->done = true;
            state->done_cv.notify_all();
        }).detach();
    } catch (...) {
        const LibraryMessagesToLog quiet;
        snd_pcm_close(pcm);  // no thread to spare: close here
        return;
    }
    std::unique_lock guard(state->mutex);
    state->done_cv.wait_for(guard, wait, [&] { return state->done; });
}

}  // namespace

void PcmCloser::operator()(snd_pcm_t* pcm) const {
    if (pcm != nullptr) close_on_thread(pcm, close_wait);
}

void close_in_background(PcmHandle pcm) {
    if (pcm) close_on_thread(pcm.release(), std::chrono::milliseconds(0));
}

struct OpenAttempt::Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    PcmHandle pcm;
    PcmGeometry geometry;
    SetupError error;
};

OpenAttempt::OpenAttempt(const std::string& device, StreamDirection direction, std::optional<WaveFormat> format,
                         PcmHandle opened) {
    shared_ = std::shared_ptr<Shared>(new (std::nothrow) Shared, std::default_delete<Shared>());
    if (!shared_) return;  // reported as finished with -ENOMEM
    try {
        // The thread owns copies of everything it reads: it may outlive us.
        auto busy = std::make_shared<BusyThread>();
        std::thread([shared = shared_, device, direction, format,
                     busy](PcmHandle pcm) mutable { run(shared, device, direction, format, std::move(pcm)); },
                    std::move(opened))
            .detach();
    } catch (const std::system_error&) {
        shared_->done = true;
        shared_->error = {-EAGAIN, "thread"};
    } catch (const std::bad_alloc&) {
        shared_->done = true;
        shared_->error = {-ENOMEM, "thread"};
    }
}

void OpenAttempt::run(const std::shared_ptr<Shared>& shared, const std::string& device, StreamDirection direction,
                      const std::optional<WaveFormat>& format, PcmHandle pcm) {
    const LibraryMessagesToLog quiet;
    SetupError error;
    PcmGeometry geometry;
    if (!pcm) {
        snd_pcm_t* raw = nullptr;
        const snd_pcm_stream_t stream =
            direction == StreamDirection::playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
        const int r = snd_pcm_open(&raw, device.c_str(), stream, SND_PCM_NONBLOCK);
        if (r < 0)
            error = {r, "snd_pcm_open"};
        else
            pcm.reset(raw);
    }
    if (pcm && format) {
        error = set_up(pcm.get(), direction, *format, &geometry);
        if (error.error != 0) pcm.reset();
    }
    std::lock_guard guard(shared->mutex);
    shared->done = true;
    if (shared->abandoned) return;  // pcm closes here
    shared->pcm = std::move(pcm);
    shared->geometry = geometry;
    shared->error = error;
    shared->done_cv.notify_all();
}

OpenAttempt::~OpenAttempt() {
    if (!shared_) return;
    PcmHandle left;
    std::lock_guard guard(shared_->mutex);
    shared_->abandoned = true;
    left = std::move(shared_->pcm);
}

bool OpenAttempt::wait_for(std::chrono::milliseconds timeout) {
    if (!shared_) return true;
    std::unique_lock guard(shared_->mutex);
    return shared_->done_cv.wait_for(guard, timeout, [this] { return shared_->done; });
}

int OpenAttempt::error() const {
    if (!shared_) return -ENOMEM;
    std::lock_guard guard(shared_->mutex);
    return shared_->error.error;
}

const char* OpenAttempt::failed_step() const {
    if (!shared_) return "allocation";
    std::lock_guard guard(shared_->mutex);
    return shared_->error.step;
}

bool OpenAttempt::format_refused() const {
    if (!shared_) return false;
    std::lock_guard guard(shared_->mutex);
    return shared_->error.format;
}

PcmHandle OpenAttempt::take(PcmGeometry* geometry) {
    if (!shared_) return nullptr;
    std::lock_guard guard(shared_->mutex);
    if (geometry != nullptr) *geometry = shared_->geometry;
    return std::move(shared_->pcm);
}

}  // namespace zv::sound::alsa
