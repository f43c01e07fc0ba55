/*
 * hi_voice.h - the voice codec interface of zuvaVud.
 *
 * Seven functions encode 16-bit PCM (8000 Hz, mono) into voice frames, decode
 * them back and transcode between frame forms. A voice frame is a 4-byte
 * header (header word 0x0100, payload length w in 16-bit words at byte 2)
 * followed by w little-endian payload words: exactly 4 + 2w bytes.
 *
 * The library owns no memory and keeps no mutable data: every call works on
 * the state record, frame and sample buffers it is given. Calls may run on
 * any number of threads at once as long as no record or buffer is shared by
 * two calls at the same time. No call allocates.
 *
 * Usable from C and C++.
 */
#ifndef HI_VOICE_H
#define HI_VOICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(ZUVAVUD_BUILD)
#    define HI_VOICE_API __declspec(dllexport)
#  elif defined(ZUVAVUD_STATIC)
#    define HI_VOICE_API
#  else
#    define HI_VOICE_API __declspec(dllimport)
#  endif
#else
#  define HI_VOICE_API __attribute__((visibility("default")))
#endif

/* ---- Codec types (16-bit signed, stored in the first field of a state record) ---- */
#define VOICE_TYPE_G711A          1   /* A-law, one code byte per sample in sample order */
#define VOICE_TYPE_G711U          2   /* mu-law, packed as type 1 */
#define VOICE_TYPE_ADPCM          3   /* IMA ADPCM with a predictor/step-index header */
#define VOICE_TYPE_G726_16        4   /* G.726 16 kbit/s, codes packed LSB-first */
#define VOICE_TYPE_G726_24        5   /* G.726 24 kbit/s, LSB-first */
#define VOICE_TYPE_G726_32        6   /* G.726 32 kbit/s, LSB-first */
#define VOICE_TYPE_G726_40        7   /* G.726 40 kbit/s, LSB-first */
#define VOICE_TYPE_ADPCM_IMA      35  /* IMA ADPCM with a first-sample/step-index header, nibbles exchanged */
#define VOICE_TYPE_G726_16_MSB    36  /* as type 4, codes packed MSB-first */
#define VOICE_TYPE_G726_24_MSB    37  /* as type 5, MSB-first */
#define VOICE_TYPE_G726_32_MSB    38  /* as type 6, MSB-first */
#define VOICE_TYPE_G726_40_MSB    39  /* as type 7, MSB-first */
#define VOICE_TYPE_G711A_SWAP     65  /* as type 1 with the two bytes of each payload word exchanged */
#define VOICE_TYPE_G711U_SWAP     66  /* as type 2 with the two bytes of each payload word exchanged */
#define VOICE_TYPE_ADPCM_RAW      67  /* IMA ADPCM codes only; the state runs on from frame to frame */
#define VOICE_TYPE_G726_16_WORD   68  /* G.726 16 kbit/s, eight codes per word, first in bits 15-14 */

/* ---- Transcode selectors: arriving form -> leaving form ---- */
#define VOICE_TRANS_G711A         97  /* 65 -> 1 */
#define VOICE_TRANS_G711U         98  /* 66 -> 2 */
#define VOICE_TRANS_ADPCM         99  /* 67 -> 3 */
#define VOICE_TRANS_G726_16       100 /* 68 -> 4 */

/* ---- Result codes (0 is success) ---- */
#define HI_ERR_VOICE_ENC_TYPE        ((int32_t)0xA1220001u)
#define HI_ERR_VOICE_ENC_FRAMESIZE   ((int32_t)0xA1220002u)
#define HI_ERR_VOICE_DEC_TYPE        ((int32_t)0xA1220011u)
#define HI_ERR_VOICE_DEC_FRAMESIZE   ((int32_t)0xA1220012u)
#define HI_ERR_VOICE_DEC_FRAMETYPE   ((int32_t)0xA1220013u)
#define HI_ERR_VOICE_INVALID_DEVICE  ((int32_t)0xA1220101u)
#define HI_ERR_VOICE_INVALID_INBUF   ((int32_t)0xA1220102u)
#define HI_ERR_VOICE_INVALID_OUTBUF  ((int32_t)0xA1220103u)
#define HI_ERR_VOICE_TRANS_DEVICE    ((int32_t)0xA1221001u)
#define HI_ERR_VOICE_TRANS_TYPE      ((int32_t)0xA1221002u)

