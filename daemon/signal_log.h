// The daemon's signal lines. A signal handler may not log, so it only notes the signal
// (and the result of setting the stop event) as one byte in a pipe; a thread of the daemon
// reads the pipe and writes the lines. The relay object owns the pipe and the thread.
#pragma once

#include <pthread.h>

class SignalLogRelay {
public:
    SignalLogRelay() = default;
    ~SignalLogRelay() { Stop(); }
    SignalLogRelay(const SignalLogRelay&) = delete;
    SignalLogRelay& operator=(const SignalLogRelay&) = delete;

    // Opens the pipe and starts the thread; false when either fails (the lines are lost).
    bool Start();
    // Writes the lines of every signal noted so far, then ends and joins the thread.
    void Stop();

private:
    bool m_started = false;
};

// Async-signal-safe: notes a signal and, for SIGTERM, whether the stop event was set.
void NoteSignal(int signal, bool stopEventSet);
// Marks a handler running, so that Stop waits for the note it is about to write.
void EnterSignalHandler();
void LeaveSignalHandler();
