/*
 * veskLog.h - the debug log of zuvaVud, a shared library of its own.
 *
 * vesk_debug formats a printf-style line and delivers it when its level is at
 * most the level set (vesk_set_level). A line is delivered either to the sink
 * a host or a test installed (vesk_set_sink), exactly as formatted, or, with
 * no sink, to the default output: the file named by VESK_LOG_FILE, appended
 * to, or else stderr, each line there preceded by a UTC time stamp, the level
 * and the calling thread's id, and ended by one "\n" in place of the text's
 * own line break.
 *
 * By default the level is VESK_LEVEL_NONE and nothing is written. The
 * environment is read once, at the first call of any function here:
 *   VESK_LOG_LEVEL  0 to 6, the level to start with (anything else is ignored)
 *   VESK_LOG_FILE   a path to append to; when it cannot be opened, stderr
 * A level set by vesk_set_level replaces the one from the environment.
 *
 * A line is at most VESK_LINE_MAX - 1 bytes; a longer one is cut there and
 * still delivered. Every function may be called from any number of threads at
 * once. Nothing here calls back into its caller's code except the sink, and
 * nothing throws.
 *
 * The log layer (log/) is a library apart: it includes the standard library
 * only, and nothing of the engine or the sound layer.
 *
 * Usable from C and C++.
 */
#ifndef VESK_LOG_H
#define VESK_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(VESK_LOG_BUILD)
#    define VESK_API __declspec(dllexport)
#  else
#    define VESK_API __declspec(dllimport)
#  endif
#else
#  define VESK_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__) || defined(__clang__)
#  define VESK_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define VESK_PRINTF_FORMAT(fmt, args)
#endif

/* Room for one formatted line, its terminating zero included. */
#define VESK_LINE_MAX 1024

/* The level that lets no line through. */
#define VESK_LEVEL_NONE (-1)

/* Formats and delivers one line of the given level. A null format is ignored. */
VESK_API void vesk_debug(unsigned int level, const char *format, ...) VESK_PRINTF_FORMAT(2, 3);

/*
 * Receives each delivered line: its level, the formatted text (zero-ended,
 * valid only during the call) and the user pointer given with the sink.
 * Calls of the sink never overlap: it is called by one thread at a time. A
 * line the sink itself logs is dropped, and vesk_set_sink called from inside
 * the sink changes nothing.
 *
 * Lines reach the sink in the order they were logged. A line logged while
 * another thread is in the sink is handed to that thread, which delivers it
 * when its own call returns; the thread that logged it waits for that at
 * most 100 ms, and never for the sink itself. So a sink may be called on a
 * thread other than the one that logged the line.
 *
 * What a sink may do: anything a thread of the host may do, including calling
 * the MAUD_ and HI_VOICE_ functions of zuvaVud (which logs through here), as
 * long as it returns. A sink that calls back on one of zuvaVud's own threads
 * while that thread is being stopped finds play or capture stopped
 * (status 0, a frame dropped, a start refused with -1) instead of waiting
 * for the stop, which waits for that very thread. MAUD_setAudioCaptureCB
 * called from a sink does not wait for a capture callback in progress
 * (zuvaVud.h). A sink should return soon: while it runs, other
 * threads' lines wait for it (up to 64 of them; beyond that they are
 * dropped).
 */
typedef void (*vesk_sink_fn)(unsigned int level, const char *line, void *user);

/*
 * Installs the sink that receives every delivered line from now on; null
 * restores the default output. When it returns, no call of the previous sink
 * is running and none will start, so the previous sink's state may go. It
 * waits for a sink call in progress on another thread: zuvaVud's capture
 * callback may call it, because MAUD_setAudioCaptureCB called from a sink
 * does not wait for that callback (zuvaVud.h).
 */
VESK_API void vesk_set_sink(vesk_sink_fn sink, void *user);

/*
 * 1 while the calling thread is inside a sink call (its own line or one it
 * delivers for another thread), else 0. A library that calls back into the
 * host asks it before it waits for a host callback: that callback may itself
 * wait for this sink to return.
 */
VESK_API int vesk_in_sink(void);

/*
 * Sets the highest level delivered: a line goes out when its level is at most
 * this. Any negative value means VESK_LEVEL_NONE.
 */
VESK_API void vesk_set_level(int level);

/* The highest level delivered, or VESK_LEVEL_NONE. */
VESK_API int vesk_get_level(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_LOG_H */
