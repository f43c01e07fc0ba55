// objects.h - what the layer's objects share: reference counts, the count of
// live objects, the registry of buffers that the test control reads, and the
// call scope through which every operation is counted, shaped by the test
// rules and written to the journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "backend.h"
#include "loop_buffer.h"
#include "virtual_control.h"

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

// A play, primary or capture buffer as the test control sees it.
class BufferObject : public RefCounted {
public:
    control::BufferKind kind() const { return kind_; }
    LoopBuffer& core() { return core_; }
    const LoopBuffer& core() const { return core_; }
    control::BufferInfo info() const;
    // Makes the buffer visible to the test control, once it is complete.
    void publish();

protected:
    // Holds a reference to its device until it is destroyed.
    BufferObject(control::BufferKind kind, uint32_t flags, RefCounted* device, const char* backend);
    ~BufferObject() override;

    // Opens the backend stream that feeds or drains core_.
    int32_t open_stream(Backend& backend, StreamDirection direction, const WaveFormat& format,
                        uint32_t bytes);

    const control::BufferKind kind_;
    const uint32_t flags_;

private:
    RefCounted* const device_;
    const char* const backend_;
    bool published_ = false;
    LoopBuffer core_;
    std::unique_ptr<Stream> stream_;  // after core_: closed before core_ goes
};

// One per operation call: counts it, applies the test rules (a block happens
// in the constructor, holding no lock of the layer) and journals the result.
class CallScope {
public:
    CallScope(control::Op op, uint32_t object);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    bool failing() const { return failing_; }
    int32_t fail_result() const { return fail_result_; }
    uint32_t first_piece_limit() const { return first_piece_limit_; }
    void set_object(uint32_t object) { object_ = object; }

    // Journals the call (while the journal is on) and returns result.
    int32_t done(int32_t result, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    control::Op op_;
    uint32_t object_;
    bool failing_ = false;
    int32_t fail_result_ = 0;
    uint32_t first_piece_limit_ = 0xFFFFFFFFu;
};

// AddRef and Release of every object, counted and journaled as `op`.
int32_t journaled_add_ref(RefCounted& object, control::Op op);
int32_t journaled_release(RefCounted& object, control::Op op);

// sound_create and sound_capture_create: picks the backend for `direction`
// and makes the device object around it, counted and journaled as `op`.
template <class Impl, class Interface>
int32_t create_device(control::Op op, StreamDirection direction, Interface** out) {
    CallScope call(op, 0);
    if (out != nullptr) *out = nullptr;
    if (call.failing()) return call.done(call.fail_result(), "%s", "");
    if (out == nullptr) return call.done(SNDERR_INVALIDPARAM, "%s", "");
    std::unique_ptr<Backend> backend;
    const int32_t hr = backend_create(direction, &backend);
    if (hr != SND_OK) return call.done(hr, "%s", "");
    const char* name = backend->name();
    auto* device = new (std::nothrow) Impl(std::move(backend));
    if (device == nullptr) return call.done(SNDERR_OUTOFMEMORY, "backend=%s", name);
    call.set_object(device->id());
    *out = device;
    return call.done(SND_OK, "backend=%s", name);
}

// Kept by the test control: ids, the live count and the buffer registry.
uint32_t next_object_id();
void count_live(int delta);
void registry_add(BufferObject* buffer);
void registry_remove(BufferObject* buffer);

}  // namespace zv::sound::detail
