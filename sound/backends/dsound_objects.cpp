// dsound_objects.cpp - the sound layer's objects as thin wrappers around
// DirectSound 8 interfaces, one call per method.
//
// A wrapper holds exactly as many references to its interface as it has
// itself; it goes when its own count reaches zero. The counts it reports are
// DirectSound's.
// Ours first: windows.h defines macros (WAVE_FORMAT_PCM) over our names.
#include "backend.h"
#include "device_choice.h"
#include "dsound_backend.h"
#include "platform_win32.h"

#include <windows.h>  // first: the headers below build on it

#include <dsound.h>
#include <mmreg.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <optional>
#include <string>

namespace zv::sound {
namespace {

// The layer's structures are the Windows ones, byte for byte, on 32-bit x86.
static_assert(sizeof(WaveFormat) == sizeof(WAVEFORMATEX));
static_assert(offsetof(WaveFormat, cbSize) == offsetof(WAVEFORMATEX, cbSize));
static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(sizeof(PositionNotify) == sizeof(DSBPOSITIONNOTIFY));
static_assert(offsetof(PositionNotify, hEventNotify) == offsetof(DSBPOSITIONNOTIFY, hEventNotify));
static_assert(sizeof(platform::Event*) == sizeof(HANDLE));
#if !defined(_WIN64)
static_assert(sizeof(BufferDesc) == sizeof(DSBUFFERDESC) && sizeof(DSBUFFERDESC) == BUFFERDESC_SIZE);
static_assert(sizeof(CaptureBufferDesc) == sizeof(DSCBUFFERDESC) && sizeof(DSCBUFFERDESC) == CAPTUREBUFFERDESC_SIZE);
#endif

std::atomic<bool> g_defer{false};
std::atomic<bool> g_abandon{false};
std::atomic<unsigned> g_deferred{0};

const GUID& win_guid(const Guid& g) { return *reinterpret_cast<const GUID*>(&g); }

const WAVEFORMATEX* win_format(const WaveFormat* f) { return reinterpret_cast<const WAVEFORMATEX*>(f); }

// The pieces of a lock, between the layer's uint32_t and Win32's DWORD.
struct LockPieces {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD len1 = 0;
    DWORD len2 = 0;

    void hand_out(void** out_p1, uint32_t* out_len1, void** out_p2, uint32_t* out_len2) const {
        if (out_p1 != nullptr) *out_p1 = p1;
        if (out_len1 != nullptr) *out_len1 = len1;
        if (out_p2 != nullptr) *out_p2 = p2;
        if (out_len2 != nullptr) *out_len2 = len2;
    }
};

void put(uint32_t* out, DWORD value) {
    if (out != nullptr) *out = static_cast<uint32_t>(value);
}

// Device releases handed to system threads at an unload may still run when
// the DLL is loaded again: DirectSound (Wine's) then hands a new device's
// caller the very device being released, which that release goes on to
// destroy. So their thread handles outlive the DLL, in a small section of
// the process named after it, and the next load waits for them before it
// opens a device. The section holds its own handle, which the load that
// takes it over closes.
struct PendingReleases {
    uint32_t section;  // the section's own handle
    uint32_t count;
    uint32_t threads[14];
};

void pending_name(wchar_t (&name)[64]) {
    std::swprintf(name, 64, L"Local\\zuvaVud.releases.%lu", static_cast<unsigned long>(GetCurrentProcessId()));
}

// Keeps `thread` for the next load; false when there is no room for it.
bool hand_over(HANDLE thread) {
    wchar_t name[64];
    pending_name(name);
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(PendingReleases), name);
    if (section == nullptr) return false;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* pending = static_cast<PendingReleases*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    bool kept = false;
    if (pending != nullptr) {
        if (!existed) pending->section = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(section));
        if (pending->count < std::size(pending->threads)) {
            pending->threads[pending->count++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread));
            kept = true;
        }
        UnmapViewOfFile(pending);
    }
    if (existed || pending == nullptr) CloseHandle(section);  // the section keeps the handle it holds
    return kept;
}

