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
// template for a new one.
#pragma once

#include <cstdint>
#include <memory>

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

// Picks and opens the backend for a new device, by the forced choice below,
// else the host's (device_choice.h), else ZV_SOUND_BACKEND (see sound.h). The
// result is what sound_create / sound_capture_create return on failure.
int32_t backend_create(StreamDirection direction, std::unique_ptr<Backend>* out);

// A backend forced for the devices created from now on, over every other
// choice; `environment` forces nothing. Tests set it through the test control
// (test_control.h), which hands these out as its own.
enum class BackendChoice { environment, manual, realtime };
void force_backend(BackendChoice choice);
BackendChoice forced_backend();

}  // namespace zv::sound
