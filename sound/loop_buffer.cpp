// loop_buffer.cpp - cursor movement, notifications and locked pieces of one
// looping buffer.
#include "loop_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "play_tap.h"
#include "wave_format.h"

namespace zv::sound {

// A buffer that gets no memory keeps size_ at 0, the mark the other methods test. Asking for 0
// bytes succeeds that way; a failed allocation drops both blocks and reports it.
int32_t LoopBuffer::init(StreamDirection direction, uint32_t bytes, const WaveFormat& format) {
    std::lock_guard guard(mutex_);
    direction_ = direction;
    format_ = format;
    frequency_ = format.nSamplesPerSec;
    if (bytes == 0) return SND_OK;
    data_.reset(new (std::nothrow) uint8_t[bytes]);
    mirror_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!data_ || !mirror_) {
        data_.reset();
        mirror_.reset();
        return SNDERR_OUTOFMEMORY;
    }
    std::memset(data_.get(), silence_byte(format), bytes);
    std::memset(mirror_.get(), silence_byte(format), bytes);
    // Set last, so a nonzero size_ means both blocks exist and are filled with silence.
    size_ = bytes;
    return SND_OK;
}

void LoopBuffer::set_lead(uint32_t lead_bytes) {
    std::lock_guard guard(mutex_);
    // Keeps lead_ below size_, and avoids a modulo by zero without memory: a lead of 5000 in a
    // 4000-byte buffer becomes 1000.
    lead_ = size_ == 0 ? 0 : lead_bytes % size_;
}

// Maps a cyclic range to one or two pieces of the mirror and records them in a free slot, which
// unlock later finds by the first pointer. The outputs are cleared before any later check, so a
// failed call leaves them null and 0.
int32_t LoopBuffer::lock(uint32_t offset, uint32_t bytes, bool from_write_cursor, bool entire_buffer,
                         uint32_t first_piece_limit, void** p1, uint32_t* len1, void** p2, uint32_t* len2) {
    if (p1 == nullptr || len1 == nullptr) return SNDERR_INVALIDPARAM;
    *p1 = nullptr;
    *len1 = 0;
    if (p2 != nullptr) *p2 = nullptr;
    if (len2 != nullptr) *len2 = 0;
    // The second piece is optional, but its pointer and length must be given together.
    if ((p2 == nullptr) != (len2 == nullptr)) return SNDERR_INVALIDPARAM;

    std::lock_guard guard(mutex_);
    if (size_ == 0) return SNDERR_INVALIDCALL;
    if (lost_) return SNDERR_BUFFERLOST;
    // While running, the range starts lead_ bytes past the cursor; when stopped, at the cursor
    // itself. Either way the caller's offset is ignored.
    if (from_write_cursor) offset = running_ ? (cursor_ + lead_) % size_ : cursor_;
    if (entire_buffer) bytes = size_;
    if (offset >= size_ || bytes == 0 || bytes > size_) return SNDERR_INVALIDPARAM;

    uint32_t first = std::min(bytes, size_ - offset);
    // With size_ 1000, offset 900 and 300 bytes, the pieces are 100 and 200. Without p2 only the
    // first 100 are handed out. The limit is applied after this subtraction, so shortening the
    // first piece does not lengthen the second.
    const uint32_t second = p2 == nullptr ? 0 : bytes - first;
    first = std::min(first, first_piece_limit);

    OpenLock* slot = nullptr;
    for (auto& l : open_locks_) {
        if (l.p1 == nullptr) {
            slot = &l;
            break;
        }
    }
    if (slot == nullptr) return SNDERR_INVALIDCALL;  // locks that were never unlocked

    // The mirror is refreshed from the live bytes, so whatever the caller leaves untouched in a
    // piece is written back unchanged by unlock.
    std::memcpy(mirror_.get() + offset, data_.get() + offset, first);
    std::memcpy(mirror_.get(), data_.get(), second);
    *slot = OpenLock{mirror_.get() + offset, offset, first, second != 0 ? mirror_.get() : nullptr, second};
    *p1 = slot->p1;
    *len1 = first;
    if (p2 != nullptr) {
        *p2 = slot->p2;
        *len2 = second;
    }
    return SND_OK;
}

// Commits the mirror bytes the caller reports as used and frees the slot. The lengths may be
// shorter than those locked, and only that many bytes are copied. A rejected call leaves the lock
// open.
int32_t LoopBuffer::unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) {
    if (p1 == nullptr) return SNDERR_INVALIDPARAM;
    std::lock_guard guard(mutex_);
    OpenLock* slot = nullptr;
    for (auto& l : open_locks_) {
        if (l.p1 != nullptr && l.p1 == p1) {
            slot = &l;
            break;
        }
    }
    if (slot == nullptr || len1 > slot->len1) return SNDERR_INVALIDPARAM;
    // p2 is compared only when len2 is nonzero, so a caller that wrote nothing there may pass
    // anything.
    if (len2 != 0 && (p2 != slot->p2 || len2 > slot->len2)) return SNDERR_INVALIDPARAM;
    // For capture the pieces are for reading: changes made to them are dropped and the slot is
    // just freed.
    if (direction_ == StreamDirection::playback) {
        std::memcpy(data_.get() + slot->offset, mirror_.get() + slot->offset, len1);
        std::memcpy(data_.get(), mirror_.get(), len2);
    }
    *slot = OpenLock{};
    return SND_OK;
}

