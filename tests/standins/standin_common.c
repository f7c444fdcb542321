/* Helpers shared by the stand-ins: environment switches and the call log. */
#define _GNU_SOURCE
#include "standin_common.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Base 0 reads "0x10" as 16 and "010" as 8; trailing text is ignored, and a non-numeric value
   gives 0, not the fallback. */
long standin_switch(const char* name, long fallback)
{
    const char* text = getenv(name);
    if (!text || !*text)
        return fallback;
    return strtol(text, NULL, 0);
}

void standin_log(const char* format, ...)
{
    const char* path = getenv("STANDIN_LOG");
    if (!path || !*path)
        return;
    char line[4096];
    va_list args;
    va_start(args, format);
    /* The clamp below keeps room for the newline, so an overlong message is cut to 4094 characters
       plus newline; the file is opened per line with mode 0600. */
    int n = vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    if ((size_t)n > sizeof(line) - 2)
        n = (int)sizeof(line) - 2;
    line[n++] = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line, (size_t)n);
    (void)written;
    close(fd);
}
