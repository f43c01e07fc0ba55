// fake_pcm.h - a capture device that a test moves by hand, loaded by
// libasound as the PCM type `zvfake` (an ALSA configuration names the
// module). No sound server, no sound card: the device has data only when the
// test hands it over, and it counts how often the reader asks.
//
// The module and the test share one copy of the device: the test opens the
// same file with dlopen and calls through the table zv_fake_pcm_control().
#pragma once

#include <cstdint>

namespace zv::test::fake_pcm {

struct Control {
    // Forgets everything handed over and counted. Call while no PCM is open.
    void (*reset)();
    // The device captures `frames` mono 16-bit samples; a reader polling it
    // wakes. Hand over no more than a device buffer at a time, or the reader
    // may miss some (as after an overrun).
    void (*hand_over)(const int16_t* samples, uint32_t frames);
    // Frames the reader has taken, of all handed over.
    uint64_t (*taken)();
    // Times the reader asked the device for its position: once per look at
    // the device, so a count that rises while nothing is handed over counts
    // the reader's quiet waits.
    uint64_t (*looks)();
    // 1 while a capture PCM runs on the device (the one started last), else 0.
    int (*running)();
};

// The name the module exports the table under.
inline constexpr char control_symbol[] = "zv_fake_pcm_control";
using ControlFunction = const Control* (*)();

}  // namespace zv::test::fake_pcm
