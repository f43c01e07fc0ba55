/*
 * zuvaVud_ext.h - conversation quality: echo cancellation, noise suppression,
 * automatic gain, gain and mute per direction, and the choice of devices.
 *
 * An extension beside the MAUD_ interface, off by default: as long as none of
 * these functions is called (or every setting is back at its default), every
 * byte the engine plays and sends is what it would be without them.
 *
 * Threads: every function may be called at any time, from any thread, before,
 * during or between play and capture. None waits for the play or capture
 * thread, and none but zv_insert_frame_seq takes a lock they take (it takes
 * play's lock, as MAUD_insertFrame does): settings are handed over through
 * atomics and take effect from the next block (40 ms) that the thread
 * concerned handles. Device choices take effect from the next start.
 * Usable from C and C++.
 */
#ifndef ZUVAVUD_EXT_H
#define ZUVAVUD_EXT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(ZUVAVUD_BUILD)
#    define ZV_EXT_API __declspec(dllexport)
#  elif defined(ZUVAVUD_STATIC)
#    define ZV_EXT_API
#  else
#    define ZV_EXT_API __declspec(dllimport)
#  endif
#else
#  define ZV_EXT_API __attribute__((visibility("default")))
#endif

/* ---- capture processing ---- */
#define ZV_PROCESS_ECHO 1u  /* cancel the echo of what the play path plays */
#define ZV_PROCESS_NOISE 2u /* suppress stationary noise */
#define ZV_PROCESS_LEVEL 4u /* automatic gain towards a steady speech level */

/* Sets the processing of captured blocks; 0 turns all of it off. Returns 0,
   or -1 (nothing changed) for an unknown flag or one this build lacks. The
   echo canceller takes what the play buffer plays as its reference and finds
   the delay to its echo by itself; it needs a few seconds of far-end speech
   to converge, and keeps a near-end talker who speaks over the far end. It
   delays captured audio by 10 ms. Applies from the next captured block. */
ZV_EXT_API int zv_set_capture_processing(unsigned int flags);
ZV_EXT_API unsigned int zv_get_capture_processing(void);

/* ---- gain and mute ---- */
#define ZV_PLAY 0
#define ZV_CAPTURE 1

#define ZV_GAIN_MIN_CB (-600)
#define ZV_GAIN_MAX_CB 200

/* Gain in centibels (1/10 dB), ZV_GAIN_MIN_CB to ZV_GAIN_MAX_CB, applied with
   saturation after decoding (play) or before encoding (capture); 0 leaves
   the samples alone. Returns 0, or -1 for a bad direction or gain. */
ZV_EXT_API int zv_set_gain(int direction, int centibels);

/* Mute on (non-zero) or off. Muted play plays silence; muted capture still
   sends a packet every 40 ms, of silence, so the far end keeps its timing.
   Returns 0, or -1 for a bad direction. */
ZV_EXT_API int zv_set_mute(int direction, int on);

/* ---- frames with sequence numbers ---- */

/* Queues one mu-law payload as MAUD_insertFrame does, with its sequence
   number (the capture packet's bytes 6-7, or RTP's; only the low 16 bits
   count). Results as MAUD_insertFrame's (-1, -4); a duplicate or a frame
   whose turn has passed gives 0 (dropped and counted).

   Frames are played in sequence order, wrapping at 65536. One that comes
   early is held (taking no ring slot) until those before it come or their
   turn comes: before play starts, once the frames behind a missing one
   would complete the pre-roll; while playing, once less than 120 ms is
   written ahead of the device. Then the missing frame is skipped, or
   concealed (zv_set_play_concealment). A step of more than 100 either way
   (a peer that restarted) starts the sequence over after the frames held.
   Held frames and the gaps before them count as queued for the pre-roll,
   catch-up and drop rules. Once a frame with a sequence number has been
   queued, a MAUD_insertFrame of the same run takes the sequence after the
   last one queued; before that, frames without one play as always. What
   happens to each frame is counted (zuvaVud_counters.h). */
ZV_EXT_API int zv_insert_frame_seq(const unsigned char *payload, unsigned int length, unsigned int sequence);

/* 1: a frame that is missing when its turn comes is concealed, from the
   audio played before it (pitch-period repetition, faded out over 60 ms of
   loss, the next real frame blended in), and where the queue runs short a
   frame's second copy is a concealment frame instead of a repeat; 0
   (default): a missing frame is skipped. Returns 0. Applies from the next
   frame the play thread handles. */
ZV_EXT_API int zv_set_play_concealment(int on);

/* ---- devices ---- */
#define ZV_DEVICE_ID_MAX 128
#define ZV_DEVICE_NAME_MAX 128

typedef struct zv_device_info {
    char id[ZV_DEVICE_ID_MAX];     /* what zv_set_device takes */
    char name[ZV_DEVICE_NAME_MAX]; /* for people */
    int is_default;                /* 1: what a start opens without a choice */
} zv_device_info;

/* The devices of a direction, as a user can pick them: the sound card's,
   "alsa:<device>" as libasound names them ("alsa:default"; the sound
   server's "alsa:pulse" or "alsa:pipewire" where it is configured and its
   plugin installed; per card "alsa:hw:...", "alsa:plughw:..." and
   "alsa:sysdefault:...", named by the card; never rate converters, mixers
   such as dmix and dsnoop, or other plugins); on Windows "dsound",
   DirectSound's default device, which follows the system's setting, and
   "dsound:{GUID}" for each device DirectSound lists, named by its
   description; and "realtime", the virtual device on a clock (files, a
   tone or silence). Names are UTF-8; one too long for the field is cut at a
   character's start. Writes up to max entries to out (out may be null when
   max is 0) and returns how many there are in all, or -1 for a bad
   direction or a negative max. */
ZV_EXT_API int zv_list_devices(int direction, zv_device_info *out, int max);

/* Chooses the device that the next start of the direction opens; NULL goes
   back to the default. An explicit choice wins over ZV_SOUND_BACKEND and
   ZV_ALSA_PLAY_DEVICE / ZV_ALSA_CAPTURE_DEVICE. At most ZV_DEVICE_ID_MAX
   bytes of id are read: an id without its terminating NUL within them is
   refused. Returns 0, or -1 for a bad direction or an id that
   zv_list_devices does not list. */
ZV_EXT_API int zv_set_device(int direction, const char *id);

/* ---- why a start failed ---- */

/* Why the last start of the direction (MAUD_startPlay for ZV_PLAY,
   MAUD_startCapture for ZV_CAPTURE) failed: one sentence in English naming
   the device or file and the system's reason, e.g. "ALSA playback device:
   default: snd_pcm_open: No such file or directory" or "realtime capture
   device: capture file x.wav: longer than 5 minutes of 8000 Hz mono 16-bit
   sound". An empty string after a successful start, or before any start.
   The pointer stays valid, and its text unchanged, until the next start of
   that direction. NULL for a direction other than ZV_PLAY and ZV_CAPTURE. */
ZV_EXT_API const char *zv_last_start_error(int direction);

#ifdef __cplusplus
}
#endif

#endif /* ZUVAVUD_EXT_H */
