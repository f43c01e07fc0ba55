// objects.cpp - reference counting, ids, the live count and the list of
// live buffers.
#include "objects.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace zv::sound::detail {
namespace {

// The mutex guards only the list; the two counters are atomic and used without it. Ids start at 1,
// which leaves 0 free for newest_buffer to mean none.
struct Registry {
    std::mutex mutex;
    std::vector<BufferObject*> buffers;  // in order of creation
    std::atomic<std::size_t> live{0};
    std::atomic<uint32_t> next_id{1};
};

// Never destroyed: objects and backend threads may outlive static destruction.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

RefCounted::RefCounted() : id_(registry().next_id.fetch_add(1)) { registry().live.fetch_add(1); }

RefCounted::~RefCounted() { registry().live.fetch_sub(1); }

int32_t RefCounted::add_ref_internal() {
    total_.fetch_add(1, std::memory_order_relaxed);
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The result is taken before unhold, which may delete the object. With one caller's reference and
// one hold, refs_ goes to 0 and total_ from 2 to 1, so the object lives on until the hold goes.
int32_t RefCounted::release_internal() {
    const int32_t left = refs_.fetch_sub(1, std::memory_order_relaxed) - 1;
    unhold();
    return left;
}

void RefCounted::unhold() {
    if (total_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Raises the total only from a nonzero value, so an object whose deletion has begun is not
// revived. The caller must keep the memory valid meanwhile; the list functions do so by holding
// the registry mutex, which a published buffer's destructor needs to delist itself.
bool RefCounted::try_hold() {
    int32_t n = total_.load(std::memory_order_relaxed);
    while (n > 0) {
        if (total_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
}

// The hold comes first and keeps the object alive while refs_ is raised.
bool RefCounted::try_add_ref() {
    if (!try_hold()) return false;
    refs_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

BufferObject::BufferObject(BufferRole role, uint32_t flags, RefCounted* device, const char* backend)
    : role_(role), flags_(flags), device_(device), backend_(backend) {
    device_->hold();
}

BufferObject::~BufferObject() {
    if (published_) {
        Registry& r = registry();
        std::lock_guard guard(r.mutex);
        r.buffers.erase(std::remove(r.buffers.begin(), r.buffers.end(), this), r.buffers.end());
    }
    // The stream calls core_ and belongs to the device's backend: close it
    // before either can go.
    stream_.reset();
    // Comes last, as it may destroy the device.
    device_->unhold();
}

void BufferObject::publish() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    try {
        r.buffers.push_back(this);
        published_ = true;
    } catch (const std::bad_alloc&) {
        // The buffer works all the same; only the test control will not see it.
    }
}

int32_t BufferObject::open_stream(Backend& backend, StreamDirection direction, const WaveFormat& format,
                                  uint32_t bytes) {
    const StreamParams params{direction, format, bytes};
    std::unique_ptr<Stream> stream;
    const int32_t hr = backend.open_stream(params, core_, &stream);
    // A positive code other than SND_OK would look like success to callers testing the sign, so it
    // becomes a generic error.
    if (hr != SND_OK) return hr < 0 ? hr : SNDERR_GENERIC;
    if (!stream) return SNDERR_GENERIC;
    // core_ must have its memory by now, since set_lead reduces the lead by its size.
    core_.set_lead(stream->lead_bytes());
    stream_ = std::move(stream);
    return SND_OK;
}

std::size_t live_object_count() { return registry().live.load(); }

BufferObject* hold_buffer(uint32_t id) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    for (auto* b : r.buffers)
        if (b->id() == id) return b->try_hold() ? b : nullptr;
    return nullptr;
}

std::vector<BufferObject*> hold_buffers() {
    Registry& r = registry();
    std::vector<BufferObject*> out;
    std::lock_guard guard(r.mutex);
    // Reserved before any hold is taken, so that push_back cannot throw and strand holds.
    out.reserve(r.buffers.size());
    for (auto* b : r.buffers)
        if (b->try_hold()) out.push_back(b);
    return out;
}

// Skips buffers kept alive only by the layer's own holds.
uint32_t newest_buffer(BufferRole role) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    for (auto it = r.buffers.rbegin(); it != r.buffers.rend(); ++it)
        if ((*it)->role() == role && (*it)->refs() > 0) return (*it)->id();
    return 0;
}

}  // namespace zv::sound::detail
