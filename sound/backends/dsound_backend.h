// dsound_backend.h - the sound layer's objects on DirectSound 8 (Windows).
//
// Each object of sound.h wraps one DirectSound interface and each method is
// one call of it, with the result passed back unchanged: Sound is
// IDirectSound8, SoundBuffer IDirectSoundBuffer, SoundNotify
// IDirectSoundNotify8, SoundCapture IDirectSoundCapture8 and
// SoundCaptureBuffer IDirectSoundCaptureBuffer(8). Events are the platform's
// Win32 events, so position notifications go to DirectSound as they are.
//
// DirectSound is the sound card's row on Windows (backend_table.cpp): the
// devices are made here, unless a test forces a virtual backend or
// ZV_SOUND_BACKEND names another one (realtime). "dsound" names it
// explicitly, the system's default device; "dsound:{GUID}" names one device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "device_choice.h"
#include "sound.h"

namespace zv::sound {

// Open the device chosen for the direction ("dsound:{GUID}"), else the
// system's default.
int32_t dsound_sound_create(Sound** out);
int32_t dsound_capture_create(SoundCapture** out);

// Appends "dsound" and then one "dsound:{GUID}" entry per device DirectSound
// enumerates for the direction, named by its description.
void add_dsound_devices(StreamDirection direction, std::vector<DeviceEntry>* out);

// The GUID of a "dsound:{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" id (hex digits
// of either case); false for any other text.
bool dsound_device_guid(const std::string& id, Guid* out);

// From now on the last release of a device object (and so of its buffers) is
// handed to a new system thread that starts in the object's own Release, and
// play and capture buffers are stopped and left to their device. For
// DllMain's detach: the releases wait for DirectSound's threads to end, which
// cannot happen while the loader lock is held, and no code of this module may
// be running once the DLL is unmapped.
void dsound_defer_final_releases(bool on);

// From now on Stop and Release call DirectSound no more: for DllMain's detach
// at process exit, when the system has already ended every other thread,
// DirectSound's among them, whatever they held.
void dsound_abandon_devices();

// Releases handed to system threads so far (for tests).
unsigned dsound_deferred_release_count();

}  // namespace zv::sound
