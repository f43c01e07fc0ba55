// realtime_backend.cpp - streams driven by a steady clock.
#include "realtime_backend.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

#include "echo_path.h"
#include "platform.h"
#include "start_error.h"
#include "wav_file.h"
#include "wave_format.h"

namespace zv::sound {
namespace {

// A capture file is read whole while the capture start holds its lock, so a
// longer one (or a device such as /dev/zero) is refused before reading: five
// minutes of the engine's 16000 bytes a second, and room for the headers.
constexpr std::uintmax_t capture_file_max_bytes = 5 * 60 * 16000 + 4096;

// Empty when the capture file may be read, else why not.
std::string capture_file_refusal(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return error.message();
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return error.message();
    if (size > capture_file_max_bytes) return "longer than 5 minutes of 8000 Hz mono 16-bit sound";
    return "";
}

// "8000 Hz mono 16-bit"
std::string format_text(const WaveFormat& f) {
    return std::to_string(f.nSamplesPerSec) + " Hz " +
           (f.nChannels == 1 ? "mono" : std::to_string(f.nChannels) + "-channel") + " " +
           std::to_string(f.wBitsPerSample) + "-bit";
}

using Clock = platform::Clock;

constexpr double tone_amplitude = 8192.0;  // about -12 dBFS

// What a capture stream records: a looped clip, a tone or silence. It can
// rewind by what the buffer did not take, so that recording starts at the
// beginning of the source when capture starts.
class CaptureSource {
public:
    CaptureSource(const WaveFormat& format, std::shared_ptr<const WavClip> clip, uint32_t tone_hz)
        : format_(format), clip_(std::move(clip)), tone_hz_(tone_hz) {}

    void fill(uint8_t* dst, uint32_t bytes) {
        if (clip_ && !clip_->data.empty()) {
            const std::vector<uint8_t>& d = clip_->data;
            uint32_t done = 0;
            while (done < bytes) {
                const std::size_t n = std::min<std::size_t>(bytes - done, d.size() - position_);
                std::memcpy(dst + done, d.data() + position_, n);
                done += static_cast<uint32_t>(n);
                position_ = (position_ + n) % d.size();
            }
        } else if (tone_hz_ != 0) {
            const uint32_t frames = bytes / format_.nBlockAlign;
            for (uint32_t i = 0; i < frames; ++i) {
                const double phase =
                    2.0 * std::numbers::pi * tone_hz_ * static_cast<double>(sample_) / format_.nSamplesPerSec;
                const auto value = static_cast<int16_t>(std::lround(tone_amplitude * std::sin(phase)));
                sample_ = (sample_ + 1) % format_.nSamplesPerSec;  // the tone repeats every second
                for (uint16_t c = 0; c < format_.nChannels; ++c) {
                    uint8_t* out = dst + i * format_.nBlockAlign + c * (format_.wBitsPerSample / 8u);
                    if (format_.wBitsPerSample == 16)
                        std::memcpy(out, &value, 2);
                    else
                        *out = static_cast<uint8_t>(value / 256 + 128);
                }
            }
        } else {
            std::memset(dst, silence_byte(format_), bytes);
        }
    }

    void rewind(uint32_t bytes) {
        if (bytes == 0) return;
        if (clip_ && !clip_->data.empty()) {
            const std::size_t size = clip_->data.size();
            position_ = (position_ + size - bytes % size) % size;
        } else if (tone_hz_ != 0) {
            const uint32_t rate = format_.nSamplesPerSec;
            const uint32_t frames = bytes / format_.nBlockAlign;
            sample_ = (sample_ + rate - frames % rate) % rate;
        }
    }

private:
    WaveFormat format_;
    std::shared_ptr<const WavClip> clip_;
    uint32_t tone_hz_;
    std::size_t position_ = 0;  // clip byte
    uint32_t sample_ = 0;       // tone sample, modulo the rate
};

class RealtimeStream final : public Stream {
public:
    RealtimeStream(StreamHost& host, const StreamParams& params, uint32_t period_ms, std::unique_ptr<WavWriter> writer,
                   CaptureSource source)
        : host_(host),
          direction_(params.direction),
          align_(params.format.nBlockAlign),
          rate_(params.format.nSamplesPerSec),
          period_(std::chrono::milliseconds(period_ms)),
          format_(params.format),
          writer_(std::move(writer)),
          source_(std::move(source)) {
        if (!echo_from_environment(&echo_)) echo_ = EchoSetting{};
        const uint64_t frames = std::max<uint64_t>(1, uint64_t{rate_} * period_ms / 1000);
        period_bytes_ = static_cast<uint32_t>(frames * align_);
    }

    ~RealtimeStream() override {
        platform::event_set(stop_);
        if (thread_.joinable()) thread_.join();
        platform::event_close(stop_);
        if (writer_) writer_->close();
    }

    // Allocates the period buffer and starts the clock.
    int32_t start() {
        stop_ = platform::event_create(true, false);
        if (stop_ == nullptr) return SNDERR_OUTOFMEMORY;
        try {
            chunk_.resize(std::size_t{period_bytes_} * 4);
            thread_ = std::thread([this] { run(); });
        } catch (const std::bad_alloc&) {
            return SNDERR_OUTOFMEMORY;
        } catch (const std::system_error&) {
            return SNDERR_GENERIC;
        }
        return SND_OK;
    }

    uint32_t lead_bytes() const override { return period_bytes_; }

private:
    // Frames that should have moved after `elapsed`: computed from the start so
    // that rounding never accumulates into drift.
    uint64_t frames_due(Clock::duration elapsed) const {
        const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
        constexpr uint64_t billion = 1'000'000'000;
        return ns / billion * rate_ + ns % billion * rate_ / billion;
    }

