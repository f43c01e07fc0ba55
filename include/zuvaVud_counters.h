/*
 * zuvaVud_counters.h - counters the host can read while play and capture run.
 *
 * An extension beside the MAUD_ interface: what the engine did since the
 * library was loaded (or since the last zv_reset_counters), for monitoring and
 * tuning. Reading takes no lock that the play or capture thread takes.
 * Usable from C and C++.
 */
#ifndef ZUVAVUD_COUNTERS_H
#define ZUVAVUD_COUNTERS_H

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
    uint64_t play_blocks_written;     /* 640-byte blocks written into the play buffer */
    uint64_t play_frames_doubled;     /* frames written twice to catch up */
    uint64_t play_frames_dropped;     /* frames taken but not written: the queue was too long */
    uint64_t play_pauses;             /* pauses on underrun */
    uint64_t play_notify_jumps;       /* notification index steps other than one */
    uint64_t play_ring_full;          /* MAUD_insertFrame refused: the ring was full */
    int64_t  play_queue_blocks;       /* blocks written ahead of playback now (0 while stopped) */
    /* capture side */
    uint64_t capture_packets_sent;    /* packets handed to the callback */
    uint64_t capture_blocks_lost;     /* blocks read but not sent: encode failure, bad frame length */
    uint64_t capture_callback_ns;     /* time spent in the host's callback, in all */
    uint64_t capture_callback_max_ns; /* longest single callback */
    /* devices */
    uint64_t play_underruns;          /* the sound card ran out of data */
    uint64_t play_reopens;            /* the play device went away and was opened again */
    uint64_t capture_overruns;        /* the sound card's capture data was not taken in time */
    uint64_t capture_reopens;         /* the capture device went away and was opened again */
    /* time without a device: gone, or open and moving nothing; the cursor ran on the clock */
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
} zv_counters;

/* Fills *out; returns 0, or -1 for a null pointer. */
ZV_COUNTERS_API int zv_get_counters(zv_counters *out);

/* Sets every cumulative counter back to 0 (the queue depth is not a count). */
ZV_COUNTERS_API void zv_reset_counters(void);

#ifdef __cplusplus
}
#endif

#endif /* ZUVAVUD_COUNTERS_H */
