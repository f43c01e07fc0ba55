// alsa_backend.h - the sound card through libasound.
//
// Each buffer gets one PCM of its direction (`default`, or the device that
// ZV_ALSA_PLAY_DEVICE / ZV_ALSA_CAPTURE_DEVICE name) and one thread that moves
// 20 ms at a time between the looping buffer and the device: playback renders
// at the play cursor (silence while the buffer is stopped) and writes, capture
// reads and delivers at the capture cursor. The device keeps at most three
// such periods, so the cursor stays within about 60 ms of what is heard.
//
// Underruns and overruns are recovered, counted (device_counters.h) and
// logged at level 4. A device that stays open but moves nothing (a sound
// server that hangs, or cannot run on a busy machine) has stalled: the thread
// logs it, moves the cursor on the clock so that notifications keep their
// pace, and keeps waiting on the device; once it moves again its backlog is
// taken, as far as the clock has not already stood in for it. Only an error
// that says the device is gone (the server died, a headset was unplugged)
// closes the stream: the cursor runs on the clock and the device is opened
// again about once a second. The time on the clock is counted per direction.
// No call here waits for the device without a bound: opening runs on a
// thread that may be abandoned, a new device and its first stream wait at
// most about a second in all, and a stream closes at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"

namespace zv::sound {

// Opens the direction's device (`device`, or when empty the one the
// environment names) once, within a bounded time, to see that it is there;
// the handle is kept for the first stream. On failure returns
// SNDERR_NODRIVER and writes why into *why (when not null), e.g.
// "default: snd_pcm_open: Connection refused".
int32_t alsa_backend_create(StreamDirection direction, const std::string& device, std::unique_ptr<Backend>* out,
                            std::string* why);

// What a libasound PCM name is to the device list: offered as it is
// (default, a card's hw:/plughw:/sysdefault: forms), offered when its
// plugin's library is installed (the sound server's pulse, pipewire), or
// not offered (converters, mixers, other sound systems' plugins).
enum class AlsaName { default_device, card, server, other };
AlsaName alsa_name_kind(const std::string& name);

// The devices a user can pick, as libasound names them (the row's list).
void alsa_list_devices(const BackendRow& row, StreamDirection direction, std::vector<DeviceEntry>* out);
// "alsa:" and the device a start opens without a choice.
std::string alsa_default_id(const BackendRow& row, StreamDirection direction);
// "alsa:<device>" -> "<device>".
bool alsa_parse_id(const BackendRow& row, const char* id, std::string* device);

}  // namespace zv::sound
