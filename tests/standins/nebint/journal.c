/* Stand-in of the logger service library journal.so: records every call, answers as told,
 * and appends every line to the log file it was configured with. */
#define _GNU_SOURCE
#include "standin_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Guards g_log_file between SetConfg and append_line, which may run on different threads. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* Owned copy of the configured path. It stays null until a SetConfg call succeeds. */
static char* g_log_file;

__attribute__((constructor)) static void loaded(void) { standin_event("load", "journal.so"); }
/* The path copy is freed at unload and reset to null. */
__attribute__((destructor)) static void unloaded(void)
{
    free(g_log_file);
    g_log_file = NULL;
    standin_event("unload", "journal.so");
}

/* Opens the file anew for each line, under the lock, in append mode, and refuses a symbolic link
   as the last path part. A failed open silently drops the line. */
static void append_line(int32_t level, const char* text, const char* module, const char* source,
                        const char* function, int32_t line)
{
    pthread_mutex_lock(&g_lock);
    if (g_log_file != NULL) {
        int fd = open(g_log_file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            /* Fields are tab-separated in the order level, module, source, function, line, text,
               with a null text printed as empty. */
            dprintf(fd, "%d\t%s\t%s\t%s\t%d\t%s\n", level, module ? module : "",
                    source ? source : "", function ? function : "", line, text ? text : "");
            close(fd);
        }
    }
    pthread_mutex_unlock(&g_lock);
}

/* Texts are recorded before numbers, whatever their argument order, and the call then reaches the
   "SetConfg" hold. The told answer defaults to true. */
STANDIN_EXPORT bool SetConfg(const char* title, const char* deployment, const char* log_file,
                             int32_t value_a, bool flag_b, bool flag_a, int64_t value_b,
                             int64_t value_c, const char* extra, uint64_t qw_extra)
{
    standin_call* call = standin_begin("SetConfg");
    standin_text(call, title);
    standin_text(call, deployment);
    standin_text(call, log_file);
    standin_text(call, extra);
    standin_number(call, value_a);
    standin_number(call, flag_b);
    standin_number(call, flag_a);
    standin_number(call, value_b);
    standin_number(call, value_c);
    standin_number(call, (int64_t)qw_extra);
    standin_commit(call);
    standin_hold("SetConfg");
    bool answer = standin_answer("SetConfg", 1) != 0;
    if (answer) {
        pthread_mutex_lock(&g_lock);
        free(g_log_file);
        /* The path is replaced only on success. A successful call with a null path stops all
           appending. */
        g_log_file = log_file ? strdup(log_file) : NULL;
        pthread_mutex_unlock(&g_lock);
    }
    return answer;
}

STANDIN_EXPORT int32_t WritLog(int32_t level, const char* text, const char* module,
                               const char* source, const char* function, int32_t line)
{
    standin_call* call = standin_begin("WritLog");
    standin_number(call, level);
    standin_number(call, line);
    standin_text(call, text);
    standin_text(call, module);
    standin_text(call, source);
    standin_text(call, function);
    /* The text's address is recorded as well as its contents. */
    standin_pointer(call, text);
    standin_commit(call);
    /* The line is appended before the answer is read, so it is written even when the call is told
       to fail. */
    append_line(level, text, module, source, function, line);
    return (int32_t)standin_answer("WritLog", 0);
}

#ifndef STANDIN_OMIT_WritCustomLog
/* It records the call and returns the told answer, but appends nothing to the log file. */
STANDIN_EXPORT int32_t WritCustomLog(int32_t level, const char* text, const char* custom_name,
                                     const char* module, const char* source,
                                     const char* function, int32_t line)
{
    standin_call* call = standin_begin("WritCustomLog");
    standin_number(call, level);
    standin_number(call, line);
    standin_text(call, text);
    standin_text(call, custom_name);
    standin_text(call, module);
    standin_text(call, source);
    standin_text(call, function);
    standin_commit(call);
    return (int32_t)standin_answer("WritCustomLog", 0);
}
#endif
