/*
 * hi_voice_facts.h - the facts of every codec type and result code of the
 * HI_VOICE_ interface, in one place, for the library and every program that
 * goes through the types or prints a result.
 *
 * An extension beside hi_voice.h. HI_VOICE_TYPES, HI_VOICE_TYPE_ALIASES,
 * HI_VOICE_SELECTORS and HI_VOICE_RESULTS are X-macros: a user defines a macro of the columns' arity and passes it, and
 * gets one expansion per row, in the order of the codes. Usable from C and C++.
 */
#ifndef HI_VOICE_FACTS_H
#define HI_VOICE_FACTS_H

#include <stdint.h>

#include "hi_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One row per codec type:
 *   X(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, description)
 * type          the VOICE_TYPE_ code
 * name          what a user types for it: "g711u"
 * family        G711, ADPCM, G726 or G726_WORD: the codec that serves it
 * state_bytes   the record a reset of this type needs (HI_VOICE_STATE_BYTES_)
 * num, den,     a decode of a frame of w payload words yields
 *   offset        num * w / den + offset samples ...
 * whole_blocks  ... which must be a whole number of 80-sample blocks when 1
 * code_bits     G.726: bits per code; 0 otherwise
 * msb_first     G.726: codes packed MSB-first in the frame
 */
#define HI_VOICE_TYPES(X)                                                                                     \
    X(VOICE_TYPE_G711A, "g711a", G711, HI_VOICE_STATE_BYTES_G711, 2, 1, 0, 1, 0, 0, "G.711 A-law")            \
    X(VOICE_TYPE_G711U, "g711u", G711, HI_VOICE_STATE_BYTES_G711, 2, 1, 0, 1, 0, 0, "G.711 mu-law")           \
    X(VOICE_TYPE_ADPCM, "adpcm", ADPCM, HI_VOICE_STATE_BYTES_ADPCM, 4, 1, -8, 0, 0, 0,                         \
      "IMA ADPCM, predictor and step index header")                                                           \
    X(VOICE_TYPE_G726_16, "g726-16", G726, HI_VOICE_STATE_BYTES_G726, 16, 2, 0, 1, 2, 0,                        \
      "G.726 16 kbit/s, LSB-first")                                                                           \
    X(VOICE_TYPE_G726_24, "g726-24", G726, HI_VOICE_STATE_BYTES_G726, 16, 3, 0, 1, 3, 0,                        \
      "G.726 24 kbit/s, LSB-first")                                                                           \
    X(VOICE_TYPE_G726_32, "g726-32", G726, HI_VOICE_STATE_BYTES_G726, 16, 4, 0, 1, 4, 0,                        \
      "G.726 32 kbit/s, LSB-first")                                                                           \
    X(VOICE_TYPE_G726_40, "g726-40", G726, HI_VOICE_STATE_BYTES_G726, 16, 5, 0, 1, 5, 0,                        \
      "G.726 40 kbit/s, LSB-first")                                                                           \
    X(VOICE_TYPE_ADPCM_IMA, "adpcm-ima", ADPCM, HI_VOICE_STATE_BYTES_ADPCM, 4, 1, -7, 0, 0, 0,                 \
      "IMA ADPCM, first sample and step index header")                                                        \
    X(VOICE_TYPE_G726_16_MSB, "g726-16-msb", G726, HI_VOICE_STATE_BYTES_G726, 16, 2, 0, 1, 2, 1,                \
      "G.726 16 kbit/s, MSB-first")                                                                           \
    X(VOICE_TYPE_G726_24_MSB, "g726-24-msb", G726, HI_VOICE_STATE_BYTES_G726, 16, 3, 0, 1, 3, 1,                \
      "G.726 24 kbit/s, MSB-first")                                                                           \
    X(VOICE_TYPE_G726_32_MSB, "g726-32-msb", G726, HI_VOICE_STATE_BYTES_G726, 16, 4, 0, 1, 4, 1,                \
      "G.726 32 kbit/s, MSB-first")                                                                           \
    X(VOICE_TYPE_G726_40_MSB, "g726-40-msb", G726, HI_VOICE_STATE_BYTES_G726, 16, 5, 0, 1, 5, 1,                \
      "G.726 40 kbit/s, MSB-first")                                                                           \
    X(VOICE_TYPE_G711A_SWAP, "g711a-swap", G711, HI_VOICE_STATE_BYTES_G711, 2, 1, 0, 1, 0, 0,                  \
      "G.711 A-law, bytes of each word exchanged")                                                            \
    X(VOICE_TYPE_G711U_SWAP, "g711u-swap", G711, HI_VOICE_STATE_BYTES_G711, 2, 1, 0, 1, 0, 0,                  \
      "G.711 mu-law, bytes of each word exchanged")                                                           \
    X(VOICE_TYPE_ADPCM_RAW, "adpcm-raw", ADPCM, HI_VOICE_STATE_BYTES_ADPCM, 4, 1, 0, 0, 0, 0,                  \
      "IMA ADPCM codes only, state runs on")                                                                  \
    X(VOICE_TYPE_G726_16_WORD, "g726-16-word", G726_WORD, HI_VOICE_STATE_BYTES_G726_WORD, 8, 1, 0, 1, 0, 0,     \
      "G.726 16 kbit/s, eight codes per word")

