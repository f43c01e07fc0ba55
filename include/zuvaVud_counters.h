/*
 * zuvaVud_counters.h - counters the host can read while play and capture run.
 *
 * An extension beside the MAUD_ interface: what the engine did since the
 * library was loaded (or since the last zv_reset_counters), for monitoring and
 * tuning. Reading takes no lock that the play or capture thread takes.
 * Usable from C and C++.
 *
 * The struct only grows: a new field is appended at the end, as a 64-bit
 * integer; no field is ever removed, moved, resized or given another meaning.
 * A host calls zv_get_counters_ex with the size of the struct it was built
 * with, so that a newer library never writes past it and an older library
 * leaves the fields it does not know at 0. zv_get_counters writes only the
 * fields of its first release (up to and including capture_reopens).
 */
#ifndef ZUVAVUD_COUNTERS_H
#define ZUVAVUD_COUNTERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(ZUVAVUD_BUILD)
#    define ZV_COUNTERS_API __declspec(dllexport)
#  elif defined(ZUVAVUD_STATIC)
#    define ZV_COUNTERS_API
#  else
#    define ZV_COUNTERS_API __declspec(dllimport)
#  endif
#else
#  define ZV_COUNTERS_API __attribute__((visibility("default")))
#endif

typedef struct zv_counters {
    /* play side */
    uint64_t play_blocks_written;     /* 640-byte (40 ms) blocks written into the play buffer */
    uint64_t play_frames_doubled;     /* frames written twice to catch up */
    uint64_t play_frames_dropped;     /* frames taken but not written: the queue was too long */
    uint64_t play_pauses;             /* pauses on underrun */
    uint64_t play_notify_jumps;       /* notification index steps other than one */
    uint64_t play_ring_full;          /* frames MAUD_insertFrame refused: the ring was full */
    int64_t  play_queue_blocks;       /* 40 ms blocks written ahead of playback now (0 while stopped) */
    /* capture side */
    uint64_t capture_packets_sent;    /* packets handed to the callback */
    uint64_t capture_blocks_lost;     /* 40 ms blocks captured but never sent: the read failed, the encode
                                         failed or gave a frame of another length, or the device lapped
                                         the thread (a callback that blocked past the buffer's 1.6 s) */
    uint64_t capture_callback_ns;     /* nanoseconds spent in the host's callback, in all */
    uint64_t capture_callback_max_ns; /* nanoseconds of the longest single callback */
    /* devices, counted as events */
    uint64_t play_underruns;          /* times the sound card ran out of data */
    uint64_t play_reopens;            /* times the play device went away and was opened again */
    uint64_t capture_overruns;        /* times the sound card's capture data was not taken in time */
    uint64_t capture_reopens;         /* times the capture device went away and was opened again */
    /* end of the first release's fields */

    /* milliseconds without a device: gone, or open and moving nothing; the cursor ran on the clock */
    uint64_t play_device_away_ms;
    uint64_t capture_device_away_ms;
    /* play side, appended */
    uint64_t play_frames_discarded;   /* frames stored but never heard because play stopped: left in
                                         the ring, or written and not yet reached by the cursor */
    uint64_t play_short_prerolls;     /* pre-rolls started with fewer than six frames, after 240 ms
                                         without a new frame */
    /* frames with sequence numbers (zv_insert_frame_seq) */
    uint64_t play_frames_late;        /* came after their turn had passed: dropped */
    uint64_t play_frames_duplicate;   /* came again: dropped */
    uint64_t play_frames_reordered;   /* came after a later one, and were played in their place */
    uint64_t play_frames_skipped;     /* missing when their turn came, concealment off */
    uint64_t play_frames_concealed;   /* missing when their turn came, or a second copy of a frame
                                         written twice: a concealment frame was played */
    /* capture side, appended */
    uint64_t capture_early_signals;   /* block ends the device signalled before it had filled the
                                         block; each block was read once filled, nothing lost */
} zv_counters;

/* Writes the counters to out, at most `size` bytes of them: pass
   sizeof(zv_counters). Bytes beyond the fields this library keeps are set to
   0. Returns 0, or -1 (nothing written) for a null pointer. */
ZV_COUNTERS_API int zv_get_counters_ex(zv_counters *out, size_t size);

/* Writes the fields of the first release, capture_reopens the last of them,
   and nothing after them; returns 0, or -1 for a null pointer. A host that
   reads a later field uses zv_get_counters_ex. */
ZV_COUNTERS_API int zv_get_counters(zv_counters *out);

/* Sets every cumulative counter back to 0 (the queue depth is not a count). */
ZV_COUNTERS_API void zv_reset_counters(void);

#ifdef __cplusplus
}
#endif

#endif /* ZUVAVUD_COUNTERS_H */
