// The update-client daemon vaucsrvc: derives the passphrase, detaches unless given an
// argument, insists on root, sets up the logger, runs the service core until SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/neb_log.h"
#include "daemon/event_mutex.h"
#include "daemon/passphrase.h"
#include "daemon/signal_log.h"
#include "ucsdrv/platform/winxplatform.h"
#include "ucsdrv/ucsdrv.h"

// The application name of every log line in the daemon's process: the libraries refer to
// this symbol, and the program's definition is the one they find.
// (C linkage from its declaration in the log header.)
__attribute__((visibility("default"))) char* g_szAppName__ = const_cast<char*>("vaucsrvc");

static CEventMutex g_EventStop;

namespace {

constexpr int kExitFailure = 255;
constexpr int kStayInChild = -1;

// Lines of main's steps, also where a helper takes a step for it.
#define MAIN_LOG(level, fmt, ...) \
    WriteLog((level), (fmt), g_szAppName__, "ucsrvc", "main", __LINE__, ##__VA_ARGS__)

// A message for whoever watches the daemon's output, written at once: the daemon may be
// stopped or killed before a buffer would be flushed.
void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Forks; the parent's exit status, or kStayInChild in the detached child.
int Detach() {
    const pid_t pid = fork();
    if (pid < 0) {
        Say("fork() failed.");
        return kExitFailure;
    }
    if (pid > 0) return 0;
    umask(0);
    if (setsid() < 0) return kExitFailure;
    if (chdir("/") != 0) return kExitFailure;
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return kExitFailure;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(null, fd);
    if (null > STDERR_FILENO) close(null);
    return kStayInChild;
}

}  // namespace

void SigTermHandler(int signal) {
    EnterSignalHandler();
    bool set = false;
    if (signal == SIGTERM) set = g_EventStop.Set();
    NoteSignal(signal, set);
    LeaveSignalHandler();
}

void InitializeLogger() {
    if (Subscribe(NEB_SERVICE_LOGGER, "") != NEB_SUB_SUCCESS) {
        Say("Subscribe to logger failed");
        return;
    }
    char folder[260];
    if (!GetModulePath(folder, sizeof folder)) {
        Say("GetModulePath Failed");
        return;
    }
    const std::string logPath = std::string(folder) + "uclogs/" + "uc.log";
    tagLOGCONFIG config;
    config.pszTitle = "VantuAgent Update Client";
    config.pszLogFilePath = logPath.c_str();
    config.bFlagA = true;
    config.nValueA = 2;
    config.bFlagB = true;
    config.nValueB = 10;
    config.nValueC = 1;
    config.eDeploymentType = DEPLOYMENT_DEFAULT;
    config.pszExtra = "";
    if (SetConfig(&config))
        NEB_LOG(NEB_LOG_TRACE, "ucsrvc", "Logger configured");
    else
        Say("Error Occured while setting log configurations\n");
}

namespace {

// Installs the handlers; the status to end with, or 0 to go on.
int InstallSignalHandling() {
    struct sigaction action {};
    action.sa_handler = SigTermHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        std::fprintf(stderr, "%s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// From the logger's set-up to the service core's clean stop; the exit status.
// generated: the passphrase derivation's result, logged once there is a log.
int RunServiceCore(const char* passphrase, int64_t generated) {
    InitializeLogger();
    // The service core still starts: the subscription then fails as with any passphrase
    // the service refuses.
    if (generated != 0)
        MAIN_LOG(NEB_LOG_ERROR, "GenerateNEBPassphrase failed. Error: %d", static_cast<int>(generated));
    MAIN_LOG(NEB_LOG_TRACE, "After Calling InitializeLogger");
    MAIN_LOG(NEB_LOG_TRACE, "Before calling UpdateClientCoreStartUp().");
    // The service core's threads inherit the mask in force while it starts them, so the
    // stop signals are handled on this thread only, never on a worker that is being
    // cancelled. A signal sent meanwhile stays pending and is handled right after.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    const bool started = UpdateClientCoreStartUp(passphrase);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        MAIN_LOG(NEB_LOG_ERROR, "UpdateClientCoreStartUp() failed.");
        return kExitFailure;
    }
    MAIN_LOG(NEB_LOG_TRACE, "After calling UpdateClientCoreStartUp().");
    int signalled = 0;
    if (g_EventStop.Wait(&signalled, 0) == 0) {
        MAIN_LOG(NEB_LOG_ERROR, "g_EventStop.Wait() failed.");
        return kExitFailure;
    }
    MAIN_LOG(NEB_LOG_TRACE, "Before UpdateClientCoreCleanUp().");
    if (!UpdateClientCoreCleanUp()) {
        MAIN_LOG(NEB_LOG_ERROR, "UpdateClientCoreCleanUp() failed.");
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    char passphrase[100] = {};
    int size = sizeof passphrase;
    const int64_t generated = GenerateNEBPassphrase(passphrase, &size);

    if (argc == 1) {
        const int status = Detach();
        if (status != kStayInChild) return status;
    }
    if (getuid() != 0) return kExitFailure;

    // Started before the handlers, so no signal line is lost; stopped (its lines written)
    // before the last line of main.
    SignalLogRelay relay;
    relay.Start();
    if (const int status = InstallSignalHandling()) return status;

    const int status = RunServiceCore(passphrase, generated);
    OPENSSL_cleanse(passphrase, sizeof passphrase);  // the service core keeps its own copy
    relay.Stop();
    if (status == 0) MAIN_LOG(NEB_LOG_TRACE, "Exit successfully.");
    return status;
}
