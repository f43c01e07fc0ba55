/*
 * hi_voice_batch.h - many frames of independent streams in one call.
 *
 * An extension beside hi_voice.h for gateways and recorders that code many
 * streams of one kind at once. Entry i of a batch is the arguments of one
 * single call (states[i], samples[i], n[i], frames[i], ...), and it does
 * exactly what that call does: the same result in results[i], the same bytes
 * written to the same places, the same state after. That holds for any count,
 * any mix of types, rates, lengths and selectors, refused and null entries,
 * records of any alignment and any order of entries. Entries of one type and
 * length run side by side in vector lanes where the processor has them; the
 * rest run as single calls.
 *
 * A call allocates nothing; it takes up to about 80 KB of stack.
 *
 * Two entries that name the same record are coded in index order, as two
 * single calls would be. Entries whose buffers overlap in any other way get
 * what single calls in index order give. The pointer arrays themselves are
 * read only and must not overlap what an entry writes.
 *
 * Returns the number of entries whose result is not 0 (0: all succeeded), or,
 * before anything is read or written, a negative whole-call result, checked
 * in the order of the parameters:
 *   count < 0, or states / trans_states null   HI_ERR_VOICE_INVALID_DEVICE
 *                                              (HI_ERR_VOICE_TRANS_DEVICE)
 *   an array the call reads is null            HI_ERR_VOICE_INVALID_INBUF
 *   an array the call writes is null           HI_ERR_VOICE_INVALID_OUTBUF
 * A count of 0 returns 0 without looking at the arrays.
 *
 * Usable from C and C++.
 */
#ifndef HI_VOICE_BATCH_H
#define HI_VOICE_BATCH_H

#include <stdint.h>

#include "hi_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry i: HI_VOICE_EncodeFrame(states[i], samples[i], frames[i], n[i]). */
HI_VOICE_API int32_t HI_VOICE_EncodeFrames(int32_t count, void *const states[], const int16_t *const samples[],
                                           const int16_t n[], void *const frames[], int32_t results[]);

/* Entry i: HI_VOICE_DecodeFrame(states[i], frames[i], samples[i], &counts[i]). */
HI_VOICE_API int32_t HI_VOICE_DecodeFrames(int32_t count, void *const states[], void *const frames[],
                                           int16_t *const samples[], int16_t counts[], int32_t results[]);

/* Entry i: HI_VOICE_TransCodeFrame(trans_states[i], frames[i]). */
HI_VOICE_API int32_t HI_VOICE_TransCodeFrames(int32_t count, void *const trans_states[], void *const frames[],
                                              int32_t results[]);

#ifdef __cplusplus
}
#endif

#endif /* HI_VOICE_BATCH_H */
