// test_zvtalk_cli.cpp - the talk tool as a user runs it, on the real-time
// backend with files for microphone and speaker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sndfile.h>

#include "analysis.h"
#include "audio_io.h"
#include "zvtalk_run.h"

namespace {

using zv::talk_test::Outcome;
using zv::talk_test::zvtalk;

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
                             "play a.wav --seconds 3", "loopback --bogus", "record out.wav --seconds 1 --out x.wav",
                             "loopback --reorder 101", "loopback --duplicate -1", "play a.wav --seq",
                             "record out.wav --seconds 1 --conceal", "play a.wav --reorder 5"}) {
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
    // The status line's estimate, averaged, tells the same delay.
    EXPECT_NEAR(number_after(r.out, "latency \\(status line\\): mean"), delay, 100) << r.out;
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
    EXPECT_NE(text.str().find("zvtalk loopback, 3 s, delay 20 ms, jitter 0 ms, loss 0.0 %, seed 1"), std::string::npos);
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ZvtalkCli, PlotMarksEveryLostPacketAndKeepsGridLinesOffTheBandLabels) {
    const std::string svg = scratch("lost.svg");
    const Outcome r =
        zvtalk("loopback --seconds 3 --loss 20 --seed 5 --jitter 30 --out " + scratch("lost.wav") + " --plot " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream f(svg);
    std::stringstream text;
    text << f.rdbuf();
    const std::string plot = text.str();
    const double lost = number_after(r.out, "sent,");
    ASSERT_GT(lost, 0) << r.out;
    EXPECT_EQ(count_of(plot, "class=\"lost\""), static_cast<int>(lost));
    EXPECT_NE(plot.find("jitter 30 ms, loss 20.0 %, seed 5"), std::string::npos);
    // Every band label sits on its own patch, drawn after the last grid line.
    const std::size_t last_grid = plot.rfind("stroke=\"#ddd\"");
    ASSERT_NE(last_grid, std::string::npos);
    EXPECT_EQ(count_of(plot, "class=\"label-patch\""), 3);
    for (const char* label : {"write twice (1-3)", "write once (4-36)", "drop (37 and up)"}) {
        const std::size_t at = plot.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        EXPECT_GT(at, last_grid) << label;
        EXPECT_GT(plot.rfind("class=\"label-patch\"", at), last_grid) << label;
    }
}

TEST(ZvtalkCli, VersionIsTheLibrarysText) {
    const Outcome r = zvtalk("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("HI_VOICE_VERSION=", 0), 0u) << r.out;
}

TEST(ZvtalkCli, RecordChecksItsOutputBeforeOpeningDevices) {
    for (const char* target : {"/nonexistent-dir/mic.wav", "mic.xyz"}) {
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome r = zvtalk(std::string("record ") + target + " --seconds 30 --in " ZVTALK_SAMPLE);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find("zvtalk record:"), std::string::npos) << r.out;
        // Refused at once, not after the 30 s it was asked to record: what
        // it takes is a process start's, slow under a sanitizer on a busy machine.
        constexpr auto start_slack = std::chrono::seconds(20);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, start_slack) << r.out;
    }
}

TEST(ZvtalkCli, RecordWritesExactlyTheSecondsAskedInTheFormatOfItsName) {
    const std::string flac = scratch("exact.flac");
    const Outcome r = zvtalk("record " + flac + " --seconds 1.27 --in " ZVTALK_SAMPLE);
    ASSERT_EQ(r.status, 0) << r.out;
    SF_INFO info{};
    SNDFILE* f = sf_open(flac.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.frames, 10160);
}

