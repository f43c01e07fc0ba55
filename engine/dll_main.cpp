// dll_main.cpp - attach and detach for the Windows DLL.
//
// The loader calls DllMain with its lock held. Detach therefore runs the
// ordinary tear-down, but first has the sound layer tell the DirectSound
// backend to hand the last release of each device to a thread of the system's: the release waits
// for DirectSound's own threads to end, which they cannot do before the loader
// lock is free. Our threads end through platform_win32.cpp's signalled exit,
// so the stops see them end even here, and nothing of ours runs once DllMain
// has returned. At process exit the system has already ended every other
// thread, DirectSound's too: the tear-down then leaves DirectSound alone.

// Ours first: windows.h defines macros (WAVE_FORMAT_PCM) over our names.
#include "module.h"
#include "platform.h"
#include "sound.h"

#include <windows.h>

#include <new>

#include "hi_voice.h"

// The static C++ runtime's own release of what it keeps for the life of the
// process (its emergency reserve for exceptions): nothing frees it when a
// DLL that carries the runtime is unloaded.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// A thread of ours that a bounded stop had to leave running (a host callback
// that does not return) would come back into unmapped code: the image stays
// for the rest of the process instead, and so does every DLL it imports (the
// log library, DirectSound, the C runtime), which the thread calls on its way
// out. The loader has already counted them down with us by now, so each one
// is pinned by name.
void keep_mapped() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&keep_mapped), &self))
        return;
    auto* const base = reinterpret_cast<const unsigned char*>(self);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        HMODULE imported = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, reinterpret_cast<const char*>(base + entry->Name), &imported);
    }
}

// The C++ runtime sets itself up for a thread at its first one-time
// initialisation there (the codec's choice of code path is one) and keeps
// that record until the thread ends. On one of our engine threads, which end
// while the DLL is unloaded, the record would outlive the DLL: one encode on
// the loading thread makes them here instead.
void warm_runtime() {
    alignas(4) unsigned char state[64] = {};
    alignas(4) unsigned char frame[64] = {};
    const int16_t samples[8] = {};
    if (HI_VOICE_EncReset(state, 2) == 0) HI_VOICE_EncodeFrame(state, samples, frame, 8);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        warm_runtime();
        zv::module_init();
        break;
    case DLL_PROCESS_DETACH:
        // Non-null: the process ends, and its other threads are gone.
        zv::sound::sound_process_detach(reserved != nullptr);
        if (reserved != nullptr) {
            zv::module_process_exiting();
            zv::module_other_threads_gone();
        }
        zv::module_deinit();
        // Thread records still alive after the tear-down: threads the stops
        // had to leave running.
        if (reserved == nullptr && zv::platform::live_thread_count() != 0) {
            keep_mapped();
        } else if (reserved == nullptr) {
            zv::platform::release_thread_slots();
            __gnu_cxx::__freeres();  // the C++ runtime's exception reserve, kept for the process otherwise
        }
        break;
    default:  // thread attach and detach change nothing
        break;
    }
    return TRUE;
}

// An MSVC-built host's constructor call expects `this` back in EAX; GCC's
// constructors return nothing. The module definition file exports this shim
// under the constructor's MSVC name.
extern "C" __attribute__((thiscall)) void* zv_czuvavud_construct(void* self) { return new (self) CZuvaVud; }
