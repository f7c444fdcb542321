#include "tests/service/thread_count.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace svc {
namespace {

// The kernel's "exiting" task flag: set as a thread enters its exit, before a joiner wakes.
constexpr unsigned long kTaskExiting = 0x4;

}  // namespace

// A joined thread stays listed under /proc/self/task for a moment after the join returns;
// counted, it would pass for one the service core left running, hence the exiting flag.
bool TaskCounted(const char* tid)
{
    std::ifstream stat(std::string("/proc/self/task/") + tid + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // After the name, which may hold blanks and ")": state ppid pgrp session tty tpgid flags.
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return true;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string state;
    long skipped = 0;
    unsigned long flags = 0;
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    return !(fields && (flags & kTaskExiting) != 0);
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
