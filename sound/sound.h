// sound.h - the sound layer: a playback device with a primary buffer and
// looping secondary buffers, and a capture device with looping capture
// buffers, each with lock/unlock of a region and position notifications that
// signal platform events as the cursor passes their offsets.
//
// The operations mirror the classic Windows sound interfaces one for one, so
// that a Windows backend can map each call onto a single system call and the
// engine reads the same on both platforms.
//
// The sound layer (sound/) is a facade over backends. The facade (this header,
// facade.h, playback.cpp, capture.cpp, loop_buffer) keeps every buffer's
// bytes, cursor and notifications and checks every argument; the backends
// (backends/, through backend.h) only move data to and from a device. The
// test hooks (hooks.cpp, test_control.h) wrap the facade's objects in test
// builds only (seams.h) and are not part of it. The layer includes platform/ and veskLog.h (device trouble)
// only. It promises that nothing throws and that the engine above it never
// learns which backend runs.
//
// Every operation returns int32_t:
// 0 (SND_OK) for success, a negative SNDERR_ code for failure, except AddRef
// and Release, which return the reference count left. Nothing throws.
//
// Objects are reference counted: each create or QueryInterface hands out one
// reference, and the caller releases each reference it holds. A buffer keeps
// its device alive; the notify interface of a buffer shares the buffer's
// count. The notification interface of a play buffer needs
// SNDBCAPS_CTRLPOSITIONNOTIFY.
//
// Cursors and notifications. A buffer loops over its bytes. While a play
// buffer plays (a capture buffer captures), its backend moves the cursor and
// every notification whose offset o lies in (c0, c1] - taken cyclically, for a
// move of the cursor from c0 to c1 - has its event set. A buffer started at 0
// therefore does not signal offset 0 until it wraps. A stopped buffer's
// cursor does not move, and a stopped capture buffer takes no data.
// Notifications are signalled from the backend's thread: stop the buffer (or
// release it) before closing events it still holds. After Stop returns no
// notification of that buffer fires until it is started again.
//
// Locked bytes. Lock hands out a private copy of the region; Unlock puts the
// written bytes back (play buffers) under the buffer's lock, so the backend
// never reads bytes while the caller writes them. Lock copies the current
// content in, so a lock reads what the buffer holds.
//
// Descriptor sizes: dwSize is BUFFERDESC_SIZE (36) or CAPTUREBUFFERDESC_SIZE
// (28), the sizes the 32-bit Windows layout has; sizeof the struct here is
// accepted as well.
//
// Backend choice, read at each sound_create / sound_capture_create:
//   ZV_SOUND_BACKEND        a backend's name (backend_table.cpp): realtime |
//                           alsa | dsound (Windows), manual in test builds
//                           (virtual is its older name), or auto (unset or
//                           empty: the sound card). manual: cursors move
//                           only when a test moves them. realtime: cursors move with the clock
//                           at the format's byte rate (16000 bytes/s for 8000
//                           Hz mono 16-bit), output to a file or nowhere,
//                           input from a file, a tone or silence. alsa: the
//                           sound card (device creation fails with
//                           SNDERR_NODRIVER when no device opens, or the
//                           backend is not built; why is logged at level 4).
//                           auto: the sound card when its device opens, else
//                           realtime (why is logged at level 4, once per
//                           direction). Any other value makes device creation
//                           fail with SNDERR_NODRIVER.
//   ZV_ALSA_PLAY_DEVICE,    alsa: the ALSA devices to open instead of
//   ZV_ALSA_CAPTURE_DEVICE  "default".
//   ZV_SOUND_PLAY_FILE      realtime: WAV file that receives what each play
//                           buffer plays, silence while stopped included; it
//                           is rewritten when a play buffer is created. Unset:
//                           the output is discarded.
//   ZV_SOUND_CAPTURE_FILE   realtime: WAV file fed to capture buffers, played
//                           in a loop; it must have the capture buffer's
//                           format (8000 Hz mono 16-bit PCM for the engine).
//                           An unreadable file fails sound_capture_create with
//                           SNDERR_NODRIVER, another format fails
//                           CreateCaptureBuffer with SNDERR_BADFORMAT.
//   ZV_SOUND_CAPTURE_TONE   realtime, when no capture file is set: a sine tone
//                           of this many Hz (a whole number, 1 to 20000), at
//                           about -12 dBFS. Anything else: capture device
//                           creation fails with SNDERR_NODRIVER. Neither set:
//                           the capture buffer records silence.
//   ZV_SOUND_ECHO           realtime: MS:DB, what play buffers play comes
//                           back into capture buffers MS ms later (1 to
//                           2000), DB dB down (0 to 120) (echo_path.h).
//                           Anything else fails sound_capture_create with
//                           SNDERR_NODRIVER.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace zv::sound {

