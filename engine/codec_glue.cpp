/*
 * Reduces the codec's many result codes to the 0 or -1 the engine sees, keeping the detail in the
 * log. Each operation hands a nonzero result to fail together with its own table and its own
 * fallback format. The tables are separate because one code, such as HI_ERR_VOICE_INVALID_DEVICE,
 * has a different line for each operation.
 */
#include "codec_glue.h"

#include "hi_voice.h"
#include "log_levels.h"
#include "log_lines.h"
#include "veskLog.h"

namespace zv {
namespace {

// The line each glue operation writes for a result it knows by name.
struct KnownResult {
    int32_t result;
    // Kept as a pointer, so the text needs static storage; the constexpr tables below enforce
    // that.
    const char* line;
};

// Logs the known line for `result`, or else `other` formatted with it; -1.
template <std::size_t N>
int fail(int32_t result, const KnownResult (&known)[N], const char* other) {
    // The first match wins, so a second entry for the same code would never be reached.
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
    // With the format warning off, nothing checks `other`: it has to take exactly one unsigned
    // int. A negative result arrives wrapped, -1 as 4294967295.
    vesk_debug(log_system, other, static_cast<unsigned>(result));
#pragma GCC diagnostic pop
    return -1;
}

constexpr KnownResult dec_init_results[] = {
    {HI_ERR_VOICE_DEC_TYPE, log_line::dec_init_type},
    {HI_ERR_VOICE_INVALID_DEVICE, log_line::dec_init_invalid_device},
};

constexpr KnownResult dec_frame_results[] = {
    {HI_ERR_VOICE_DEC_TYPE, log_line::dec_frame_type},
    {HI_ERR_VOICE_DEC_FRAMESIZE, log_line::dec_frame_framesize},
    {HI_ERR_VOICE_DEC_FRAMETYPE, log_line::dec_frame_frametype},
    {HI_ERR_VOICE_INVALID_DEVICE, log_line::dec_frame_invalid_device},
    {HI_ERR_VOICE_INVALID_INBUF, log_line::dec_frame_invalid_inbuf},
    {HI_ERR_VOICE_INVALID_OUTBUF, log_line::dec_frame_invalid_outbuf},
};

constexpr KnownResult enc_init_results[] = {
    {HI_ERR_VOICE_ENC_TYPE, log_line::enc_init_type},
    {HI_ERR_VOICE_INVALID_DEVICE, log_line::enc_init_invalid_device},
};

// Unlike decoding, there is no frame type entry here, so that code would be logged by number
// through enc_frame_other.
constexpr KnownResult enc_frame_results[] = {
    {HI_ERR_VOICE_ENC_TYPE, log_line::enc_frame_type},
    {HI_ERR_VOICE_ENC_FRAMESIZE, log_line::enc_frame_framesize},
    {HI_ERR_VOICE_INVALID_DEVICE, log_line::enc_frame_invalid_device},
    {HI_ERR_VOICE_INVALID_INBUF, log_line::enc_frame_invalid_inbuf},
    {HI_ERR_VOICE_INVALID_OUTBUF, log_line::enc_frame_invalid_outbuf},
};

}  // namespace

int hi_dec_init(void* state) {
    // The codec type is passed only at reset; hi_dec_frame names none.
    const int32_t ret = HI_VOICE_DecReset(state, VOICE_TYPE_G711U);
    return ret == 0 ? 0 : fail(ret, dec_init_results, log_line::dec_init_other);
}

int hi_dec_frame(void* state, void* frame, int16_t* pcm, int16_t* count) {
    const int32_t ret = HI_VOICE_DecodeFrame(state, frame, pcm, count);
    // Anything but 0 counts as failure, positive results included.
    return ret == 0 ? 0 : fail(ret, dec_frame_results, log_line::dec_frame_other);
}

int hi_enc_init(void* state) {
    const int32_t ret = HI_VOICE_EncReset(state, VOICE_TYPE_G711U);
    return ret == 0 ? 0 : fail(ret, enc_init_results, log_line::enc_init_other);
}

int hi_enc_frame(void* state, const int16_t* pcm, void* frame, int16_t count) {
    const int32_t ret = HI_VOICE_EncodeFrame(state, pcm, frame, count);
    return ret == 0 ? 0 : fail(ret, enc_frame_results, log_line::enc_frame_other);
}

}  // namespace zv