// Waits (bounded) for the releases an earlier load handed over, and closes
// their handles and the section's. Once per load is enough: this load's own
// releases are handed over only when it is unloaded.
void wait_for_handed_over() {
    static constinit SRWLOCK lock = SRWLOCK_INIT;
    static constinit bool done = false;
    AcquireSRWLockExclusive(&lock);
    if (!done) {
        done = true;
        wchar_t name[64];
        pending_name(name);
        if (HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name)) {
            if (auto* pending = static_cast<PendingReleases*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0))) {
                for (uint32_t i = 0; i < pending->count && i < std::size(pending->threads); ++i) {
                    const auto thread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pending->threads[i]));
                    WaitForSingleObject(thread, 2000);
                    CloseHandle(thread);
                }
                pending->count = 0;
                const auto own = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pending->section));
                UnmapViewOfFile(pending);
                CloseHandle(own);
            }
            CloseHandle(section);
        }
    }
    ReleaseSRWLockExclusive(&lock);
}

// Runs the interface's own Release on a thread of the system's: no code of
// ours is on that thread, ever. Release has the shape of a thread routine
// (one pointer argument, stdcall, a 32-bit result).
void release_on_system_thread(IUnknown* object) {
    void** const vtable = *reinterpret_cast<void***>(object);
    auto* const release = reinterpret_cast<LPTHREAD_START_ROUTINE>(vtable[2]);
    HANDLE thread = CreateThread(nullptr, 0, release, object, 0, nullptr);
    if (thread != nullptr) {
        if (!hand_over(thread)) CloseHandle(thread);
        g_deferred.fetch_add(1);
    }
    // No thread (the process ends): the object goes with the process.
}

// What a wrapper does with its interface's last reference.
enum class LastRef {
    release,  // always released here
    device,   // handed to a system thread while releases are deferred
    buffer,   // stopped and left to its device while releases are deferred
};

template <class Com>
class Wrapped {
public:
    explicit Wrapped(Com* com) : com_(com) {}
    Wrapped(const Wrapped&) = delete;
    Wrapped& operator=(const Wrapped&) = delete;

protected:
    virtual ~Wrapped() = default;

    int32_t add_ref() {
        refs_.fetch_add(1, std::memory_order_relaxed);
        return static_cast<int32_t>(com_->AddRef());
    }

    int32_t release(LastRef kind) {
        const bool last = refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
        int32_t left = 0;
        if (g_abandon.load()) {
            // DirectSound's threads may have died holding its locks.
        } else if (!last) {
            return static_cast<int32_t>(com_->Release());
        } else if (!g_defer.load() || kind == LastRef::release) {
            left = static_cast<int32_t>(com_->Release());
        } else if (kind == LastRef::device) {
            release_on_system_thread(com_);
        } else {
            stop_before_leaving();
        }
        if (last) delete this;
        return left;
    }

    virtual void stop_before_leaving() {}

    Com* const com_;

private:
    std::atomic<int32_t> refs_{1};
};

class DsNotify final : public SoundNotify, Wrapped<IDirectSoundNotify> {
public:
    using Wrapped::Wrapped;
    int32_t AddRef() override { return add_ref(); }
    // Not the buffer's last reference while the buffer is held: the buffer
    // wrapper decides about that one.
    int32_t Release() override { return release(LastRef::release); }
    int32_t SetNotificationPositions(uint32_t count, const PositionNotify* positions) override {
        return com_->SetNotificationPositions(static_cast<DWORD>(count),
                                              reinterpret_cast<const DSBPOSITIONNOTIFY*>(positions));
    }
};

// What a call that made `com` returns: its failure, or else its result with
// `com` wrapped in a new Wrapper and handed out as an Interface. Without
// memory for the wrapper `com` is released.
template <class Wrapper, class Interface, class Com, class Out>
int32_t wrap(HRESULT hr, Com* com, Out** out) {
    if (FAILED(hr)) return hr;
    auto* wrapper = new (std::nothrow) Wrapper(com);
    if (wrapper == nullptr) {
        com->Release();
        return SNDERR_OUTOFMEMORY;
    }
    *out = static_cast<Interface*>(wrapper);
    return hr;
}

