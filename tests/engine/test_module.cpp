// Module set-up and tear-down on the static library, and the codec glue's log lines.
#include <gtest/gtest.h>
#include <ostream>

#include <cstring>

#include "codec_glue.h"
#include "hi_voice.h"
#include "log_capture.h"
#include "module.h"
#include "zuvaVud.h"

namespace zv {
namespace {

using test::LogCapture;
using test::LogLine;

TEST(Module, InitAndDeinitLogTheirLinesAndLeaveCleanState) {
    LogCapture log;
    module_init();
    EXPECT_NE(module_state.play.play_lock, nullptr);
    EXPECT_NE(module_state.capture.capture_lock, nullptr);
    EXPECT_NE(module_state.capture.callback_lock, nullptr);
    ASSERT_NE(module_state.play.play_quit_event, nullptr);
    EXPECT_EQ(platform::wait_event(module_state.play.play_quit_event, 0), platform::WaitResult::timed_out);
    EXPECT_EQ(module_state.play.play_thread, nullptr);
    EXPECT_EQ(module_state.capture.capture_thread_handle, nullptr);
    EXPECT_EQ(module_state.capture.capture_callback, nullptr);
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);

    // Both codec records are reset for G.711 mu-law.
    int16_t type = 0;
    std::memcpy(&type, module_state.play.dec_state.bytes, 2);
    EXPECT_EQ(type, VOICE_TYPE_G711U);
    std::memcpy(&type, module_state.capture.enc_state.bytes, 2);
    EXPECT_EQ(type, VOICE_TYPE_G711U);

    module_deinit();
    EXPECT_EQ(module_state.play.play_quit_event, nullptr);
    EXPECT_EQ(module_state.play.play_lock, nullptr);
    EXPECT_EQ(module_state.capture.capture_lock, nullptr);
    EXPECT_EQ(module_state.capture.callback_lock, nullptr);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{6, "duneAud init. \r\n"}, {6, "duneAud deinit. \r\n"}}));
}

// After the tear-down (a host thread still calling in while the process
// exits) every function returns at once, touching no lock and no device.
TEST(Module, CallsAfterTearDownReturnAtOnceWithTheirDocumentedResults) {
    LogCapture log;
    module_init();
    module_deinit();
    log.clear();
    ASSERT_EQ(module_state.play.play_lock, nullptr);

    char frame[320] = {};
    unsigned user = 55;
    EXPECT_EQ(MAUD_startPlay(), -1);
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(MAUD_insertFrame(frame, sizeof frame, 1), 0);
    EXPECT_EQ(MAUD_insertFrame(nullptr, 0, 1), 0);  // not even the argument checks run
    MAUD_stopPlay();
    EXPECT_EQ(MAUD_startCapture(1), -1);
    EXPECT_EQ(MAUD_GetCpatureStatus(&user), 0);
    EXPECT_EQ(user, 55u);
    MAUD_setAudioCaptureCB(nullptr);
    MAUD_stopCapture();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(module_state.play.play_thread, nullptr);
    EXPECT_EQ(module_state.capture.capture_thread_handle, nullptr);

    // A new set-up opens the calls again.
    module_init();
    EXPECT_EQ(MAUD_insertFrame(nullptr, 0, 1), -1);
    module_deinit();
}

struct GlueCase {
    const char* name;
    int (*call)();
    const char* line;
};
void PrintTo(const GlueCase& c, std::ostream* out) { *out << c.name; }

// Records and frames that provoke each result code the glue names.
EngineCodecState state_of_type(int16_t type) {
    EngineCodecState state{};
    HI_VOICE_DecReset(&state, type);
    return state;
}

unsigned char g711_frame[4 + 320] = {0x00, 0x01, 0xA0, 0x00};
int16_t pcm[481];
int16_t count;

const GlueCase glue_cases[] = {
    {"dec_init_null", [] { return hi_dec_init(nullptr); }, "HI_VOICE_DecReset fail, HI_ERR_VOICE_INVALID_DEVICE \r\n"},
    {"dec_frame_type",
     [] {
         auto s = state_of_type(9);
         return hi_dec_frame(&s, g711_frame, pcm, &count);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_TYPE \r\n"},
    {"dec_frame_size",
     [] {
         auto s = state_of_type(VOICE_TYPE_G711U);
         unsigned char frame[4 + 300] = {0x00, 0x01, 150, 0};
         return hi_dec_frame(&s, frame, pcm, &count);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMESIZE \r\n"},
    {"dec_frame_frametype",
     [] {
         auto s = state_of_type(VOICE_TYPE_G711U);
         unsigned char frame[4 + 320] = {0x00, 0x02, 160, 0};
         return hi_dec_frame(&s, frame, pcm, &count);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMETYPE \r\n"},
    {"dec_frame_null_state", [] { return hi_dec_frame(nullptr, g711_frame, pcm, &count); },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n"},
    {"dec_frame_null_frame",
     [] {
         auto s = state_of_type(2);
         return hi_dec_frame(&s, nullptr, pcm, &count);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n"},
    {"dec_frame_null_pcm",
     [] {
         auto s = state_of_type(2);
         return hi_dec_frame(&s, g711_frame, nullptr, &count);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n"},
    {"enc_init_null", [] { return hi_enc_init(nullptr); }, "MAUD hi_enc_init fail, HI_ERR_VOICE_INVALID_DEVICE \r\n"},
    {"enc_frame_type",
     [] {
         auto s = state_of_type(9);
         return hi_enc_frame(&s, pcm, g711_frame, 320);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_TYPE \r\n"},
    {"enc_frame_size",
     [] {
         auto s = state_of_type(2);
         return hi_enc_frame(&s, pcm, g711_frame, 0);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_FRAMESIZE \r\n"},
    {"enc_frame_null_state", [] { return hi_enc_frame(nullptr, pcm, g711_frame, 320); },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n"},
    {"enc_frame_null_pcm",
     [] {
         auto s = state_of_type(2);
         return hi_enc_frame(&s, nullptr, g711_frame, 320);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n"},
    {"enc_frame_null_frame",
     [] {
         auto s = state_of_type(2);
         return hi_enc_frame(&s, pcm, nullptr, 320);
     },
     "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n"},
};

class Glue : public testing::TestWithParam<GlueCase> {};

TEST_P(Glue, FailureReturnsMinusOneAndLogsItsLineAtLevel4) {
    LogCapture log;
    EXPECT_EQ(GetParam().call(), -1);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{4, GetParam().line}}));
}

INSTANTIATE_TEST_SUITE_P(Results, Glue, testing::ValuesIn(glue_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Glue, SuccessReturnsZeroAndLogsNothing) {
    LogCapture log;
    EngineCodecState dec{}, enc{};
    EXPECT_EQ(hi_dec_init(&dec), 0);
    EXPECT_EQ(hi_enc_init(&enc), 0);
    int16_t samples[320] = {};
    unsigned char frame[484];
    EXPECT_EQ(hi_enc_frame(&enc, samples, frame, 320), 0);
    EXPECT_EQ(hi_dec_frame(&dec, frame, pcm, &count), 0);
    EXPECT_EQ(count, 320);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CZuvaVudClass, ConstructsAndAssigns) {
    CZuvaVud a;
    CZuvaVud b;
    EXPECT_EQ(&(a = b), &a);
}

}  // namespace
}  // namespace zv
