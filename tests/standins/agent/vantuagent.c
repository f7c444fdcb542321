/* Stand-in of the agent program: appends one line describing how it was started to the file
 * named by UC_AGENT_RECORD, then ends. The line holds its arguments after the program name
 * (tab-separated, between "args" and "end"), the count of blocked and of ignored signals,
 * where its standard streams lead, how many other descriptors it inherited and its umask:
 *   args<TAB>-service<TAB>restartVAUC<TAB>end<TAB>blocked=0<TAB>ignored=0<TAB>
 *   streams=/dev/null,/dev/null,/dev/null<TAB>inherited=0<TAB>umask=0022 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int count_signals(void)
{
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, NULL, &blocked);
    int count = 0;
    for (int s = 1; s < NSIG; ++s)
        count += sigismember(&blocked, s) == 1;
    return count;
}

static int count_ignored(void)
{
    int count = 0;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction action;
        if (sigaction(s, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
            ++count;
    }
    return count;
}

static void stream_target(int fd, char* out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

/* Descriptors above 2, apart from the one listing the folder. */
static int count_inherited(void)
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == NULL)
        return -1;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(dir))
            ++count;
    }
    closedir(dir);
    return count;
}

int main(int argc, char** argv)
{
    const char* record = getenv("UC_AGENT_RECORD");
    if (record == NULL)
        return 1;
    char line[8192];
    size_t used = (size_t)snprintf(line, sizeof line, "args");
    for (int i = 1; i < argc && used < sizeof line; ++i)
        used += (size_t)snprintf(line + used, sizeof line - used, "\t%s", argv[i]);
    char in[256], out[256], err[256];
    stream_target(0, in, sizeof in);
    stream_target(1, out, sizeof out);
    stream_target(2, err, sizeof err);
    const int inherited = count_inherited();
    const mode_t mask = umask(0);
    umask(mask);
    if (used < sizeof line)
        snprintf(line + used, sizeof line - used,
                 "\tend\tblocked=%d\tignored=%d\tstreams=%s,%s,%s\tinherited=%d\tumask=%04o\n",
                 count_signals(), count_ignored(), in, out, err, inherited, (unsigned)mask);
    int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 1;
    ssize_t written = write(fd, line, strlen(line));
    close(fd);
    return written > 0 ? 0 : 1;
}
