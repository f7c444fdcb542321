// The pipe between the signal handler and the thread that logs its lines. The pipe stays
// open until the process ends, so a late signal never writes into a reused descriptor.
#include "daemon/signal_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "common/neb_log.h"

namespace {

constexpr unsigned char kQuit = 0;
constexpr unsigned char kSetFailed = 0x80;  // beside the signal number (below 0x80)

std::atomic<int> g_readEnd{-1};
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_handlersRunning{0};
pthread_t g_thread;

static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

// The lines carry the handler's name: they are its lines, written on its behalf.
void Line(int level, const char* text) {
    WriteLog(level, "%s", g_szAppName__, "ucsrvc", "SigTermHandler", __LINE__, text);
}

void LogSignal(unsigned char note) {
    Line(NEB_LOG_TRACE, "Entry.");
    if ((note & ~kSetFailed) == SIGTERM) {
        Line(NEB_LOG_INFO, "SIGTERM received.");
        if (note & kSetFailed)
            Line(NEB_LOG_ERROR, "g_EventStop.Set() failed.");
        else
            Line(NEB_LOG_INFO, "g_EventStop.Set() success.");
    } else {
        Line(NEB_LOG_ERROR, "Unknown Signal received.");
    }
    Line(NEB_LOG_TRACE, "Exit successfully.");
}

void* RelayThread(void*) {
    // Signals go to the other threads; this one only reads the pipe.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const int fd = g_readEnd.load();
    for (;;) {
        unsigned char note = kQuit;
        const ssize_t got = read(fd, &note, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || note == kQuit) break;
        LogSignal(note);
    }
    return nullptr;
}

void PauseBriefly() {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
}

}  // namespace

void EnterSignalHandler() { g_handlersRunning.fetch_add(1); }
void LeaveSignalHandler() { g_handlersRunning.fetch_sub(1); }

void NoteSignal(int signal, bool stopEventSet) {
    const int fd = g_writeEnd.load();
    if (fd < 0) return;
    const int saved = errno;
    unsigned char note = static_cast<unsigned char>(signal & 0x7f);
    if (signal == SIGTERM && !stopEventSet) note |= kSetFailed;
    // Non-blocking: with the pipe full the line is dropped rather than the handler stuck.
    (void)!write(fd, &note, 1);
    errno = saved;
}

bool SignalLogRelay::Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_readEnd.store(fds[0]);
    g_writeEnd.store(fds[1]);
    if (pthread_create(&g_thread, nullptr, RelayThread, nullptr) != 0) return false;
    m_started = true;
    return true;
}

void SignalLogRelay::Stop() {
    if (!m_started) return;
    m_started = false;
    // A handler that has set the stop event may not have written its note yet; one that
    // never finishes (its thread ended inside it) costs its lines, not the stop.
    for (int i = 0; i < 1000 && g_handlersRunning.load() != 0; ++i) PauseBriefly();
    const unsigned char quit = kQuit;
    while (write(g_writeEnd.load(), &quit, 1) != 1) {
        if (errno != EAGAIN && errno != EINTR) {
            pthread_cancel(g_thread);  // blocked in read, a cancellation point
            break;
        }
        PauseBriefly();  // the pipe is full; the thread is draining it
    }
    pthread_join(g_thread, nullptr);
}
