// backend.h - what a sound backend implements and what the layer gives it.
//
// The layer keeps every buffer's bytes, cursor and notifications. A backend
// only moves data: for each buffer it opens a stream, and the stream calls
// the buffer's host from the backend's own thread, one period at a time.
// Playback takes each period from the host (render) and sends it to the
// device; capture hands each period from the device to the host (deliver).
// The host advances the cursor and signals the notifications passed.
//
// What the layer has checked before it calls a backend, so that a backend
// does not check it again:
//   - the format is PCM, 1 or 2 channels, 8 or 16 bits, with a consistent
//     block alignment and byte rate (wave_format.h);
//   - the buffer size is within SNDBSIZE_MIN..SNDBSIZE_MAX and a whole number
//     of blocks;
//   - open_stream is called once per buffer, with the buffer's own host, and
//     the stream is destroyed before the host and before the backend;
//   - the primary buffer has no stream.
// A backend checks only what it alone can know: whether its device opens and
// takes the format. backends/manual_backend.cpp is the smallest backend and a
// template for a new one: a new backend is that one new file and one row of
// the backend table (below, backend_table.cpp), and nothing else changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound.h"

namespace zv::sound {

enum class StreamDirection { playback, capture };

// As the device log lines name a direction.
inline const char* direction_name(StreamDirection d) { return d == StreamDirection::playback ? "playback" : "capture"; }

// One per buffer, implemented by the layer. Thread-safe: callable from the
// backend's thread while the engine uses the buffer.
class StreamHost {
public:
    // Fills dst with the next `bytes` of output: taken at the play cursor while
    // the buffer plays (volume applied), silence while it is stopped or after a
    // one-shot play has reached the end. Returns the bytes taken from the buffer.
    virtual uint32_t render(uint8_t* dst, uint32_t bytes) = 0;
    // Stores `bytes` of input at the capture cursor while the buffer captures.
    // Returns the bytes taken: 0 while stopped, fewer when a one-shot capture
    // reached the end. A source that can rewind (a file, a tone) rewinds by
    // what was not taken, so that capture starts at its beginning.
    virtual uint32_t deliver(const uint8_t* src, uint32_t bytes) = 0;

protected:
    ~StreamHost() = default;
};

struct StreamParams {
    StreamDirection direction;
    WaveFormat format;      // checked by the layer: PCM, 8 or 16 bits, 1 or 2 channels
    uint32_t buffer_bytes;  // size of the looping buffer behind the host
};

// An open stream. Destroying it closes it: once the destructor has returned
// the host is never called again.
class Stream {
public:
    virtual ~Stream() = default;
    // How far ahead of the play cursor the device has already taken data;
    // the write cursor leads the play cursor by this much.
    virtual uint32_t lead_bytes() const = 0;
};

// A backend serves one device object (a Sound or a SoundCapture).
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    // Opens the stream of one buffer. Returns SND_OK with *out set, or a
    // negative result that CreateSoundBuffer / CreateCaptureBuffer returns.
    virtual int32_t open_stream(const StreamParams& params, StreamHost& host, std::unique_ptr<Stream>* out) = 0;
};

// ---- the backend table ----
// Every backend is one row of one table (backend_table.cpp; test builds add
// the manual backend's, see seams.h). Selection (backend_select.cpp), the
// device list and choice (device_choice.h, zv_list_devices / zv_set_device)
// and the README's backend table read the rows and nothing else. A new
// backend is one new file in backends/ and one row.

struct DeviceEntry {
    std::string id;    // "realtime", "alsa:<device>", "dsound", "dsound:{GUID}" ...
    std::string name;  // for people
    bool is_default = false;
};

struct BackendRow {
    const char* name;         // its ZV_SOUND_BACKEND value, its id and its ids' prefix ("alsa" -> "alsa:<device>")
    const char* alias;        // another ZV_SOUND_BACKEND value for it, or null
    const char* label;        // how sentences for people name it ("ALSA")
    const char* description;  // for people: the name of its one device, and the README's table
    bool available;           // built into this build
    bool offered;             // listed to hosts and taken by zv_set_device
    bool card;                // a sound card: what an unset ZV_SOUND_BACKEND opens
    // Opens the backend for a new device of `direction`; `device` is what
    // parse_id gave for the host's choice, empty for the backend's default.
    // On failure *why names the device or file and the system's reason
    // ("default: snd_pcm_open: No such file or directory"). Null for a
    // backend with objects of its own.
    int32_t (*create)(StreamDirection direction, const std::string& device, std::unique_ptr<Backend>* out,
                      std::string* why);
    // A backend with objects of its own (DirectSound) makes the devices
    // itself; null for the backends below the layer's facade.
    int32_t (*create_sound)(Sound** out);
    int32_t (*create_capture)(SoundCapture** out);
    // Appends the devices it offers for `direction`.
    void (*list)(const BackendRow& row, StreamDirection direction, std::vector<DeviceEntry>* out);
    // The id a start opens without a choice, for `direction`.
    std::string (*default_id)(const BackendRow& row, StreamDirection direction);
    // True when `id` names one of its devices; *device is what create takes.
    bool (*parse_id)(const BackendRow& row, const char* id, std::string* device);
    // Readies it for the Windows DLL's detach (sound_process_detach); null: nothing to do.
    void (*detach)(bool process_exiting);
};

// For a backend whose one device is the backend itself, with its
// description as the device's name ("realtime").
void list_self(const BackendRow& row, StreamDirection direction, std::vector<DeviceEntry>* out);
std::string self_id(const BackendRow& row, StreamDirection direction);
bool parse_self(const BackendRow& row, const char* id, std::string* device);

// The rows of this build: the product's, then the build's own (seams.h).
std::vector<const BackendRow*> backend_rows();
// The row whose name or alias is `name`, or null.
const BackendRow* find_backend_row(const char* name);
// The row of the sound card on this platform.
const BackendRow& card_row();

// A new device's backend: the one forced by a test build (seams.h), else
// the host's choice (device_choice.h), else ZV_SOUND_BACKEND (see sound.h).
// Either *out is the backend opened, or, for a backend with objects of its
// own, *own is its row and the caller makes the device through it. The
// result is what sound_create / sound_capture_create return on failure.
int32_t backend_create(StreamDirection direction, std::unique_ptr<Backend>* out, const BackendRow** own);

}  // namespace zv::sound
