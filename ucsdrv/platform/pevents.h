// Win32-style events for POSIX threads: manual- and automatic-reset events, a probe with a
// zero time-out and a wait for any of several events. The scheduler uses manual-reset
// events only.
#pragma once

#include <cstdint>

namespace neosmart {

struct neosmart_event_t_;
typedef neosmart_event_t_* neosmart_event_t;

// Time-outs in milliseconds: 0 probes without blocking, WAIT_INFINITE waits without limit.
constexpr uint64_t WAIT_INFINITE = ~uint64_t{0};
// Result of a wait that timed out (ETIMEDOUT); 0 means the wait succeeded.
constexpr int WAIT_TIMEOUT = 110;

neosmart_event_t CreateEvent(bool manualReset = false, bool initialState = false);
int DestroyEvent(neosmart_event_t event);
int SetEvent(neosmart_event_t event);
int ResetEvent(neosmart_event_t event);
int WaitForEvent(neosmart_event_t event, uint64_t milliseconds = WAIT_INFINITE);
// Waits for any (waitAll false) or all of count events. On success with waitAll false,
// index is the position of the event taken; an event signalled when the call starts is
// found in array order. On time-out the result is WAIT_TIMEOUT and index -1. The deadline
// is fixed when the call starts.
int WaitForMultipleEvents(neosmart_event_t* events, int count, bool waitAll,
                          uint64_t milliseconds, int& index);

}  // namespace neosmart
