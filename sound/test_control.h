// test_control.h - test control of the sound layer.
//
// Linked into test builds only (seams.h), with the manual backend, which it
// adds to the backend table (listed, chosen and named by ZV_SOUND_BACKEND
// as any other). Process-global and thread-safe. It sees every buffer of
// every backend, but
// it is made for the `manual` backend, whose cursors move only when a
// test advances them:
//   - force a backend without touching the environment;
//   - list the buffers that exist, find "the current" play or capture buffer
//     (the newest live one), move its cursor by N bytes, read what was written
//     into a buffer and write what a capture buffer holds;
//   - mark a play buffer lost (Lock and Play return SNDERR_BUFFERLOST until
//     Restore);
//   - a journal of every layer call in order of completion, with its
//     arguments and result (on after reset(), off in a process that never
//     calls it);
//   - rules that make the Nth next call of an operation fail with a given
//     result, block for some milliseconds first, or (Lock) return a short
//     first piece;
//   - a count of live objects, to prove that every reference was released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "sound.h"

namespace zv::sound::control {

// Every layer operation. The notify interface shares its buffer's count, so
// its AddRef and Release are counted as the buffer's.
enum class Op : uint8_t {
    sound_create,
    sound_capture_create,
    sound_add_ref,
    sound_release,
    sound_set_cooperative_level,
    sound_create_sound_buffer,
    buffer_add_ref,
    buffer_release,
    buffer_query_interface,
    buffer_set_format,
    buffer_lock,
    buffer_unlock,
    buffer_restore,
    buffer_play,
    buffer_stop,
    buffer_set_current_position,
    buffer_get_current_position,
    buffer_set_frequency,
    buffer_get_frequency,
    buffer_set_volume,
    buffer_get_volume,
    buffer_get_status,
    notify_set_notification_positions,
    capture_add_ref,
    capture_release,
    capture_create_capture_buffer,
    capture_buffer_add_ref,
    capture_buffer_release,
    capture_buffer_query_interface,
    capture_buffer_lock,
    capture_buffer_unlock,
    capture_buffer_start,
    capture_buffer_stop,
    capture_buffer_get_current_position,
    capture_buffer_get_status,
    count_
};
inline constexpr std::size_t op_count = static_cast<std::size_t>(Op::count_);

// "SoundBuffer::Lock", "sound_create", ...
const char* op_name(Op op);

// ---- reset and backend choice ----
// A backend forced for the devices created from now on, over the host's
// choice and the environment; `environment` forces nothing.
enum class BackendChoice { environment, manual, realtime };
void force_backend(BackendChoice choice);
BackendChoice forced_backend();

// Empties the journal, drops every rule, zeroes the call counts, turns the
// journal on, clears the lost mark of live buffers, wakes blocked calls and
// goes back to BackendChoice::environment. Live objects stay as they are.
void reset();

// ---- objects ----
enum class BufferKind { primary, secondary, capture };

struct BufferInfo {
    uint32_t id = 0;  // unique for the life of the process, never 0
    BufferKind kind = BufferKind::secondary;
    uint32_t flags = 0;    // creation flags
    uint32_t bytes = 0;    // buffer size, 0 for the primary buffer
    WaveFormat format{};   // the primary's: as last set
    uint32_t cursor = 0;   // play or capture cursor
    bool running = false;  // playing or capturing
    bool looping = false;
    bool lost = false;
    uint32_t frequency = 0;
    int32_t volume = 0;
    uint32_t notifications = 0;  // positions set
    uint32_t locks_open = 0;     // locks not yet unlocked
    uint64_t bytes_moved = 0;    // total cursor movement since creation
    int32_t refs = 0;            // references held by callers (the layer's own holds not counted)
    const char* backend = "";
};

std::vector<BufferInfo> buffers();  // in order of creation
bool buffer_info(uint32_t id, BufferInfo* out);
// The newest live secondary / capture buffer, or 0.
uint32_t current_play_buffer();
uint32_t current_capture_buffer();
// Sound, SoundCapture and buffer objects not yet destroyed.
std::size_t live_objects();

// ---- cursors and content ----
// Moves the cursor of a playing buffer by `bytes` as its backend would,
// signalling each notification passed; a stopped buffer does not move. For a
// play buffer what was played is appended to *played (when given); a capture
// buffer stores `data` (silence when null) while it captures. Returns the bytes
// the cursor moved, or -1 for an unknown id.
int64_t advance(uint32_t id, uint32_t bytes, std::vector<uint8_t>* played = nullptr);
int64_t advance_capture(uint32_t id, const void* data, uint32_t bytes);
// Copies bytes of the buffer, cyclically from offset, to dst / from src.
// Locked bytes not yet unlocked are not seen. False for an unknown id or an
// offset or length past the buffer.
bool read_buffer(uint32_t id, uint32_t offset, uint32_t bytes, void* dst);
bool write_buffer(uint32_t id, uint32_t offset, uint32_t bytes, const void* src);
// Marks a secondary buffer lost: it stops, and Lock and Play fail with
// SNDERR_BUFFERLOST until Restore. False for another kind or an unknown id.
bool set_lost(uint32_t id, bool lost);

// ---- journal ----
struct Call {
    uint64_t seq = 0;  // order of completion
    Op op = Op::sound_create;
    uint32_t object = 0;  // id of the object called (for creations: of the object made, 0 if none)
    std::string args;     // e.g. "offset=0 bytes=640 flags=0x0 -> len1=640 len2=0"
    int32_t result = 0;
};

void set_journal(bool on);
std::vector<Call> journal();
std::vector<Call> journal(Op op);  // only the calls of op
// Calls of op begun since reset(), journal on or off.
std::size_t call_count(Op op);
// Waits until call_count(op) >= n; false after timeout_ms.
bool wait_for_calls(Op op, std::size_t n, uint32_t timeout_ms);

// ---- rules ----
// Counted from now: nth 1 is the next call of op. AddRef and Release ignore rules.
inline constexpr uint32_t always = 0xFFFFFFFFu;
// Calls nth .. nth+count-1 return `result` without doing anything.
void fail_call(Op op, uint32_t nth, int32_t result, uint32_t count = 1);
// The nth next call of any op made on the calling thread returns `result`
// without doing anything: a sweep over n fails each step of a sequence in turn.
void fail_any_call(uint32_t nth, int32_t result);
// Calls failed by rules since reset().
uint64_t faults_injected();
// The nth call sleeps `ms` before doing its work (holding no lock of the
// layer); reset() wakes it early.
void block_call(Op op, uint32_t nth, uint32_t ms);
// The nth Lock (Op::buffer_lock or Op::capture_buffer_lock) returns a first
// piece of at most `first_len` bytes; the second piece is as it would be.
void short_lock(Op op, uint32_t nth, uint32_t first_len);

}  // namespace zv::sound::control