    void run() {
        const Clock::time_point start = Clock::now();
        echo_frame_ = echo_frame_at(start, rate_);
        const bool plays = direction_ == StreamDirection::playback;
        if (plays) echo_play_begin(echo_frame_);
        uint64_t done = 0;
        const uint64_t chunk_frames = chunk_.size() / align_;
        for (;;) {
            // Paced by the platform clock, so that a test clock drives it too.
            const auto elapsed = Clock::now() - start;
            const auto next = start + (elapsed / period_ + 1) * period_;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            if (platform::wait_event(stop_, static_cast<uint32_t>(std::max<int64_t>(wait, 0))) ==
                platform::WaitResult::signalled)
                break;
            const uint64_t due = frames_due(Clock::now() - start);
            while (done < due) {
                const uint64_t frames = std::min(due - done, chunk_frames);
                move(static_cast<uint32_t>(frames * align_));
                done += frames;
            }
        }
        if (plays) echo_play_end();
    }

    void move(uint32_t bytes) {
        uint8_t* buf = chunk_.data();
        if (direction_ == StreamDirection::playback) {
            host_.render(buf, bytes);
            echo_played(buf, bytes, format_, echo_frame_);
            if (writer_ && writer_->is_open() && !writer_->write(buf, bytes))
                writer_->close();  // a full disk ends the recording, not the stream
        } else {
            source_.fill(buf, bytes);
            echo_add(buf, bytes, format_, echo_frame_, echo_);
            const uint32_t taken = host_.deliver(buf, bytes);
            source_.rewind(bytes - taken);
        }
        echo_frame_ += bytes / align_;
    }

    StreamHost& host_;
    const StreamDirection direction_;
    const uint32_t align_;
    const uint32_t rate_;
    const Clock::duration period_;
    const WaveFormat format_;
    EchoSetting echo_;
    uint64_t echo_frame_ = 0;  // the clock's index of the next frame moved
    uint32_t period_bytes_ = 0;
    std::unique_ptr<WavWriter> writer_;
    CaptureSource source_;
    std::vector<uint8_t> chunk_;

    platform::Event* stop_ = nullptr;  // set by the destructor
    std::thread thread_;
};

class RealtimeBackend final : public Backend {
public:
    RealtimeBackend(const RealtimeConfig& config, std::shared_ptr<const WavClip> clip)
        : config_(config), clip_(std::move(clip)) {}

    const char* name() const override { return "realtime"; }

    int32_t open_stream(const StreamParams& params, StreamHost& host, std::unique_ptr<Stream>* out) override {
        std::unique_ptr<WavWriter> writer;
        if (params.direction == StreamDirection::playback && !config_.play_file.empty()) {
            writer.reset(new (std::nothrow) WavWriter);
            if (!writer) return SNDERR_OUTOFMEMORY;
            errno = 0;
            if (!writer->open(config_.play_file, params.format)) {
                const int error = errno;
                start_error_note(params.direction, "realtime playback device: play file %s: %s",
                                 config_.play_file.c_str(), error != 0 ? std::strerror(error) : "cannot be written");
                return SNDERR_NODRIVER;
            }
        }
        if (params.direction == StreamDirection::capture && clip_ && !same_pcm_layout(clip_->format, params.format)) {
            start_error_note(params.direction, "realtime capture device: capture file %s: %s, the capture takes %s",
                             config_.capture_file.c_str(), format_text(clip_->format).c_str(),
                             format_text(params.format).c_str());
            return SNDERR_BADFORMAT;
        }
        const uint32_t period_ms = config_.period_ms == 0 ? 10 : config_.period_ms;
        auto* stream = new (std::nothrow) RealtimeStream(host, params, period_ms, std::move(writer),
                                                         CaptureSource(params.format, clip_, config_.tone_hz));
        if (stream == nullptr) return SNDERR_OUTOFMEMORY;
        std::unique_ptr<Stream> owned(stream);
        const int32_t hr = stream->start();
        if (hr != SND_OK) return hr;
        *out = std::move(owned);
        return SND_OK;
    }

private:
    RealtimeConfig config_;
    std::shared_ptr<const WavClip> clip_;
};

}  // namespace

int32_t realtime_backend_create(StreamDirection direction, const RealtimeConfig& config, std::unique_ptr<Backend>* out,
                                std::string* why) {
    try {
        std::shared_ptr<WavClip> clip;
        EchoSetting echo;
        if (direction == StreamDirection::capture && !echo_from_environment(&echo)) {
            *why = "ZV_SOUND_ECHO: not MS:DB (1 to 2000 ms, 0 to 120 dB)";
            return SNDERR_NODRIVER;
        }
        if (direction == StreamDirection::capture && !config.capture_file.empty()) {
            clip = std::make_shared<WavClip>();
            std::string refusal = capture_file_refusal(config.capture_file);
            if (refusal.empty() && !wav_read(config.capture_file, clip.get()))
                refusal = "not a PCM WAV file of 8 or 16 bits, 1 or 2 channels";
            if (!refusal.empty()) {
                *why = "capture file " + config.capture_file + ": " + refusal;
                return SNDERR_NODRIVER;
            }
        }
        *out = std::make_unique<RealtimeBackend>(config, std::move(clip));
    } catch (const std::bad_alloc&) {
        return SNDERR_OUTOFMEMORY;
    }
    return SND_OK;
}

}  // namespace zv::sound
