// dll_main.cpp - attach and detach for the Windows DLL.
//
// The loader calls DllMain with its lock held. Detach therefore runs the
// ordinary tear-down, but first tells the DirectSound backend to hand the
// last release of each device to a thread of the system's: the release waits
// for DirectSound's own threads to end, which they cannot do before the loader
// lock is free. Our threads end through platform_win32.cpp's signalled exit,
// so the stops see them end even here, and nothing of ours runs once DllMain
// has returned. At process exit the system has already ended every other
// thread, DirectSound's too: the tear-down then leaves DirectSound alone.
// Ours first: windows.h defines macros (WAVE_FORMAT_PCM) over our names.
#include "dsound_backend.h"
#include "module.h"

#include <windows.h>

#include <new>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            zv::module_init();
            break;
        case DLL_PROCESS_DETACH:
            // Non-null: the process ends, and its other threads are gone.
            if (reserved != nullptr)
                zv::sound::dsound_abandon_devices();
            zv::sound::dsound_defer_final_releases(true);
            zv::module_deinit();
            break;
        default:  // thread attach and detach change nothing
            break;
    }
    return TRUE;
}

// An MSVC-built host's constructor call expects `this` back in EAX; GCC's
// constructors return nothing. The module definition file exports this shim
// under the constructor's MSVC name.
extern "C" __attribute__((thiscall)) void* zv_czuvavud_construct(void* self)
{
    return new (self) CZuvaVud;
}