/* ---- Sizes ---- */
#define HI_VOICE_MAX_SAMPLES        481  /* most samples one encode takes or one decode yields */
#define HI_VOICE_MAX_FRAME_BYTES    484  /* largest frame an encoder writes (240 payload words) */
#define HI_VOICE_VERSION_BYTES      42   /* version text with its terminating NUL */

/* Bytes a state record needs, per codec type. */
#define HI_VOICE_STATE_BYTES_G711       2    /* types 1, 2, 65, 66 */
#define HI_VOICE_STATE_BYTES_ADPCM      5    /* types 3, 35, 67 */
#define HI_VOICE_STATE_BYTES_G726       108  /* types 4 to 7, 36 to 39 */
#define HI_VOICE_STATE_BYTES_G726_WORD  52   /* type 68 */
#define HI_VOICE_STATE_BYTES_MAX        108

/* A transcode pair: the encoder record at byte 0, the decoder record at byte 2048.
 * It needs 2048 bytes plus the decoder record: 2050 for selectors 97 and 98,
 * 2053 for 99, 2100 for 100. */
#define HI_VOICE_TRANS_DECODER_OFFSET   2048
#define HI_VOICE_TRANS_BYTES(dec_state_bytes) (HI_VOICE_TRANS_DECODER_OFFSET + (dec_state_bytes))
#define HI_VOICE_TRANS_BYTES_MAX        HI_VOICE_TRANS_BYTES(HI_VOICE_STATE_BYTES_MAX)

/* A state record that serves every codec type: 108 bytes on a 4-byte boundary.
 * The first field is the 16-bit codec type; the rest belongs to the codec.
 * Smaller caller-owned records of the sizes above work as well: the functions
 * take the record as a plain pointer. */
typedef union VoiceCodecState {
    int16_t  type;
    uint32_t words[HI_VOICE_STATE_BYTES_MAX / 4];
    unsigned char bytes[HI_VOICE_STATE_BYTES_MAX];
} VoiceCodecState;

/* A transcode pair large enough for every selector. */
typedef union VoiceTranscodeState {
    uint32_t words[HI_VOICE_TRANS_BYTES_MAX / 4];
    unsigned char bytes[HI_VOICE_TRANS_BYTES_MAX];
} VoiceTranscodeState;

/* ---- Functions ----
 * All return 0 on success or an HI_ERR_VOICE_ code; every argument is checked,
 * in the order of the parameters, before anything is written. Type, sample
 * count and selector are 16-bit: of a wider integer only the low 16 bits count.
 * Buffer sizes are the caller's duty: an encode writes 4 + 2w bytes (never more
 * than 484), a decode reads the 4 + 2w bytes of its frame and writes at most
 * 481 samples.
 *
 * IMA ADPCM frames of types 3 and 35 carry the step index the encoder started
 * from. A step index outside 0..88 in such a frame is limited to 0..88 before
 * decoding (a negative one to 0, one above 88 to 88); the frame is not refused.
 */

/* Copies the 42-byte version text. Returns 0, or -1 for a null buffer. */
HI_VOICE_API int32_t HI_VOICE_GetVersion(char *version);

/* Resets a record for a codec type. A type outside the table is recorded all
 * the same and answered with HI_ERR_VOICE_ENC_TYPE / HI_ERR_VOICE_DEC_TYPE. */
HI_VOICE_API int32_t HI_VOICE_EncReset(void *state, int16_t type);
HI_VOICE_API int32_t HI_VOICE_DecReset(void *state, int16_t type);

/* Encodes n (1..481) samples into one frame. */
HI_VOICE_API int32_t HI_VOICE_EncodeFrame(void *state, const int16_t *samples, void *frame, int16_t n);

/* Decodes one frame; *count receives the number of samples written. Frames of
 * types 36 to 39 are rewritten in place into LSB-first order before decoding. */
HI_VOICE_API int32_t HI_VOICE_DecodeFrame(void *state, void *frame, int16_t *samples, int16_t *count);

/* Sets up a transcode pair for a selector (97 to 100). */
HI_VOICE_API int32_t HI_VOICE_TransCodeReset(void *trans_state, int16_t selector);

/* Transcodes one frame in place. The buffer must hold the larger of the
 * arriving and leaving frames (selector 99 lengthens a frame by 4 bytes). */
HI_VOICE_API int32_t HI_VOICE_TransCodeFrame(void *trans_state, void *frame);

#ifdef __cplusplus
}
#endif

#endif /* HI_VOICE_H */
