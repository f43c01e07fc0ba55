// test_control.cpp - the test control's state: journal, rules, call counts,
// and what the control reads of the live buffers.
#include "test_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "hooks.h"
#include "manual_backend.h"
#include "objects.h"
#include "seams.h"
#include "wave_format.h"

namespace zv::sound {
namespace {

using control::Op;

struct Rule {
    enum class Kind { fail, block, short_lock };
    Op op;  // unless any_op
    Kind kind;
    uint32_t skip;        // calls still to let through before the rule applies
    uint32_t remaining;   // calls it applies to, control::always for all
    int32_t result;       // fail
    uint32_t value;       // block: milliseconds; short_lock: first piece limit
    bool any_op = false;  // counts the calls of every op made on `thread`
    std::thread::id thread{};

    bool applies_to(Op call) const { return any_op ? std::this_thread::get_id() == thread : op == call; }
};

struct State {
    std::mutex mutex;  // rules, journal, generation
    std::condition_variable wake;
    uint64_t generation = 0;  // bumped by reset() to end blocks early
    std::vector<Rule> rules;
    std::atomic<bool> have_rules{false};
    std::atomic<bool> journal_on{false};
    std::vector<control::Call> calls;
    uint64_t seq = 0;
    std::atomic<uint64_t> counts[control::op_count]{};
    std::atomic<uint64_t> faults{0};
};

// Never destroyed: objects and backend threads may outlive static destruction.
// It lives in the library's own storage, so unloading the library takes it
// along instead of leaking it on every load.
State& state() {
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* s = new (storage) State;
    return *s;
}

bool is_ref_op(Op op) {
    switch (op) {
    case Op::sound_add_ref:
    case Op::sound_release:
    case Op::buffer_add_ref:
    case Op::buffer_release:
    case Op::capture_add_ref:
    case Op::capture_release:
    case Op::capture_buffer_add_ref:
    case Op::capture_buffer_release: return true;
    default: return false;
    }
}

control::BufferKind kind_of(const detail::BufferObject& b) {
    switch (b.role()) {
    case detail::BufferRole::primary: return control::BufferKind::primary;
    case detail::BufferRole::secondary: return control::BufferKind::secondary;
    case detail::BufferRole::capture: break;
    }
    return control::BufferKind::capture;
}

control::BufferInfo info_of(const detail::BufferObject& b) {
    const LoopBufferState s = b.core().state();
    control::BufferInfo i;
    i.id = b.id();
    i.kind = kind_of(b);
    i.flags = b.flags();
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
    i.refs = b.refs();
    i.backend = b.backend_name();
    return i;
}

void add_rule(Rule rule) {
    if (rule.remaining == 0) return;
    State& s = state();
    std::lock_guard guard(s.mutex);
    s.rules.push_back(rule);
    s.have_rules.store(true);
}

// Moved only by control::advance, on the test's thread.
const BackendRow manual_row{
    "manual",    "virtual", "manual",   "virtual device moved by hand (tests)",
    true,        true,      false,      &manual_backend_create,
    nullptr,     nullptr,   &list_self, &self_id,
    &parse_self, nullptr,
};

std::atomic<control::BackendChoice> forced{control::BackendChoice::environment};

}  // namespace

namespace detail {

CallScope::CallScope(Op op, uint32_t object) : op_(op), object_(object) {
    State& s = state();
    s.counts[static_cast<std::size_t>(op)].fetch_add(1);
    if (!s.have_rules.load() || is_ref_op(op)) return;

    uint32_t block_ms = 0;
    std::unique_lock guard(s.mutex);
    for (auto it = s.rules.begin(); it != s.rules.end();) {
        if (!it->applies_to(op)) {
            ++it;
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            ++it;
            continue;
        }
        switch (it->kind) {
        case Rule::Kind::fail:
            if (!failing_) {
                failing_ = true;
                fail_result_ = it->result;
                s.faults.fetch_add(1);
            }
            break;
        case Rule::Kind::block: block_ms = std::max(block_ms, it->value); break;
        case Rule::Kind::short_lock: first_piece_limit_ = std::min(first_piece_limit_, it->value); break;
        }
        if (it->remaining != control::always && --it->remaining == 0)
            it = s.rules.erase(it);
        else
            ++it;
    }
    s.have_rules.store(!s.rules.empty());
    if (block_ms != 0) {
        const uint64_t generation = s.generation;
        s.wake.wait_for(guard, std::chrono::milliseconds(block_ms), [&] { return s.generation != generation; });
    }
}

int32_t CallScope::done(int32_t result, const char* format, ...) {
    State& s = state();
    if (!s.journal_on.load()) return result;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    try {
        control::Call call;
        call.op = op_;
        call.object = object_;
        call.args = text;
        call.result = result;
        std::lock_guard guard(s.mutex);
        call.seq = ++s.seq;
        s.calls.push_back(std::move(call));
    } catch (const std::bad_alloc&) {
        // A journal entry is lost; the call itself is not affected.
    }
    return result;
}

}  // namespace detail

std::vector<const BackendRow*> build_backend_rows() { return {&manual_row}; }

const BackendRow* forced_backend_row() {
    switch (forced.load()) {
    case control::BackendChoice::manual: return &manual_row;
    case control::BackendChoice::realtime: return find_backend_row("realtime");
    case control::BackendChoice::environment: break;
    }
    return nullptr;
}

namespace control {

void force_backend(BackendChoice choice) { forced.store(choice); }

BackendChoice forced_backend() { return forced.load(); }

const char* op_name(Op op) {
    switch (op) {
    case Op::sound_create: return "sound_create";
    case Op::sound_capture_create: return "sound_capture_create";
    case Op::sound_add_ref: return "Sound::AddRef";
    case Op::sound_release: return "Sound::Release";
    case Op::sound_set_cooperative_level: return "Sound::SetCooperativeLevel";
    case Op::sound_create_sound_buffer: return "Sound::CreateSoundBuffer";
    case Op::buffer_add_ref: return "SoundBuffer::AddRef";
    case Op::buffer_release: return "SoundBuffer::Release";
    case Op::buffer_query_interface: return "SoundBuffer::QueryInterface";
    case Op::buffer_set_format: return "SoundBuffer::SetFormat";
    case Op::buffer_lock: return "SoundBuffer::Lock";
    case Op::buffer_unlock: return "SoundBuffer::Unlock";
    case Op::buffer_restore: return "SoundBuffer::Restore";
    case Op::buffer_play: return "SoundBuffer::Play";
    case Op::buffer_stop: return "SoundBuffer::Stop";
    case Op::buffer_set_current_position: return "SoundBuffer::SetCurrentPosition";
    case Op::buffer_get_current_position: return "SoundBuffer::GetCurrentPosition";
    case Op::buffer_set_frequency: return "SoundBuffer::SetFrequency";
    case Op::buffer_get_frequency: return "SoundBuffer::GetFrequency";
    case Op::buffer_set_volume: return "SoundBuffer::SetVolume";
    case Op::buffer_get_volume: return "SoundBuffer::GetVolume";
    case Op::buffer_get_status: return "SoundBuffer::GetStatus";
    case Op::notify_set_notification_positions: return "SoundNotify::SetNotificationPositions";
    case Op::capture_add_ref: return "SoundCapture::AddRef";
    case Op::capture_release: return "SoundCapture::Release";
    case Op::capture_create_capture_buffer: return "SoundCapture::CreateCaptureBuffer";
    case Op::capture_buffer_add_ref: return "SoundCaptureBuffer::AddRef";
    case Op::capture_buffer_release: return "SoundCaptureBuffer::Release";
    case Op::capture_buffer_query_interface: return "SoundCaptureBuffer::QueryInterface";
    case Op::capture_buffer_lock: return "SoundCaptureBuffer::Lock";
    case Op::capture_buffer_unlock: return "SoundCaptureBuffer::Unlock";
    case Op::capture_buffer_start: return "SoundCaptureBuffer::Start";
    case Op::capture_buffer_stop: return "SoundCaptureBuffer::Stop";
    case Op::capture_buffer_get_current_position: return "SoundCaptureBuffer::GetCurrentPosition";
    case Op::capture_buffer_get_status: return "SoundCaptureBuffer::GetStatus";
    case Op::count_: break;
    }
    return "?";
}

void reset() {
    State& s = state();
    {
        std::lock_guard guard(s.mutex);
        s.rules.clear();
        s.have_rules.store(false);
        s.calls.clear();
        s.seq = 0;
        for (auto& c : s.counts) c.store(0);
        s.faults.store(0);
        s.journal_on.store(true);
        ++s.generation;
    }
    s.wake.notify_all();
    force_backend(BackendChoice::environment);
    for (auto* b : detail::hold_buffers()) {
        b->core().set_lost(false);
        b->unhold();
    }
}

std::vector<BufferInfo> buffers() {
    std::vector<BufferInfo> out;
    for (auto* b : detail::hold_buffers()) {
        out.push_back(info_of(*b));
        b->unhold();
    }
    return out;
}

bool buffer_info(uint32_t id, BufferInfo* out) {
    detail::BufferObject* b = detail::hold_buffer(id);
    if (b == nullptr) return false;
    if (out != nullptr) {
        *out = info_of(*b);
    }
    b->unhold();
    return true;
}

uint32_t current_play_buffer() { return detail::newest_buffer(detail::BufferRole::secondary); }

uint32_t current_capture_buffer() { return detail::newest_buffer(detail::BufferRole::capture); }

std::size_t live_objects() { return detail::live_object_count(); }

int64_t advance(uint32_t id, uint32_t bytes, std::vector<uint8_t>* played) {
    detail::BufferObject* b = detail::hold_buffer(id);
    if (b == nullptr) return -1;
    int64_t moved = 0;
    if (b->role() == detail::BufferRole::capture) {
        const std::vector<uint8_t> silence(bytes, silence_byte(b->core().state().format));
        moved = b->core().deliver(silence.data(), bytes);
    } else {
        std::vector<uint8_t> out(bytes);
        moved = b->core().render(out.data(), bytes);
        if (played != nullptr) played->insert(played->end(), out.begin(), out.end());
    }
    b->unhold();
    return moved;
}

int64_t advance_capture(uint32_t id, const void* data, uint32_t bytes) {
    if (data == nullptr) return advance(id, bytes);
    detail::BufferObject* b = detail::hold_buffer(id);
    if (b == nullptr) return -1;
    int64_t moved = -1;
    if (b->role() == detail::BufferRole::capture) moved = b->core().deliver(static_cast<const uint8_t*>(data), bytes);
    b->unhold();
    return moved;
}

bool read_buffer(uint32_t id, uint32_t offset, uint32_t bytes, void* dst) {
    detail::BufferObject* b = detail::hold_buffer(id);
    if (b == nullptr) return false;
    const bool ok = b->core().read_raw(offset, bytes, dst);
    b->unhold();
    return ok;
}

bool write_buffer(uint32_t id, uint32_t offset, uint32_t bytes, const void* src) {
    detail::BufferObject* b = detail::hold_buffer(id);
    if (b == nullptr) return false;
    const bool ok = b->core().write_raw(offset, bytes, src);
    b->unhold();
    return ok;
}

bool set_lost(uint32_t id, bool lost) {
    detail::BufferObject* b = detail::hold_buffer(id);
    if (b == nullptr) return false;
    const bool ok = b->role() == detail::BufferRole::secondary;
    if (ok) b->core().set_lost(lost);
    b->unhold();
    return ok;
}

void set_journal(bool on) { state().journal_on.store(on); }

std::vector<Call> journal() {
    State& s = state();
    std::lock_guard guard(s.mutex);
    return s.calls;
}

std::vector<Call> journal(Op op) {
    State& s = state();
    std::vector<Call> out;
    std::lock_guard guard(s.mutex);
    for (const auto& c : s.calls)
        if (c.op == op) out.push_back(c);
    return out;
}

std::size_t call_count(Op op) { return static_cast<std::size_t>(state().counts[static_cast<std::size_t>(op)].load()); }

bool wait_for_calls(Op op, std::size_t n, uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (call_count(op) < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void fail_call(Op op, uint32_t nth, int32_t result, uint32_t count) {
    if (nth == 0) return;
    add_rule({op, Rule::Kind::fail, nth - 1, count, result, 0});
}

void fail_any_call(uint32_t nth, int32_t result) {
    if (nth == 0) return;
    Rule rule{Op::sound_create, Rule::Kind::fail, nth - 1, 1, result, 0};
    rule.any_op = true;
    rule.thread = std::this_thread::get_id();
    add_rule(rule);
}

uint64_t faults_injected() { return state().faults.load(); }

void block_call(Op op, uint32_t nth, uint32_t ms) {
    if (nth == 0) return;
    add_rule({op, Rule::Kind::block, nth - 1, 1, 0, ms});
}

void short_lock(Op op, uint32_t nth, uint32_t first_len) {
    if (nth == 0) return;
    add_rule({op, Rule::Kind::short_lock, nth - 1, 1, 0, first_len});
}

}  // namespace control
}  // namespace zv::sound