// Leaves the cursor alone, so playing resumes where stop left it. Calling it while running only
// updates the looping mode.
int32_t LoopBuffer::start(bool looping) {
    std::lock_guard guard(mutex_);
    if (lost_) return SNDERR_BUFFERLOST;
    running_ = true;
    looping_ = looping;
    return SND_OK;
}

void LoopBuffer::stop() {
    std::lock_guard guard(mutex_);
    // A buffer already stopped signals nothing, so repeated calls set the stop events once.
    if (!running_) return;
    running_ = false;
    signal_stop();
}

int32_t LoopBuffer::set_position(uint32_t position) {
    std::lock_guard guard(mutex_);
    if (size_ == 0) return SNDERR_INVALIDCALL;
    if (position >= size_) return SNDERR_INVALIDPARAM;
    // Bypasses move_cursor: a jump signals no offsets and does not count as bytes moved. The check
    // above keeps cursor_ below size_, on which the chunk arithmetic of render and deliver relies.
    cursor_ = position;
    return SND_OK;
}

void LoopBuffer::get_position(uint32_t* cursor, uint32_t* lead_cursor) const {
    std::lock_guard guard(mutex_);
    if (cursor != nullptr) *cursor = cursor_;
    if (lead_cursor != nullptr) *lead_cursor = running_ && size_ != 0 ? (cursor_ + lead_) % size_ : cursor_;
}

int32_t LoopBuffer::set_notifications(uint32_t count, const PositionNotify* positions) {
    if (count != 0 && positions == nullptr) return SNDERR_INVALIDPARAM;
    std::lock_guard guard(mutex_);
    if (size_ == 0) return SNDERR_INVALIDCALL;
    if (running_) return SNDERR_INVALIDCALL;
    // Every entry is checked before the list is replaced, so an invalid one leaves the old
    // notifications in force. A count of 0 clears them.
    for (uint32_t i = 0; i < count; ++i) {
        const PositionNotify& p = positions[i];
        if (p.hEventNotify == nullptr) return SNDERR_INVALIDPARAM;
        if (p.dwOffset >= size_ && p.dwOffset != SNDBPN_OFFSETSTOP) return SNDERR_INVALIDPARAM;
    }
    try {
        notifications_.assign(positions, positions + count);
    } catch (const std::bad_alloc&) {
        return SNDERR_OUTOFMEMORY;
    }
    return SND_OK;
}

void LoopBuffer::set_format(const WaveFormat& format) {
    std::lock_guard guard(mutex_);
    format_ = format;
}

void LoopBuffer::set_frequency(uint32_t frequency) {
    std::lock_guard guard(mutex_);
    frequency_ = frequency == SNDBFREQUENCY_ORIGINAL ? format_.nSamplesPerSec : frequency;
}

void LoopBuffer::set_volume(int32_t volume) {
    // Hundredths of a decibel of attenuation; the minimum is silence.
    const double gain = volume <= SNDBVOLUME_MIN ? 0.0 : std::pow(10.0, volume / 2000.0);
    std::lock_guard guard(mutex_);
    volume_ = volume;
    gain_q15_ = static_cast<int32_t>(std::lround(gain * 32768.0));
}

void LoopBuffer::set_lost(bool lost) {
    std::lock_guard guard(mutex_);
    lost_ = lost;
    // With running_ off, render and deliver move no more bytes, and start refuses until restore.
    if (lost) running_ = false;
}

bool LoopBuffer::lost() const {
    std::lock_guard guard(mutex_);
    return lost_;
}

// Clears only the lost mark; the buffer stays stopped until start is called.
void LoopBuffer::restore() {
    std::lock_guard guard(mutex_);
    lost_ = false;
}

// Copies everything under one lock, so the fields belong to the same moment.
LoopBufferState LoopBuffer::state() const {
    std::lock_guard guard(mutex_);
    LoopBufferState s;
    s.bytes = size_;
    s.format = format_;
    s.cursor = cursor_;
    s.running = running_;
    s.looping = looping_;
    s.lost = lost_;
    s.frequency = frequency_;
    s.volume = volume_;
    s.notifications = static_cast<uint32_t>(notifications_.size());
    for (const auto& l : open_locks_) s.locks_open += l.p1 != nullptr ? 1u : 0u;
    s.bytes_moved = bytes_moved_;
    return s;
}

// Reads the live bytes, not the mirror, wrapping at the end. The cursor and open locks are
// unaffected. Without memory the offset test always fails.
bool LoopBuffer::read_raw(uint32_t offset, uint32_t bytes, void* dst) const {
    std::lock_guard guard(mutex_);
    if (dst == nullptr || offset >= size_ || bytes > size_) return false;
    const uint32_t first = std::min(bytes, size_ - offset);
    std::memcpy(dst, data_.get() + offset, first);
    std::memcpy(static_cast<uint8_t*>(dst) + first, data_.get(), bytes - first);
    return true;
}

