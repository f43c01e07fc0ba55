#include "codec_glue.h"

#include "hi_voice.h"
#include "log_levels.h"
#include "veskLog.h"

namespace zv {
namespace {

// The line each glue operation writes for a result it knows by name.
struct KnownResult {
    int32_t result;
    const char* line;
};

// Logs the known line for `result`, or else `other` formatted with it; -1.
template <std::size_t N>
int fail(int32_t result, const KnownResult (&known)[N], const char* other) {
    for (const KnownResult& entry : known) {
        if (entry.result == result) {
            // A line without arguments goes out as the format itself; none
            // of these lines holds a '%'.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
            vesk_debug(log_system, entry.line);
#pragma GCC diagnostic pop
            return -1;
        }
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vesk_debug(log_system, other, static_cast<unsigned>(result));
#pragma GCC diagnostic pop
    return -1;
}

constexpr KnownResult dec_init_results[] = {
    {HI_ERR_VOICE_DEC_TYPE, "HI_VOICE_DecReset fail, HI_ERR_VOICE_DEC_TYPE \r\n"},
    {HI_ERR_VOICE_INVALID_DEVICE, "HI_VOICE_DecReset fail, HI_ERR_VOICE_INVALID_DEVICE \r\n"},
};

constexpr KnownResult dec_frame_results[] = {
    {HI_ERR_VOICE_DEC_TYPE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_TYPE \r\n"},
    {HI_ERR_VOICE_DEC_FRAMESIZE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMESIZE \r\n"},
    {HI_ERR_VOICE_DEC_FRAMETYPE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMETYPE \r\n"},
    {HI_ERR_VOICE_INVALID_DEVICE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n"},
    {HI_ERR_VOICE_INVALID_INBUF, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n"},
    {HI_ERR_VOICE_INVALID_OUTBUF, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n"},
};

constexpr KnownResult enc_init_results[] = {
    {HI_ERR_VOICE_ENC_TYPE, "MAUD hi_enc_init fail, HI_ERR_VOICE_ENC_TYPE \r\n"},
    {HI_ERR_VOICE_INVALID_DEVICE, "MAUD hi_enc_init fail, HI_ERR_VOICE_INVALID_DEVICE \r\n"},
};

// The encoder's lines name the decode function, as they always have; log
// readers match them.
constexpr KnownResult enc_frame_results[] = {
    {HI_ERR_VOICE_ENC_TYPE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_TYPE \r\n"},
    {HI_ERR_VOICE_ENC_FRAMESIZE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_FRAMESIZE \r\n"},
    {HI_ERR_VOICE_INVALID_DEVICE, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n"},
    {HI_ERR_VOICE_INVALID_INBUF, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n"},
    {HI_ERR_VOICE_INVALID_OUTBUF, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n"},
};

}  // namespace

int hi_dec_init(void* state) {
    const int32_t ret = HI_VOICE_DecReset(state, VOICE_TYPE_G711U);
    return ret == 0 ? 0 : fail(ret, dec_init_results, "HI_VOICE_DecReset fail, OTHER ERR[ 0x%08x ] \r\n");
}

int hi_dec_frame(void* state, void* frame, int16_t* pcm, int16_t* count) {
    const int32_t ret = HI_VOICE_DecodeFrame(state, frame, pcm, count);
    return ret == 0 ? 0 : fail(ret, dec_frame_results, "MAUD HI_VOICE_DecodeFrame fail,  OTHER_ERR ret:%x \r\n");
}

int hi_enc_init(void* state) {
    const int32_t ret = HI_VOICE_EncReset(state, VOICE_TYPE_G711U);
    return ret == 0 ? 0 : fail(ret, enc_init_results, "MAUD hi_enc_init fail, OTHER ERR [ 0x%08x ] \r\n");
}

int hi_enc_frame(void* state, const int16_t* pcm, void* frame, int16_t count) {
    const int32_t ret = HI_VOICE_EncodeFrame(state, pcm, frame, count);
    return ret == 0 ? 0 : fail(ret, enc_frame_results, "MAUD HI_VOICE_DecodeFrame fail,  ret:0x%x \r\n");
}

}  // namespace zv
