// The leak check of the service host: how many threads of this process are still running,
// read from /proc/self/task.
#pragma once

namespace svc {

// Threads of this process that have not begun to exit; -1 when /proc/self/task cannot be
// listed.
int CountThreads();

// Whether the task of that id (a name under /proc/self/task) counts as running.
bool TaskCounted(const char* tid);

}  // namespace svc
