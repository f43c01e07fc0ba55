// objects.h - what the layer's objects share: reference counts, ids, the
// count of live objects and the list of live buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "backend.h"
#include "loop_buffer.h"

namespace zv::sound::detail {

// Two counts: the references handed out to callers (what AddRef and Release
// report) and, within the total, the holds the layer itself keeps (a buffer
// on its device, the test control on a buffer it looks at). The object goes
// when the total reaches zero.
class RefCounted {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    int32_t add_ref_internal();
    int32_t release_internal();  // returns the callers' references left
    void hold() { total_.fetch_add(1, std::memory_order_relaxed); }
    void unhold();
    // Takes a hold unless the object is already on its way out.
    bool try_hold();
    // Takes a caller's reference unless the object is on its way out.
    bool try_add_ref();
    int32_t refs() const { return refs_.load(std::memory_order_relaxed); }
    uint32_t id() const { return id_; }

protected:
    RefCounted();
    virtual ~RefCounted();

private:
    std::atomic<int32_t> refs_{1};
    std::atomic<int32_t> total_{1};
    const uint32_t id_;
};

enum class BufferRole : uint8_t { primary, secondary, capture };

// A play, primary or capture buffer.
class BufferObject : public RefCounted {
public:
    BufferRole role() const { return role_; }
    uint32_t flags() const { return flags_; }
    const char* backend_name() const { return backend_; }
    LoopBuffer& core() { return core_; }
    const LoopBuffer& core() const { return core_; }
    // Puts the buffer on the list of live buffers, once it is complete.
    void publish();

protected:
    // Holds a reference to its device until it is destroyed.
    BufferObject(BufferRole role, uint32_t flags, RefCounted* device, const char* backend);
    ~BufferObject() override;

    // Opens the backend stream that feeds or drains core_.
    int32_t open_stream(Backend& backend, StreamDirection direction, const WaveFormat& format, uint32_t bytes);

    const BufferRole role_;
    const uint32_t flags_;

private:
    RefCounted* const device_;
    const char* const backend_;
    bool published_ = false;
    LoopBuffer core_;
    std::unique_ptr<Stream> stream_;  // after core_: closed before core_ goes
};

// No limit on the first piece of a Lock.
inline constexpr uint32_t no_piece_limit = 0xFFFFFFFFu;

// Sound, SoundCapture and buffer objects not yet destroyed.
std::size_t live_object_count();

// The list of published buffers, oldest first. The buffers come with a
// hold taken: let go of each with unhold().
BufferObject* hold_buffer(uint32_t id);  // null when no live buffer has the id
std::vector<BufferObject*> hold_buffers();
// The id of the newest buffer of `role` that callers still hold, or 0.
uint32_t newest_buffer(BufferRole role);

}  // namespace zv::sound::detail
