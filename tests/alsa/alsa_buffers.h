// alsa_buffers.h - the engine's play and capture buffers on the ALSA backend,
// opened through the sound layer and released at the end of a test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sound.h"
#include "sound_fixture.h"
#include "test_control.h"

namespace zv::alsa_test {

using namespace zv::sound;
using zv::sound::testing::Events;
using zv::sound::testing::ScopedEnv;

// The backend that served the newest buffer of a kind, "" when none lives.
inline std::string play_backend() {
    control::BufferInfo info;
    return control::buffer_info(control::current_play_buffer(), &info) ? info.backend : "";
}
inline std::string capture_backend() {
    control::BufferInfo info;
    return control::buffer_info(control::current_capture_buffer(), &info) ? info.backend : "";
}

// A device with one looping play buffer and notifications every `step` bytes.
class PlayBuffer {
public:
    explicit PlayBuffer(uint32_t bytes = testing::play_bytes, uint32_t step = testing::play_step)
        : bytes_(bytes), events_(bytes / step) {
        result_ = sound_create(&sound_);
        if (result_ != SND_OK) return;
        sound_->SetCooperativeLevel(nullptr, SNDSCL_PRIORITY);
        const BufferDesc desc = testing::play_desc(testing::engine_play_flags, bytes);
        result_ = sound_->CreateSoundBuffer(&desc, &buffer_);
        if (result_ != SND_OK) return;
        void* p = nullptr;
        result_ = buffer_->QueryInterface(IID_SoundNotify, &p);
        if (result_ != SND_OK) return;
        notify_ = static_cast<SoundNotify*>(p);
        const auto positions = events_.positions(step);
        result_ = notify_->SetNotificationPositions(static_cast<uint32_t>(positions.size()), positions.data());
    }
    ~PlayBuffer() { release(); }
    PlayBuffer(const PlayBuffer&) = delete;
    PlayBuffer& operator=(const PlayBuffer&) = delete;

    int32_t result() const { return result_; }
    SoundBuffer* buffer() const { return buffer_; }
    const Events& events() const { return events_; }

    // Writes `data` at `offset` (cyclically) through Lock and Unlock.
    bool write(uint32_t offset, const std::vector<uint8_t>& data) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0;
        uint32_t n2 = 0;
        if (buffer_->Lock(offset, static_cast<uint32_t>(data.size()), &p1, &n1, &p2, &n2, 0) != SND_OK) return false;
        std::memcpy(p1, data.data(), n1);
        if (n2 != 0) std::memcpy(p2, data.data() + n1, n2);
        return buffer_->Unlock(p1, n1, p2, n2) == SND_OK;
    }
    uint32_t cursor() const {
        uint32_t play = 0;
        buffer_->GetCurrentPosition(&play, nullptr);
        return play;
    }
    bool playing() const {
        uint32_t status = 0;
        buffer_->GetStatus(&status);
        return (status & SNDBSTATUS_PLAYING) != 0;
    }
    void release() {
        if (notify_ != nullptr) notify_->Release();
        if (buffer_ != nullptr) {
            buffer_->Stop();
            buffer_->Release();
        }
        if (sound_ != nullptr) sound_->Release();
        notify_ = nullptr;
        buffer_ = nullptr;
        sound_ = nullptr;
    }

private:
    uint32_t bytes_;
    Events events_;
    int32_t result_ = SND_OK;
    Sound* sound_ = nullptr;
    SoundBuffer* buffer_ = nullptr;
    SoundNotify* notify_ = nullptr;
};

// A capture device with one looping buffer and a notification at the start
// of every 640-byte block.
class CaptureBuffer {
public:
    explicit CaptureBuffer(uint32_t bytes = testing::capture_bytes) : events_(bytes / testing::block) {
        result_ = sound_capture_create(&capture_);
        if (result_ != SND_OK) return;
        const CaptureBufferDesc desc = testing::capture_desc(bytes);
        result_ = capture_->CreateCaptureBuffer(&desc, &buffer_);
        if (result_ != SND_OK) return;
        void* p = nullptr;
        result_ = buffer_->QueryInterface(IID_SoundNotify, &p);
        if (result_ != SND_OK) return;
        notify_ = static_cast<SoundNotify*>(p);
        const auto positions = events_.positions(testing::block);
        result_ = notify_->SetNotificationPositions(static_cast<uint32_t>(positions.size()), positions.data());
    }
    ~CaptureBuffer() { release(); }
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    int32_t result() const { return result_; }
    SoundCaptureBuffer* buffer() const { return buffer_; }
    const Events& events() const { return events_; }

    // Reads blocks in order as their notifications fire, the way the capture
    // engine does, for `duration`; appends their samples to *out. Returns the
    // blocks read.
    std::size_t read_blocks(std::chrono::milliseconds duration, std::vector<int16_t>* out) {
        const uint32_t blocks = static_cast<uint32_t>(events_.size());
        const auto end = std::chrono::steady_clock::now() + duration;
        std::size_t read = 0;
        while (std::chrono::steady_clock::now() < end) {
            // The notification at the start of the next block marks this one full.
            if (platform::wait_event(events_[(next_ + 1) % blocks], 50) != platform::WaitResult::signalled) continue;
            void* p1 = nullptr;
            uint32_t n1 = 0;
            if (buffer_->Lock(next_ * testing::block, testing::block, &p1, &n1, nullptr, nullptr, 0) != SND_OK)
                return read;
            const auto* s = static_cast<const int16_t*>(p1);
            out->insert(out->end(), s, s + n1 / 2);
            buffer_->Unlock(p1, n1, nullptr, 0);
            next_ = (next_ + 1) % blocks;
            ++read;
        }
        return read;
    }
    // The whole ring as it is now, from offset 0.
    std::vector<int16_t> snapshot() {
        void* p1 = nullptr;
        uint32_t n1 = 0;
        std::vector<int16_t> ring;
        if (buffer_->Lock(0, 0, &p1, &n1, nullptr, nullptr, SNDCBLOCK_ENTIREBUFFER) != SND_OK) return ring;
        const auto* s = static_cast<const int16_t*>(p1);
        ring.assign(s, s + n1 / 2);
        buffer_->Unlock(p1, n1, nullptr, 0);
        return ring;
    }
    void release() {
        if (notify_ != nullptr) notify_->Release();
        if (buffer_ != nullptr) {
            buffer_->Stop();
            buffer_->Release();
        }
        if (capture_ != nullptr) capture_->Release();
        notify_ = nullptr;
        buffer_ = nullptr;
        capture_ = nullptr;
    }

private:
    Events events_;
    int32_t result_ = SND_OK;
    SoundCapture* capture_ = nullptr;
    SoundCaptureBuffer* buffer_ = nullptr;
    SoundNotify* notify_ = nullptr;
    uint32_t next_ = 0;  // the block to read next
};

}  // namespace zv::alsa_test