// ---- results ----
inline constexpr int32_t SND_OK = 0;
inline constexpr int32_t SNDERR_BUFFERLOST = static_cast<int32_t>(0x88780096u);
inline constexpr int32_t SNDERR_INVALIDPARAM = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t SNDERR_INVALIDCALL = static_cast<int32_t>(0x88780032u);
inline constexpr int32_t SNDERR_NODRIVER = static_cast<int32_t>(0x88780078u);
inline constexpr int32_t SNDERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t SNDERR_GENERIC = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t SNDERR_NOINTERFACE = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t SNDERR_BADFORMAT = static_cast<int32_t>(0x88780064u);
inline constexpr int32_t SNDERR_CONTROLUNAVAIL = static_cast<int32_t>(0x8878001Eu);
inline constexpr int32_t SNDERR_PRIOLEVELNEEDED = static_cast<int32_t>(0x88780046u);

// ---- identifiers ----
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

inline constexpr Guid GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Notification interface of play and capture buffers (one id for both).
inline constexpr Guid IID_SoundNotify{0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr Guid IID_SoundNotify8 = IID_SoundNotify;
inline constexpr Guid IID_SoundCaptureBuffer8{
    0x00990DF4, 0x0DBB, 0x4872, {0x83, 0x3E, 0x6D, 0x30, 0x3E, 0x80, 0xAE, 0xB6}};

// ---- constants ----
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

inline constexpr uint32_t SNDSCL_NORMAL = 1;
inline constexpr uint32_t SNDSCL_PRIORITY = 2;
inline constexpr uint32_t SNDSCL_EXCLUSIVE = 3;
inline constexpr uint32_t SNDSCL_WRITEPRIMARY = 4;

inline constexpr uint32_t SNDBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr uint32_t SNDBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr uint32_t SNDBCAPS_CTRLVOLUME = 0x80;
inline constexpr uint32_t SNDBCAPS_CTRLPOSITIONNOTIFY = 0x100;
inline constexpr uint32_t SNDBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr uint32_t SNDBCAPS_GETCURRENTPOSITION2 = 0x10000;

inline constexpr uint32_t SNDBPLAY_LOOPING = 0x1;
inline constexpr uint32_t SNDCBSTART_LOOPING = 0x1;

inline constexpr uint32_t SNDBLOCK_FROMWRITECURSOR = 0x1;
inline constexpr uint32_t SNDBLOCK_ENTIREBUFFER = 0x2;
inline constexpr uint32_t SNDCBLOCK_ENTIREBUFFER = 0x1;

inline constexpr uint32_t SNDBSTATUS_PLAYING = 0x1;
inline constexpr uint32_t SNDBSTATUS_BUFFERLOST = 0x2;
inline constexpr uint32_t SNDBSTATUS_LOOPING = 0x4;
inline constexpr uint32_t SNDCBSTATUS_CAPTURING = 0x1;
inline constexpr uint32_t SNDCBSTATUS_LOOPING = 0x2;

inline constexpr uint32_t SNDBPN_OFFSETSTOP = 0xFFFFFFFFu;  // signalled when the buffer stops

inline constexpr int32_t SNDBVOLUME_MIN = -10000;  // hundredths of a dB
inline constexpr int32_t SNDBVOLUME_MAX = 0;
inline constexpr uint32_t SNDBFREQUENCY_ORIGINAL = 0;  // back to the format's rate
inline constexpr uint32_t SNDBFREQUENCY_MIN = 100;
inline constexpr uint32_t SNDBFREQUENCY_MAX = 200000;

inline constexpr uint32_t SNDBSIZE_MIN = 4;
inline constexpr uint32_t SNDBSIZE_MAX = 0x0FFFFFFF;

inline constexpr uint32_t BUFFERDESC_SIZE = 36;
inline constexpr uint32_t CAPTUREBUFFERDESC_SIZE = 28;

// ---- structures ----
#pragma pack(push, 1)
// The wave format header, byte for byte as in a WAV file's format chunk
// followed by cbSize.
struct WaveFormat {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;  // ignored for PCM
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);
static_assert(offsetof(WaveFormat, nSamplesPerSec) == 4);
static_assert(offsetof(WaveFormat, nAvgBytesPerSec) == 8);
static_assert(offsetof(WaveFormat, nBlockAlign) == 12);
static_assert(offsetof(WaveFormat, wBitsPerSample) == 14);
static_assert(offsetof(WaveFormat, cbSize) == 16);

struct BufferDesc {
    uint32_t dwSize;                // BUFFERDESC_SIZE
    uint32_t dwFlags;               // SNDBCAPS_
    uint32_t dwBufferBytes;         // 0 for the primary buffer
    uint32_t dwReserved;            // 0
    const WaveFormat* lpwfxFormat;  // null for the primary buffer
    Guid guid3DAlgorithm;           // GUID_NULL
};
static_assert(offsetof(BufferDesc, dwBufferBytes) == 8);
static_assert(offsetof(BufferDesc, lpwfxFormat) == 16);

struct CaptureEffectDesc;  // capture effects are not supported: dwFXCount must be 0

struct CaptureBufferDesc {
    uint32_t dwSize;   // CAPTUREBUFFERDESC_SIZE
    uint32_t dwFlags;  // 0
    uint32_t dwBufferBytes;
    uint32_t dwReserved;  // 0
    const WaveFormat* lpwfxFormat;
    uint32_t dwFXCount;                    // 0
    const CaptureEffectDesc* lpDSCFXDesc;  // null
};
static_assert(offsetof(CaptureBufferDesc, lpwfxFormat) == 16);

struct PositionNotify {
    uint32_t dwOffset;  // byte offset in the buffer, or SNDBPN_OFFSETSTOP
    platform::Event* hEventNotify;
};
static_assert(offsetof(PositionNotify, dwOffset) == 0);

// ---- objects ----
// The interfaces are abstract; the layer implements them. QueryInterface
// stores into *out a pointer to the asked interface type (cast it back with
// static_cast), or null with SNDERR_NOINTERFACE.

class SoundNotify {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    // Replaces the buffer's notifications (count 0 clears them). Fails with
    // SNDERR_INVALIDCALL while the buffer runs, SNDERR_INVALIDPARAM for an
    // offset past the buffer, a null event, or positions null with count > 0.
    virtual int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) = 0;

protected:
    ~SoundNotify() = default;
};

