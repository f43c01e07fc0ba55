/*
 * hi_voice.h - the voice codec interface of zuvaVud.
 *
 * Seven functions encode 16-bit PCM (8000 Hz, mono) into voice frames, decode
 * them back and transcode between frame forms. A voice frame is exactly
 * 4 + 2w bytes, every 16-bit word in it little-endian (low byte first):
 *   bytes 0-1  header word 0x0100, so byte 0 is 0x00 and byte 1 is 0x01; a
 *              decoder looks only at its bits 8-9 (bits 0-1 of byte 1),
 *              which must be 01
 *   bytes 2-3  payload length w in 16-bit words (0..255), written as a word
 *              with byte 3 = 0; readers take w from byte 2 alone
 *   bytes 4-   w payload words, word j in bytes 4 + 2j (low) and 5 + 2j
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
 *
 * Sample counts. Every type encodes any n of 1..481, but a frame carries only
 * the samples that fill whole payload words (table below). The state of the
 * stateful types has advanced over the rest all the same, except that the
 * G.726 types (4 to 7, 36 to 39) leave an odd last sample out entirely; an
 * encoded frame of type 37 or 39 whose w is not a multiple of 3 or 5 goes
 * out LSB-first, as its codes do not fill whole bytes. Decoders accept
 * only the lengths in the table, and for every type but IMA ADPCM the samples
 * must be a whole number of 80-sample blocks, so a frame of a partial block
 * is refused by its own type's decoder (HI_ERR_VOICE_DEC_FRAMESIZE). For
 * example, as type 2, n = 161 gives w = 80, which decodes to 160 samples;
 * n = 79 gives w = 39, which a type 2 decoder refuses.
 *
 *   type            payload words for n  accepted w              samples for w
 *   1, 2, 65, 66    n / 2                40, 80, ... 240         2w   (80..480)
 *   3               n / 4 + 2            2..122                  4w - 8 (0..480)
 *   35              (n - 1) / 4 + 2      2..122                  4w - 7 (1..481)
 *   67              n / 4                1..120                  4w   (4..480)
 *   4, 36           n * 2 / 16           10, 20, ... 60          8w   (80..480)
 *   5, 37           n * 3 / 16           15, 30, ... 90          16w / 3
 *   6, 38           n * 4 / 16           20, 40, ... 120         4w
 *   7, 39           n * 5 / 16           25, 50, ... 150         16w / 5
 *   68              n / 8                10, 20, ... 60          8w
 * (divisions truncate; the G.726 rows decode to 80, 160, ... 480 samples)
 *
 * Buffers at any address: state records, transcode pairs, frames, sample
 * buffers and the count may each sit at any address, odd ones included.
 *
 * Overlapping buffers. The frame and the samples of one call may share
 * memory, at the same address or shifted either way; the call then gives
 * exactly what it gives on separate buffers, its output written over its
 * input, as if the input had been read in full first:
 *   - HI_VOICE_EncodeFrame writes the frame that separate buffers give; the
 *     samples outside the frame's 4 + 2w bytes stay as they were.
 *   - HI_VOICE_DecodeFrame writes the samples of the frame as it arrived; the
 *     frame's bytes outside the samples hold what separate buffers leave
 *     there (for types 36 to 39 the payload rewritten LSB-first, else the
 *     frame unchanged). The count is written twice, 0 before the frame is
 *     read and the sample count before the samples (for types 3, 35 and 67
 *     once more after them): a count inside the frame changes the frame
 *     before it is decoded, so keep the count apart from both buffers.
 *   - HI_VOICE_TransCodeFrame works in place on its one frame by design;
 *     HI_VOICE_GetVersion and the three resets take one buffer each.
 * A state record or transcode pair that shares memory with a frame or with
 * the samples gives an unspecified result (the call still touches only the
 * buffers it is given). No call keeps a pointer after it returns.
 */

/* Copies the 42-byte version text. Returns 0, or -1 for a null buffer. */
HI_VOICE_API int32_t HI_VOICE_GetVersion(char *version);

/* Resets a record for a codec type. A type outside the table is recorded all
 * the same and answered with HI_ERR_VOICE_ENC_TYPE / HI_ERR_VOICE_DEC_TYPE. */
HI_VOICE_API int32_t HI_VOICE_EncReset(void *state, int16_t type);
HI_VOICE_API int32_t HI_VOICE_DecReset(void *state, int16_t type);

/* Encodes n (1..481) samples into one frame of 4 + 2w bytes (w from the
 * table above; only whole payload words of codes are carried). The samples
 * are only read. */
HI_VOICE_API int32_t HI_VOICE_EncodeFrame(void *state, const int16_t *samples, void *frame, int16_t n);

/* Decodes one frame; *count receives the number of samples written (0 after
 * a refusal of the frame or the record's type). The decoder writes to the caller's frame for types
 * 36 to 39: their payload is rewritten in place into LSB-first order (the
 * order of types 4 to 7) before decoding and stays so after the call, so
 * decoding the same buffer twice gives other samples. A caller whose frame
 * is read-only, or who needs it again, decodes a copy. Frames of every other
 * type are only read. */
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
