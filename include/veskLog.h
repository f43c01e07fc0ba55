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
 */
typedef void (*vesk_sink_fn)(unsigned int level, const char *line, void *user);

/*
 * Installs the sink that receives every delivered line from now on; null
 * restores the default output. When it returns, no call of the previous sink
 * is running and none will start, so the previous sink's state may go.
 */
VESK_API void vesk_set_sink(vesk_sink_fn sink, void *user);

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