class SoundBuffer {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t QueryInterface(const Guid& iid, void** out) = 0;
    // Primary buffer only, at priority level or above.
    virtual int32_t SetFormat(const WaveFormat* format) = 0;
    // Returns the region [offset, offset + bytes) cyclically: the first piece
    // up to the end of the buffer, the rest from its start as the second
    // piece. With p2 null the lock stops at the end of the buffer. On failure
    // the pieces are null and empty.
    virtual int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                         uint32_t flags) = 0;
    // Takes the pieces that Lock returned, with the byte counts written.
    virtual int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) = 0;
    virtual int32_t Restore() = 0;
    virtual int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
    virtual int32_t Stop() = 0;
    virtual int32_t SetCurrentPosition(uint32_t position) = 0;
    // Either pointer may be null. The write cursor leads the play cursor by the
    // backend's latency while the buffer plays.
    virtual int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) = 0;
    // Kept and reported; the stream runs at the format's rate.
    virtual int32_t SetFrequency(uint32_t frequency) = 0;
    virtual int32_t GetFrequency(uint32_t* frequency) = 0;
    virtual int32_t SetVolume(int32_t volume) = 0;  // SNDBVOLUME_MIN..SNDBVOLUME_MAX
    virtual int32_t GetVolume(int32_t* volume) = 0;
    virtual int32_t GetStatus(uint32_t* status) = 0;  // SNDBSTATUS_

protected:
    ~SoundBuffer() = default;
};

class Sound {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    // The window is a null void* on Linux; the level is SNDSCL_NORMAL..SNDSCL_WRITEPRIMARY.
    virtual int32_t SetCooperativeLevel(void* window, uint32_t level) = 0;
    // Creating the primary buffer again hands out another reference to it.
    virtual int32_t CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) = 0;

protected:
    ~Sound() = default;
};

class SoundCaptureBuffer {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    // IID_SoundCaptureBuffer8: another reference to this buffer.
    // IID_SoundNotify: its notification interface.
    virtual int32_t QueryInterface(const Guid& iid, void** out) = 0;
    virtual int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                         uint32_t flags) = 0;
    virtual int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) = 0;
    virtual int32_t Start(uint32_t flags) = 0;  // SNDCBSTART_LOOPING
    virtual int32_t Stop() = 0;
    // Either pointer may be null; both report the cursor up to which data has
    // been stored.
    virtual int32_t GetCurrentPosition(uint32_t* capture, uint32_t* read) = 0;
    virtual int32_t GetStatus(uint32_t* status) = 0;  // SNDCBSTATUS_

protected:
    ~SoundCaptureBuffer() = default;
};

class SoundCapture {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t CreateCaptureBuffer(const CaptureBufferDesc* desc, SoundCaptureBuffer** out) = 0;

protected:
    ~SoundCapture() = default;
};

// The default playback / capture device, without aggregation. On failure *out
// is null (when out is not), and start_error.h says why.
int32_t sound_create(Sound** out);
int32_t sound_capture_create(SoundCapture** out);

// For the Windows DLL's detach, before the tear-down: readies every backend
// for a loader lock held (and, when the process exits, for threads the
// system has already ended). Nothing on Linux.
void sound_process_detach(bool process_exiting);

}  // namespace zv::sound