TEST(ZvtalkCli, RecordToStandardOutputKeepsTheReportOffTheAudio) {
    const std::string wav = scratch("piped.wav");
    const Outcome r = zvtalk("record - --seconds 0.4 --in " ZVTALK_SAMPLE " 2>/dev/null | cat > " + wav);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string bytes = [&] {
        std::ifstream f(wav, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }();
    ASSERT_EQ(bytes.size(), 44u + 2 * 3200u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.find("zvtalk record"), std::string::npos);
}

// Ctrl-C in the middle of a run: the summary and the plot, then exit 130.
TEST(ZvtalkCli, InterruptEndsWithTheSummaryAndThePlot) {
    const std::string svg = scratch("interrupted.svg");
    const std::string log = scratch("interrupted.txt");
    std::remove(svg.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string out = scratch("interrupted.wav");
    std::remove(out.c_str());  // a file left by an earlier run would look like a run under way
    std::vector<std::string> args = {ZVTALK_BIN,    "loopback", "--seconds", "60",     "--in",
                                     ZVTALK_SAMPLE, "--out",    out,         "--plot", svg};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZVTALK_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Until the run is under way: the speaker's file has grown.
    for (int i = 0; i < 300; ++i) {
        struct stat st {};
        if (::stat(out.c_str(), &st) == 0 && st.st_size > 16000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    ASSERT_TRUE(WIFEXITED(status)) << text.str();
    EXPECT_EQ(WEXITSTATUS(status), 130) << text.str();
    EXPECT_NE(text.str().find("interrupted"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("network:"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("plot: " + svg), std::string::npos) << text.str();
    struct stat st {};
    EXPECT_EQ(::stat(svg.c_str(), &st), 0);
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

// Frames that come late, twice, out of order or never, handed over with
// their sequence numbers: every frame inserted is accounted for, and the
// plot marks each one the summary counts.
TEST(ZvtalkCli, SequencedLoopbackAccountsForEveryFrame) {
    struct Case {
        const char* mode;
        bool conceal;
    };
    for (const Case c : {Case{"--seq", false}, Case{"--conceal", true}}) {
        SCOPED_TRACE(c.mode);
        const std::string svg = scratch("order.svg");
        const Outcome r =
            zvtalk(std::string("loopback --seconds 3 --loss 15 --reorder 10 --duplicate 10 --jitter 20 ") +
                   "--seed 9 " + c.mode + " --in " ZVTALK_SAMPLE " --out " + scratch("order.wav") + " --plot " + svg);
        ASSERT_EQ(r.status, 0) << r.out;
        const double sent = number_after(r.out, "network:");
        const double lost = number_after(r.out, "sent,");
        const double duplicated = number_after(r.out, "lost,");
        const double inserted = number_after(r.out, "play:");
        EXPECT_GT(lost, 0) << r.out;
        EXPECT_GT(duplicated, 0) << r.out;
        EXPECT_EQ(inserted, sent - lost + duplicated) << r.out;
        const double taken = number_after(r.out, "frames:");
        const double late = number_after(r.out, "order:");
        const double duplicate = number_after(r.out, "late,");
        const double skipped = number_after(r.out, "reordered;");
        const double concealed = number_after(r.out, "skipped,");
        EXPECT_EQ(taken + late + duplicate, inserted) << r.out;
        EXPECT_EQ(r.out.find("not all taken"), std::string::npos) << r.out;
        EXPECT_GE(duplicate, 1) << r.out;
        if (c.conceal) {
            EXPECT_EQ(skipped, 0) << r.out;
            // Every gap is concealed; a packet lost at the very end leaves none.
            EXPECT_GE(concealed, lost - 1) << r.out;
        } else {
            EXPECT_GE(skipped, 1) << r.out;
            EXPECT_EQ(concealed, 0) << r.out;
        }
        // The output still lines up with the input, frame by frame.
        EXPECT_GT(number_after(r.out, "end-to-end delay:"), 100) << r.out;
        EXPECT_GT(number_after(r.out, "mu-law path SNR:"), 20) << r.out;
        std::ifstream f(svg);
        std::stringstream text;
        text << f.rdbuf();
        const std::string plot = text.str();
        EXPECT_EQ(count_of(plot, "class=\"late\""), static_cast<int>(late));
        EXPECT_EQ(count_of(plot, "class=\"duplicate\""), static_cast<int>(duplicate));
        EXPECT_EQ(count_of(plot, "class=\"concealed\""), static_cast<int>(concealed));
        EXPECT_EQ(count_of(plot, "class=\"skipped\""), static_cast<int>(skipped));
        EXPECT_NE(plot.find(c.conceal ? "seed 9, sequenced, concealed" : "seed 9, sequenced, skipped"),
                  std::string::npos);
    }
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
    EXPECT_EQ(got.size(), 16000u);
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
            EXPECT_NE(o.out.find(") on the real-time backend (no sound card)"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("zvtalk: MAUD_startCapture: ALSA capture device: default: snd_pcm_open: "),
                      std::string::npos)
                << "the library's reason\n"
                << o.out;
            EXPECT_NE(o.out.find("zvtalk: warning: the recording is all silence"), std::string::npos) << o.out;
        } else {
            EXPECT_NE(o.out.find("MAUD_startCapture failed with -2: ALSA capture device: default: snd_pcm_open: "),
                      std::string::npos)
                << o.out;
            EXPECT_EQ(o.out.find("falling back"), std::string::npos) << o.out;
        }
    }
}
