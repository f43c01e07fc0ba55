/*
 * vesk_log_probe.c - a C program the log tests start with a chosen
 * environment, so that the environment is read afresh at first use. Written
 * in C to prove the header works there.
 *
 * Each argument is one step, run in order:
 *   level        prints "level=<current level>\n" on stdout
 *   set-level=N  vesk_set_level(N)
 *   sink         installs a sink that prints "SINK <level> <line>|END\n" on stdout
 *   nosink       removes the sink
 *   lines        logs a fixed set of lines at levels 0, 1, 4, 5, 6 and 7
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veskLog.h"

static void print_sink(unsigned int level, const char *line, void *user) {
    fprintf((FILE *)user, "SINK %u %s|END\n", level, line);
}

static void log_lines(void) {
    vesk_debug(0, "level zero \r\n");
    vesk_debug(1, "level one %d \r\n", -1);
    vesk_debug(4, "level four 0x%08x \r\n", 0xA1220001u);
    vesk_debug(5, "level five [%u] \r\n", 5u);
    vesk_debug(6, "ThreadAudioPlay stop. \r\n ");
    vesk_debug(7, "level seven \r\n");
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *step = argv[i];
        if (strcmp(step, "level") == 0) {
            printf("level=%d\n", vesk_get_level());
        } else if (strncmp(step, "set-level=", 10) == 0) {
            vesk_set_level(atoi(step + 10));
        } else if (strcmp(step, "sink") == 0) {
            vesk_set_sink(print_sink, stdout);
        } else if (strcmp(step, "nosink") == 0) {
            vesk_set_sink(NULL, NULL);
        } else if (strcmp(step, "lines") == 0) {
            log_lines();
        } else {
            fprintf(stderr, "unknown step %s\n", step);
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
