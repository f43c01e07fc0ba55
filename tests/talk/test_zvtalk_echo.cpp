// test_zvtalk_echo.cpp - the talk tool's loopback with the real-time
// backend's echo path, and the echo canceller turned on half-way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "zvtalk_run.h"

namespace {

using zv::talk_test::Outcome;
using zv::talk_test::zvtalk;

TEST(ZvtalkEcho, EchoAndProcessOptionsAreCheckedWithExitTwo) {
    for (const char* args :
         {"loopback --echo 100:6", "loopback --in x.wav --echo 100", "loopback --in x.wav --echo 0:6",
          "loopback --in x.wav --echo 2001:6", "loopback --in x.wav --echo 100:121", "loopback --in x.wav --echo a:b",
          "loopback --process", "loopback --process echo,bogus", "loopback --process ,", "play x.wav --process echo",
          "record x.wav --seconds 1 --echo 10:1"}) {
        const Outcome r = zvtalk(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    }
}

TEST(ZvtalkEcho, LoopbackShowsTheEchoLevelWithoutAndWithTheCanceller) {
    ::mkdir(ZVTALK_SCRATCH, 0755);
    const std::string svg = std::string(ZVTALK_SCRATCH) + "/echo.svg";
    const Outcome r = zvtalk("loopback --seconds 16 --in " ZVTALK_SAMPLE " --echo 100:6 --process echo --plot " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    std::printf("%s", r.out.c_str());
    // The echo path gives 6 dB of loss; the canceller takes a good deal more off.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m, std::regex(R"(echo: loop ([0-9]+) ms; (-?[0-9.]+) dB without processing, (-?[0-9.]+) dB with echo)")))
        << r.out;
    const double loop_ms = std::stod(m[1]);
    const double plain_db = std::stod(m[2]);
    const double cancelled_db = std::stod(m[3]);
    std::printf("loop %.0f ms, echo %.1f dB, with the canceller %.1f dB\n", loop_ms, plain_db, cancelled_db);
    EXPECT_GT(loop_ms, 100) << "the loop holds the echo delay and the network's";
    // The fit of the capture on itself one loop earlier reads about a
    // decibel low from the speech alone, and a loaded machine blurs it
    // further (the loop moves when the play queue does); the canceller's
    // effect stands out all the same.
    EXPECT_NEAR(plain_db, -6.0, 4.5) << r.out;
    EXPECT_LE(cancelled_db, plain_db - 6.0) << r.out;
    std::ifstream plot(svg);
    std::stringstream text;
    text << plot.rdbuf();
    EXPECT_NE(text.str().find("echo level"), std::string::npos);
    EXPECT_NE(text.str().find("</svg>"), std::string::npos);
}

}  // namespace
