/*
 * zuvaVud_results.h - the engine's result codes by name.
 *
 * An additive header beside zuvaVud.h, whose functions return these values
 * as plain ints (as hi_voice_facts.h names the codec's): including it changes
 * nothing, and a host may keep comparing with the numbers. Usable from C and
 * C++.
 */
#ifndef ZUVAVUD_RESULTS_H
#define ZUVAVUD_RESULTS_H

enum zv_result {
    ZV_OK = 0,             /* done, or nothing to do (already running, play not running) */
    ZV_ERR_ARGUMENT = -1,  /* a bad argument, a failed allocation, a refused start, the library torn down */
    ZV_ERR_DEVICE = -2,    /* the sound device could not be opened (zv_last_start_error says why) */
    ZV_ERR_THREAD = -4     /* the engine thread (or its quit event) could not be made; insert: the ring is full */
};

#endif /* ZUVAVUD_RESULTS_H */
