// test_zvtalk_cli.cpp - the talk tool as a user runs it, on the real-time
// backend with files for microphone and speaker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "analysis.h"
#include "audio_io.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;  // stdout and stderr
};

// `env`: assignments put before the command, e.g. "ZV_SOUND_BACKEND=alsa ".
Outcome zvtalk(const std::string& args, const std::string& env = "") {
    Outcome r;
    const std::string cmd = env + std::string(ZVTALK_BIN) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    while (const size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string scratch(const std::string& name) {
    ::mkdir(ZVTALK_SCRATCH, 0755);
    return std::string(ZVTALK_SCRATCH) + "/" + name;
}

std::vector<int16_t> read_audio(const std::string& path) {
    zv::tool::AudioSource source(path);
    std::vector<int16_t> all(8000);
    std::vector<int16_t> out;
    while (const size_t n = source.read(all)) out.insert(out.end(), all.begin(), all.begin() + n);
    return out;
}

double number_after(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(\s*(-?[0-9.]+))"))) return std::nan("");
    return std::stod(m[1]);
}

TEST(ZvtalkCli, BadCommandLinesAreRefusedWithExitTwo) {
    for (const char* args : {"", "dance", "loopback --loss 120", "loopback --jitter x", "play", "record out.wav",
                             "play a.wav --seconds 3", "loopback --bogus", "record out.wav --seconds 1 --out x.wav"}) {
        const Outcome r = zvtalk(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("Try 'zvtalk --help'."), std::string::npos) << args;
    }
    const Outcome help = zvtalk("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("zvtalk loopback"), std::string::npos);
}

TEST(ZvtalkCli, LoopbackOnFilesMeasuresTheDelayAndTheMuLawSnr) {
    const std::string out = scratch("loop.wav");
    const std::string svg = scratch("loop.svg");
    const Outcome r = zvtalk("loopback --seconds 3 --in " ZVTALK_SAMPLE " --out " + out + " --plot " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("sequence 1, 2, 3 ... in order"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 pauses"), std::string::npos) << r.out;
    // Capture block, network, pre-roll and the device's lead: a few hundred ms.
    const double delay = number_after(r.out, "end-to-end delay:");
    EXPECT_GT(delay, 150) << r.out;
    EXPECT_LT(delay, 600) << r.out;
    EXPECT_GT(number_after(r.out, "mu-law path SNR:"), 30) << r.out;
    // What the speaker played is the sample, delayed.
    const std::vector<int16_t> played = read_audio(out);
    const std::vector<int16_t> sample = read_audio(ZVTALK_SAMPLE);
    const auto a = zv::talk::align(sample, played, 16000);
    ASSERT_TRUE(a.has_value());
    EXPECT_GT(a->correlation, 0.98);
    std::ifstream plot(svg);
    std::stringstream text;
    text << plot.rdbuf();
    EXPECT_EQ(text.str().rfind("<svg", 0), 0u);
    EXPECT_NE(text.str().find("</svg>"), std::string::npos);
}

TEST(ZvtalkCli, LossyLoopbackCountsWhatTheNetworkLost) {
    const Outcome r = zvtalk("loopback --seconds 3 --loss 20 --seed 5 --out " + scratch("lossy.wav"));
    ASSERT_EQ(r.status, 0) << r.out;
    const double sent = number_after(r.out, "network:");
    const double lost = number_after(r.out, "sent,");
    const double inserted = number_after(r.out, "play:");
    EXPECT_GT(lost, 0) << r.out;
    EXPECT_EQ(sent, lost + inserted) << r.out;
}

TEST(ZvtalkCli, PlayThenRecordGiveTheFileBack) {
    const std::string played = scratch("played.wav");
    const Outcome p = zvtalk(std::string("play ") + ZVTALK_SAMPLE + " --out " + played);
    ASSERT_EQ(p.status, 0) << p.out;
    const std::vector<int16_t> sample = read_audio(ZVTALK_SAMPLE);
    auto a = zv::talk::align(sample, read_audio(played), 16000);
    ASSERT_TRUE(a.has_value());
    EXPECT_GT(a->correlation, 0.98) << p.out;

    const std::string recorded = scratch("recorded.wav");
    const Outcome r = zvtalk("record " + recorded + " --seconds 2 --in " ZVTALK_SAMPLE);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<int16_t> got = read_audio(recorded);
    EXPECT_GE(got.size(), 15000u);
    a = zv::talk::align(got, sample, 1000);  // the recording starts with the sample's start
    ASSERT_TRUE(a.has_value());
    EXPECT_GT(a->correlation, 0.98) << r.out;
}

}  // namespace

// Without a sound card the tool says so and goes on, on the real-time
// backend, naming it and warning that the recording is silence; asked for
// the sound card by name, it fails. The card is made missing for certain: an
// ALSA configuration whose default device does not exist.
TEST(ZvtalkCli, WithoutASoundCardFallsBackSaysSoAndWarnsOfSilence) {
    const std::string conf = scratch("no-card.conf");
    std::ofstream(conf) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    const std::string env = "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + conf + " ";
    const std::string wav = scratch("silent.wav");
    struct Case {
        const char* backend;
        int status;
        bool falls_back;
    };
    for (const Case& c : {Case{"", 0, true}, Case{"auto", 0, true}, Case{"alsa", 1, false}}) {
        SCOPED_TRACE(c.backend);
        const Outcome o = zvtalk("record " + wav + " --seconds 1", env + "ZV_SOUND_BACKEND=" + c.backend + " ");
        EXPECT_EQ(o.status, c.status) << o.out;
        EXPECT_EQ(o.out.find("ALSA lib"), std::string::npos) << "libasound wrote to stderr:\n" << o.out;
        if (c.falls_back) {
            EXPECT_NE(o.out.find("zvtalk: no sound card (MAUD_startCapture gave -2): falling back to the real-time "
                                 "backend"),
                      std::string::npos)
                << o.out;
            EXPECT_NE(o.out.find("s on the real-time backend (no sound card)"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("zvtalk: warning: the recording is all silence"), std::string::npos) << o.out;
        } else {
            EXPECT_NE(o.out.find("MAUD_startCapture failed with -2"), std::string::npos) << o.out;
            EXPECT_EQ(o.out.find("falling back"), std::string::npos) << o.out;
        }
    }
}
