// loop_buffer.h - the bytes, cursor and notifications of one looping buffer.
//
// One mutex guards everything here. Lock hands out pieces of a private copy
// (the mirror) and Unlock writes them back, so the caller fills locked bytes
// without the mutex while the backend thread renders or delivers under it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backend.h"
#include "sound.h"

namespace zv::sound {

struct LoopBufferState {
    uint32_t bytes = 0;
    WaveFormat format{};
    uint32_t cursor = 0;
    bool running = false;
    bool looping = false;
    bool lost = false;
    uint32_t frequency = 0;
    int32_t volume = 0;
    uint32_t notifications = 0;
    uint32_t locks_open = 0;
    uint64_t bytes_moved = 0;
};

class LoopBuffer final : public StreamHost {
public:
    // Bytes 0 makes a buffer without memory (the primary): it keeps its
    // format and running state only.
    int32_t init(StreamDirection direction, uint32_t bytes, const WaveFormat& format);
    void set_lead(uint32_t lead_bytes);

    int32_t lock(uint32_t offset, uint32_t bytes, bool from_write_cursor, bool entire_buffer,
                 uint32_t first_piece_limit, void** p1, uint32_t* len1, void** p2, uint32_t* len2);
    int32_t unlock(void* p1, uint32_t len1, void* p2, uint32_t len2);

    int32_t start(bool looping);  // fails with SNDERR_BUFFERLOST while lost
    void stop();
    int32_t set_position(uint32_t position);
    void get_position(uint32_t* cursor, uint32_t* lead_cursor) const;
    int32_t set_notifications(uint32_t count, const PositionNotify* positions);

    void set_format(const WaveFormat& format);
    void set_frequency(uint32_t frequency);
    void set_volume(int32_t volume);  // checked by the caller

    void set_lost(bool lost);  // a lost buffer stops
    bool lost() const;
    void restore();

    LoopBufferState state() const;
    bool read_raw(uint32_t offset, uint32_t bytes, void* dst) const;
    bool write_raw(uint32_t offset, uint32_t bytes, const void* src);

    uint32_t render(uint8_t* dst, uint32_t bytes) override;
    uint32_t deliver(const uint8_t* src, uint32_t bytes) override;

private:
    struct OpenLock {
        uint8_t* p1 = nullptr;  // null: slot free
        uint32_t offset = 0;
        uint32_t len1 = 0;
        uint8_t* p2 = nullptr;
        uint32_t len2 = 0;
    };
    static constexpr std::size_t max_open_locks = 16;

    // All below with mutex_ held.
    void move_cursor(uint32_t bytes);  // advances, signals the offsets passed
    void signal_stop();
    void copy_out(uint8_t* dst, uint32_t bytes);  // from the cursor, volume applied

    mutable std::mutex mutex_;
    StreamDirection direction_ = StreamDirection::playback;
    uint32_t size_ = 0;
    WaveFormat format_{};
    std::unique_ptr<uint8_t[]> data_;
    std::unique_ptr<uint8_t[]> mirror_;
    uint32_t cursor_ = 0;
    uint32_t lead_ = 0;
    bool running_ = false;
    bool looping_ = false;
    bool lost_ = false;
    uint32_t frequency_ = 0;
    int32_t volume_ = 0;
    int32_t gain_q15_ = 32768;
    uint64_t bytes_moved_ = 0;
    std::vector<PositionNotify> notifications_;
    std::array<OpenLock, max_open_locks> open_locks_{};
};

}  // namespace zv::sound
