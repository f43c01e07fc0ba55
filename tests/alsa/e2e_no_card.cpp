// e2e_no_card.cpp - with ZV_SOUND_BACKEND unset and no sound card to be had,
// a host's starts fail with -2 and the device's lines, instead of playing
// into nothing; an explicit `auto` still falls back.
#include <cstdlib>
#include <optional>
#include <string>

#include "e2e_support.h"
#include "log_capture.h"
#include "zuvaVud.h"

namespace zv::alsa_test {
namespace {

TEST_F(EndToEnd, WithoutASoundCardStartsFailWithMinusTwoUnlessAutoIsAsked) {
    const char* server = std::getenv("PULSE_SERVER");
    const std::optional<std::string> saved = server != nullptr ? std::optional<std::string>(server) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/zv-no-sound-server", 1);
    ::unsetenv("ZV_SOUND_BACKEND");
    {
        zv::test::LogCapture log;
        EXPECT_EQ(MAUD_startPlay(), -2);
        EXPECT_EQ(MAUD_GetPlayStatus(), 0);
        EXPECT_EQ(MAUD_startCapture(7), -2);
        unsigned int user = 0;
        EXPECT_EQ(MAUD_GetCpatureStatus(&user), 0);
        const std::string hr = std::to_string(static_cast<int32_t>(0x88780078u));  // no driver
        EXPECT_EQ(log.count("dsound_create DirectSoundCreate8 fail [ hr==" + hr + " ]\r\n"), 1u);
        EXPECT_EQ(log.count("MAUD_init dsound create fail. \r\n"), 1u);
        EXPECT_EQ(log.count("dscapture_create DirectSoundCaptureCreate8 fail [ hr==" + hr + " ]\r\n"), 1u);
    }
    ::setenv("ZV_SOUND_BACKEND", "auto", 1);
    EXPECT_EQ(MAUD_startPlay(), 0);
    EXPECT_EQ(MAUD_GetPlayStatus(), 1);
    MAUD_stopPlay();
    if (saved)
        ::setenv("PULSE_SERVER", saved->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace zv::alsa_test