// Asks `com` for the notification interface and wraps it.
template <class Com>
int32_t query_notify(Com* com, const Guid& iid, void** out) {
    IDirectSoundNotify* notify = nullptr;
    const HRESULT hr = com->QueryInterface(win_guid(iid), reinterpret_cast<void**>(&notify));
    return wrap<DsNotify, SoundNotify>(hr, notify, out);
}

// What a play buffer and a capture buffer do alike: the same calls on
// IDirectSoundBuffer and IDirectSoundCaptureBuffer.
template <class Interface, class Com>
class WrappedBuffer : public Interface, protected Wrapped<Com> {
public:
    using Wrapped<Com>::Wrapped;
    int32_t AddRef() override { return this->add_ref(); }
    int32_t Release() override { return this->release(LastRef::buffer); }
    int32_t Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* len1, void** p2, uint32_t* len2,
                 uint32_t flags) override {
        LockPieces pieces;
        const HRESULT hr =
            this->com_->Lock(offset, bytes, &pieces.p1, &pieces.len1, p2 != nullptr ? &pieces.p2 : nullptr,
                             p2 != nullptr ? &pieces.len2 : nullptr, flags);
        pieces.hand_out(p1, len1, p2, len2);
        return hr;
    }
    int32_t Unlock(void* p1, uint32_t len1, void* p2, uint32_t len2) override {
        return this->com_->Unlock(p1, len1, p2, len2);
    }
    int32_t Stop() override { return g_abandon.load() ? SND_OK : this->com_->Stop(); }
    int32_t GetStatus(uint32_t* status) override {
        DWORD s = 0;
        const HRESULT hr = this->com_->GetStatus(status != nullptr ? &s : nullptr);
        put(status, s);
        return hr;
    }

private:
    // A stopped buffer signals nothing more, so the events it names may close.
    void stop_before_leaving() override { this->com_->Stop(); }
};

class DsBuffer final : public WrappedBuffer<SoundBuffer, IDirectSoundBuffer> {
public:
    using WrappedBuffer::WrappedBuffer;
    int32_t QueryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return SNDERR_INVALIDPARAM;
        *out = nullptr;
        if (iid == IID_SoundNotify8) return query_notify(com_, iid, out);
        return SNDERR_NOINTERFACE;  // no other interface has a wrapper
    }
    int32_t SetFormat(const WaveFormat* format) override { return com_->SetFormat(win_format(format)); }
    int32_t Restore() override { return com_->Restore(); }
    int32_t Play(uint32_t reserved, uint32_t priority, uint32_t flags) override {
        return com_->Play(reserved, priority, flags);
    }
    int32_t SetCurrentPosition(uint32_t position) override { return com_->SetCurrentPosition(position); }
    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
        DWORD p = 0;
        DWORD w = 0;
        const HRESULT hr = com_->GetCurrentPosition(play != nullptr ? &p : nullptr, write != nullptr ? &w : nullptr);
        put(play, p);
        put(write, w);
        return hr;
    }
    int32_t SetFrequency(uint32_t frequency) override { return com_->SetFrequency(frequency); }
    int32_t GetFrequency(uint32_t* frequency) override {
        DWORD f = 0;
        const HRESULT hr = com_->GetFrequency(frequency != nullptr ? &f : nullptr);
        put(frequency, f);
        return hr;
    }
    int32_t SetVolume(int32_t volume) override { return com_->SetVolume(volume); }
    int32_t GetVolume(int32_t* volume) override {
        LONG v = 0;
        const HRESULT hr = com_->GetVolume(volume != nullptr ? &v : nullptr);
        if (volume != nullptr) *volume = static_cast<int32_t>(v);
        return hr;
    }
};

class DsSound final : public Sound, Wrapped<IDirectSound8> {
public:
    using Wrapped::Wrapped;
    int32_t AddRef() override { return add_ref(); }
    int32_t Release() override { return release(LastRef::device); }
    int32_t SetCooperativeLevel(void* window, uint32_t level) override {
        return com_->SetCooperativeLevel(static_cast<HWND>(window), level);
    }
    int32_t CreateSoundBuffer(const BufferDesc* desc, SoundBuffer** out) override {
        if (out == nullptr) return SNDERR_INVALIDPARAM;
        *out = nullptr;
        IDirectSoundBuffer* buffer = nullptr;
        const HRESULT hr = com_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(desc), &buffer, nullptr);
        return wrap<DsBuffer, SoundBuffer>(hr, buffer, out);
    }
};