/* The other names a user may type for a codec type, as sox and FFmpeg users
 * spell plain G.711: X(name, type) */
#define HI_VOICE_TYPE_ALIASES(X)       \
    X("ulaw", VOICE_TYPE_G711U)        \
    X("mulaw", VOICE_TYPE_G711U)       \
    X("alaw", VOICE_TYPE_G711A)

/*
 * One row per transcode selector:
 *   X(selector, name, arriving_type, leaving_type)
 * arriving_type  the form the decoder half reads
 * leaving_type   the form the encoder half writes
 */
#define HI_VOICE_SELECTORS(X)                                                     \
    X(VOICE_TRANS_G711A, "g711a", VOICE_TYPE_G711A_SWAP, VOICE_TYPE_G711A)         \
    X(VOICE_TRANS_G711U, "g711u", VOICE_TYPE_G711U_SWAP, VOICE_TYPE_G711U)         \
    X(VOICE_TRANS_ADPCM, "adpcm", VOICE_TYPE_ADPCM_RAW, VOICE_TYPE_ADPCM)          \
    X(VOICE_TRANS_G726_16, "g726-16", VOICE_TYPE_G726_16_WORD, VOICE_TYPE_G726_16)

/* One row per result code other than 0: X(code, name) */
#define HI_VOICE_RESULTS(X)                                      \
    X(HI_ERR_VOICE_ENC_TYPE, "HI_ERR_VOICE_ENC_TYPE")             \
    X(HI_ERR_VOICE_ENC_FRAMESIZE, "HI_ERR_VOICE_ENC_FRAMESIZE")   \
    X(HI_ERR_VOICE_DEC_TYPE, "HI_ERR_VOICE_DEC_TYPE")             \
    X(HI_ERR_VOICE_DEC_FRAMESIZE, "HI_ERR_VOICE_DEC_FRAMESIZE")   \
    X(HI_ERR_VOICE_DEC_FRAMETYPE, "HI_ERR_VOICE_DEC_FRAMETYPE")   \
    X(HI_ERR_VOICE_INVALID_DEVICE, "HI_ERR_VOICE_INVALID_DEVICE") \
    X(HI_ERR_VOICE_INVALID_INBUF, "HI_ERR_VOICE_INVALID_INBUF")   \
    X(HI_ERR_VOICE_INVALID_OUTBUF, "HI_ERR_VOICE_INVALID_OUTBUF") \
    X(HI_ERR_VOICE_TRANS_DEVICE, "HI_ERR_VOICE_TRANS_DEVICE")     \
    X(HI_ERR_VOICE_TRANS_TYPE, "HI_ERR_VOICE_TRANS_TYPE")

/* The name of a codec call's result: "HI_ERR_VOICE_DEC_FRAMESIZE", "success"
 * for 0, "unknown result" for any other value. The text is static; never null. */
HI_VOICE_API const char *zv_voice_result_text(int32_t result);

#ifdef __cplusplus
}
#endif

#endif /* HI_VOICE_FACTS_H */
