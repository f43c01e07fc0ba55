#include "codec_glue.h"

#include "hi_voice.h"
#include "log_levels.h"
#include "veskLog.h"

namespace zv {

int hi_dec_init(void* state)
{
    const int32_t ret = HI_VOICE_DecReset(state, VOICE_TYPE_G711U);
    if (ret == 0)
        return 0;
    switch (ret) {
    case HI_ERR_VOICE_DEC_TYPE:
        vesk_debug(log_system, "HI_VOICE_DecReset fail, HI_ERR_VOICE_DEC_TYPE \r\n");
        break;
    case HI_ERR_VOICE_INVALID_DEVICE:
        vesk_debug(log_system, "HI_VOICE_DecReset fail, HI_ERR_VOICE_INVALID_DEVICE \r\n");
        break;
    default:
        vesk_debug(log_system, "HI_VOICE_DecReset fail, OTHER ERR[ 0x%08x ] \r\n", static_cast<unsigned>(ret));
        break;
    }
    return -1;
}

int hi_dec_frame(void* state, void* frame, int16_t* pcm, int16_t* count)
{
    const int32_t ret = HI_VOICE_DecodeFrame(state, frame, pcm, count);
    if (ret == 0)
        return 0;
    switch (ret) {
    case HI_ERR_VOICE_DEC_TYPE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_TYPE \r\n");
        break;
    case HI_ERR_VOICE_DEC_FRAMESIZE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMESIZE \r\n");
        break;
    case HI_ERR_VOICE_DEC_FRAMETYPE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMETYPE \r\n");
        break;
    case HI_ERR_VOICE_INVALID_DEVICE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n");
        break;
    case HI_ERR_VOICE_INVALID_INBUF:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n");
        break;
    case HI_ERR_VOICE_INVALID_OUTBUF:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n");
        break;
    default:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  OTHER_ERR ret:%x \r\n", static_cast<unsigned>(ret));
        break;
    }
    return -1;
}

int hi_enc_init(void* state)
{
    const int32_t ret = HI_VOICE_EncReset(state, VOICE_TYPE_G711U);
    if (ret == 0)
        return 0;
    switch (ret) {
    case HI_ERR_VOICE_ENC_TYPE:
        vesk_debug(log_system, "MAUD hi_enc_init fail, HI_ERR_VOICE_ENC_TYPE \r\n");
        break;
    case HI_ERR_VOICE_INVALID_DEVICE:
        vesk_debug(log_system, "MAUD hi_enc_init fail, HI_ERR_VOICE_INVALID_DEVICE \r\n");
        break;
    default:
        vesk_debug(log_system, "MAUD hi_enc_init fail, OTHER ERR [ 0x%08x ] \r\n", static_cast<unsigned>(ret));
        break;
    }
    return -1;
}

// The texts name the decode function, as they always have; log readers match them.
int hi_enc_frame(void* state, const int16_t* pcm, void* frame, int16_t count)
{
    const int32_t ret = HI_VOICE_EncodeFrame(state, pcm, frame, count);
    if (ret == 0)
        return 0;
    switch (ret) {
    case HI_ERR_VOICE_ENC_TYPE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_TYPE \r\n");
        break;
    case HI_ERR_VOICE_ENC_FRAMESIZE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_FRAMESIZE \r\n");
        break;
    case HI_ERR_VOICE_INVALID_DEVICE:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n");
        break;
    case HI_ERR_VOICE_INVALID_INBUF:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n");
        break;
    case HI_ERR_VOICE_INVALID_OUTBUF:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n");
        break;
    default:
        vesk_debug(log_system, "MAUD HI_VOICE_DecodeFrame fail,  ret:0x%x \r\n", static_cast<unsigned>(ret));
        break;
    }
    return -1;
}

}  // namespace zv