class DsCaptureBuffer final : public WrappedBuffer<SoundCaptureBuffer, IDirectSoundCaptureBuffer> {
public:
    using WrappedBuffer::WrappedBuffer;
    int32_t QueryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return SNDERR_INVALIDPARAM;
        *out = nullptr;
        if (iid == IID_SoundNotify) return query_notify(com_, iid, out);
        if (!(iid == IID_SoundCaptureBuffer8)) return SNDERR_NOINTERFACE;
        IDirectSoundCaptureBuffer8* buffer8 = nullptr;
        const HRESULT hr = com_->QueryInterface(win_guid(iid), reinterpret_cast<void**>(&buffer8));
        return wrap<DsCaptureBuffer, SoundCaptureBuffer>(hr, buffer8, out);
    }
    int32_t Start(uint32_t flags) override { return com_->Start(flags); }
    int32_t GetCurrentPosition(uint32_t* capture, uint32_t* read) override {
        DWORD c = 0;
        DWORD r = 0;
        const HRESULT hr = com_->GetCurrentPosition(capture != nullptr ? &c : nullptr, read != nullptr ? &r : nullptr);
        put(capture, c);
        put(read, r);
        return hr;
    }
};

class DsCapture final : public SoundCapture, Wrapped<IDirectSoundCapture> {
public:
    using Wrapped::Wrapped;
    int32_t AddRef() override { return add_ref(); }
    int32_t Release() override { return release(LastRef::device); }
    int32_t CreateCaptureBuffer(const CaptureBufferDesc* desc, SoundCaptureBuffer** out) override {
        if (out == nullptr) return SNDERR_INVALIDPARAM;
        *out = nullptr;
        IDirectSoundCaptureBuffer* buffer = nullptr;
        const HRESULT hr = com_->CreateCaptureBuffer(reinterpret_cast<const DSCBUFFERDESC*>(desc), &buffer, nullptr);
        return wrap<DsCaptureBuffer, SoundCaptureBuffer>(hr, buffer, out);
    }
};

// The device chosen for the direction into *guid, and whether there is one
// (none: the system's default). False for an id that names no GUID.
bool chosen_guid(StreamDirection direction, Guid* guid, bool* chosen) {
    const std::optional<std::string> id = chosen_dsound_device(direction);
    *chosen = id.has_value();
    return !*chosen || dsound_device_guid(*id, guid);
}

}  // namespace

int32_t dsound_sound_create(Sound** out) {
    if (out == nullptr) return SNDERR_INVALIDPARAM;
    *out = nullptr;
    wait_for_handed_over();
    Guid guid{};
    bool chosen = false;
    if (!chosen_guid(StreamDirection::playback, &guid, &chosen)) return SNDERR_NODRIVER;
    IDirectSound8* dsound = nullptr;
    const HRESULT hr = DirectSoundCreate8(chosen ? &win_guid(guid) : nullptr, &dsound, nullptr);
    return wrap<DsSound, Sound>(hr, dsound, out);
}

int32_t dsound_capture_create(SoundCapture** out) {
    if (out == nullptr) return SNDERR_INVALIDPARAM;
    *out = nullptr;
    wait_for_handed_over();
    Guid guid{};
    bool chosen = false;
    if (!chosen_guid(StreamDirection::capture, &guid, &chosen)) return SNDERR_NODRIVER;
    IDirectSoundCapture8* capture = nullptr;
    const HRESULT hr = DirectSoundCaptureCreate8(chosen ? &win_guid(guid) : nullptr, &capture, nullptr);
    return wrap<DsCapture, SoundCapture>(hr, capture, out);
}

void dsound_defer_final_releases(bool on) { g_defer.store(on); }

void dsound_abandon_devices() { g_abandon.store(true); }

unsigned dsound_deferred_release_count() { return g_deferred.load(); }

}  // namespace zv::sound