bool LoopBuffer::write_raw(uint32_t offset, uint32_t bytes, const void* src) {
    std::lock_guard guard(mutex_);
    if (src == nullptr || offset >= size_ || bytes > size_) return false;
    const uint32_t first = std::min(bytes, size_ - offset);
    std::memcpy(data_.get() + offset, src, first);
    std::memcpy(data_.get(), static_cast<const uint8_t*>(src) + first, bytes - first);
    return true;
}

// Fills dst completely: bytes from the buffer first, then silence. Returns only the count taken
// from the buffer. At cursor 900 of 1000, a request for 300 takes 100 and then 200 when looping;
// otherwise it takes 100, stops and pads 200.
uint32_t LoopBuffer::render(uint8_t* dst, uint32_t bytes) {
    std::lock_guard guard(mutex_);
    uint32_t taken = 0;
    if (direction_ == StreamDirection::playback && size_ != 0) {
        while (taken < bytes && running_) {
            const uint32_t chunk = std::min(bytes - taken, size_ - cursor_);
            copy_out(dst + taken, chunk);
            taken += chunk;
            // Must be noted before move_cursor, which wraps the cursor to 0. A buffer that is not
            // looping therefore stops at 0, and the next start plays from the beginning.
            const bool at_end = cursor_ + chunk == size_;
            move_cursor(chunk);
            if (at_end && !looping_) {
                running_ = false;
                signal_stop();
            }
        }
    }
    std::memset(dst + taken, silence_byte(format_), bytes - taken);
    // The tap gets the whole block, padding included, so its stream keeps pace with the device
    // even while the buffer is stopped.
    if (direction_ == StreamDirection::playback && size_ != 0) play_tap_feed(dst, bytes, format_);
    return taken;
}

// The capture counterpart of render: writes at the cursor, splitting at the end of the buffer.
// Once a buffer that is not looping is full, the rest of src is left out of the returned count.
uint32_t LoopBuffer::deliver(const uint8_t* src, uint32_t bytes) {
    std::lock_guard guard(mutex_);
    uint32_t taken = 0;
    if (direction_ != StreamDirection::capture || size_ == 0) return 0;
    while (taken < bytes && running_) {
        const uint32_t chunk = std::min(bytes - taken, size_ - cursor_);
        std::memcpy(data_.get() + cursor_, src + taken, chunk);
        taken += chunk;
        const bool at_end = cursor_ + chunk == size_;
        move_cursor(chunk);
        if (at_end && !looping_) {
            running_ = false;
            signal_stop();
        }
    }
    return taken;
}

void LoopBuffer::move_cursor(uint32_t bytes) {
    const uint32_t from = cursor_;
    for (const auto& n : notifications_) {
        if (n.dwOffset == SNDBPN_OFFSETSTOP) continue;
        // Distance from the old cursor to the offset, cyclically: the offset is
        // passed when it lies in (from, from + bytes].
        const uint32_t distance = (n.dwOffset + size_ - from) % size_;
        if (bytes >= size_ || (distance != 0 && distance <= bytes)) platform::event_set(n.hEventNotify);
    }
    // The sum is taken in 64 bits so that it cannot overflow before the modulo.
    cursor_ = static_cast<uint32_t>((uint64_t{from} + bytes) % size_);
    bytes_moved_ += bytes;
}

void LoopBuffer::signal_stop() {
    for (const auto& n : notifications_)
        if (n.dwOffset == SNDBPN_OFFSETSTOP) platform::event_set(n.hEventNotify);
}

// The caller keeps bytes within the end of the buffer; nothing wraps here.
void LoopBuffer::copy_out(uint8_t* dst, uint32_t bytes) {
    const uint8_t* src = data_.get() + cursor_;
    if (gain_q15_ == 32768) {
        std::memcpy(dst, src, bytes);
        return;
    }
    if (format_.wBitsPerSample == 16) {
        uint32_t i = 0;
        // Samples go through memcpy because neither pointer need be aligned. At gain 16423 a
        // sample of 1000 becomes 501, the fraction being cut off.
        for (; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, src + i, 2);
            const auto scaled = static_cast<int16_t>((int32_t{s} * gain_q15_) / 32768);
            std::memcpy(dst + i, &scaled, 2);
        }
        if (i < bytes) dst[i] = src[i];  // half a sample at a wrap: copied as is
    } else {
        for (uint32_t i = 0; i < bytes; ++i) {
            // 8-bit samples are unsigned around 128, so they are centred before scaling: at gain
            // 16423, 228 becomes 100, then 50, and is stored as 178.
            const int32_t centred = int32_t{src[i]} - 128;
            dst[i] = static_cast<uint8_t>(centred * gain_q15_ / 32768 + 128);
        }
    }
}

}  // namespace zv::sound
