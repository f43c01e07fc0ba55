// objects.cpp - reference counting and the common part of every buffer.
#include "objects.h"

namespace zv::sound::detail {

RefCounted::RefCounted() : id_(next_object_id()) { count_live(+1); }

RefCounted::~RefCounted() { count_live(-1); }

int32_t RefCounted::add_ref_internal() {
    total_.fetch_add(1, std::memory_order_relaxed);
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t RefCounted::release_internal() {
    const int32_t left = refs_.fetch_sub(1, std::memory_order_relaxed) - 1;
    unhold();
    return left;
}

void RefCounted::unhold() {
    if (total_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool RefCounted::try_hold() {
    int32_t n = total_.load(std::memory_order_relaxed);
    while (n > 0) {
        if (total_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool RefCounted::try_add_ref() {
    if (!try_hold()) return false;
    refs_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

BufferObject::BufferObject(control::BufferKind kind, uint32_t flags, RefCounted* device,
                           const char* backend)
    : kind_(kind), flags_(flags), device_(device), backend_(backend) {
    device_->hold();
}

BufferObject::~BufferObject() {
    if (published_) registry_remove(this);
    // The stream calls core_ and belongs to the device's backend: close it
    // before either can go.
    stream_.reset();
    device_->unhold();
}

void BufferObject::publish() {
    published_ = true;
    registry_add(this);
}

int32_t BufferObject::open_stream(Backend& backend, StreamDirection direction,
                                  const WaveFormat& format, uint32_t bytes) {
    const StreamParams params{direction, format, bytes};
    std::unique_ptr<Stream> stream;
    const int32_t hr = backend.open_stream(params, core_, &stream);
    if (hr != SND_OK) return hr < 0 ? hr : SNDERR_GENERIC;
    if (!stream) return SNDERR_GENERIC;
    core_.set_lead(stream->lead_bytes());
    stream_ = std::move(stream);
    return SND_OK;
}

control::BufferInfo BufferObject::info() const {
    const LoopBufferState s = core_.state();
    control::BufferInfo i;
    i.id = id();
    i.kind = kind_;
    i.flags = flags_;
    i.bytes = s.bytes;
    i.format = s.format;
    i.cursor = s.cursor;
    i.running = s.running;
    i.looping = s.looping;
    i.lost = s.lost;
    i.frequency = s.frequency;
    i.volume = s.volume;
    i.notifications = s.notifications;
    i.locks_open = s.locks_open;
    i.bytes_moved = s.bytes_moved;
    i.refs = refs();
    i.backend = backend_;
    return i;
}

}  // namespace zv::sound::detail
