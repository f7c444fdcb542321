// The leak check of the service host: how many threads of this process are still running,
// read from /proc/self/task.
#pragma once

namespace svc {

// Threads of this process that have not begun to exit; -1 when /proc/self/task cannot be
// listed. A task is left out only when its stat file shows it exiting or says it is gone; one
// whose stat file cannot be read for another reason (out of descriptors, say) is counted, and
// said so on stderr, so that a failure of the check never hides a thread.
int CountThreads();

// Whether the task of that id (a name under /proc/self/task) counts as running.
bool TaskCounted(const char* tid);

}  // namespace svc
