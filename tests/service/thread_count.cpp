#include "tests/service/thread_count.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace svc {
namespace {

// The kernel's "exiting" task flag: set as a thread enters its exit, before a joiner wakes.
constexpr unsigned long kTaskExiting = 0x4;

// Whether a task whose stat file failed with error counts: not when the task is gone;
// otherwise yes, and said so, since the failure is the check's own and must not hide a thread.
bool CountedDespite(int error, const std::string& path)
{
    if (error == ENOENT || error == ESRCH)
        return false;
    std::fprintf(stderr, "thread count: %s: %s; counted as running\n", path.c_str(), std::strerror(error));
    return true;
}

}  // namespace

// A joined thread stays listed under /proc/self/task for a moment after the join returns;
// counted, it would pass for one the service core left running, hence the exiting flag.
bool TaskCounted(const char* tid)
{
    const std::string path = std::string("/proc/self/task/") + tid + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CountedDespite(errno, path);
    // The whole file: the thread's name, in parentheses, may hold blanks, ")" and newlines.
    std::string text;
    char buffer[1024];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (errno == EINTR)
            continue;
        const int error = errno;
        close(fd);
        return CountedDespite(error, path);
    }
    close(fd);
    // After the name: state ppid pgrp session tty tpgid flags.
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return true;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string state;
    long skipped = 0;
    unsigned long flags = 0;
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    return !fields || (flags & kTaskExiting) == 0;
}

int CountThreads()
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.' && TaskCounted(entry->d_name);
    closedir(dir);
    return count;
}

}  // namespace svc
