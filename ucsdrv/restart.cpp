// Restarts after a successful apply: the restart type that the after-update plug-in stores,
// the agent started again from the daemon's folder, or the update client's restart asked of
// the communication service.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "common/neb_log.h"
#include "ucsdrv/installation.h"
#include "ucsdrv/platform/winxplatform.h"
#include "ucsdrv/ucsdrv.h"

uint32_t g_RestartType = RESTART_TYPE_NONE;

namespace {

constexpr const char* kSource = "ucsint";
constexpr const char kAgentName[] = "vantuagent";

// In the agent's process, before it runs: default dispositions, nothing blocked, the
// standard streams on /dev/null, no other descriptor of ours, and the usual umask instead of
// the daemon's 0. Async-signal-safe calls only.
[[noreturn]] void ExecAgent(const char* program, char* const* argv)
{
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0)
        _exit(127);
    for (int stream = 0; stream <= 2; ++stream)
        dup2(null, stream);
    close_range(3, ~0u, 0);
    umask(022);
    execv(program, argv);
    _exit(127);
}

}  // namespace

extern "C" UCSDRV_EXPORT void InitiateServiceRestart(unsigned restartType)
{
    g_RestartType = restartType;
}

bool InitiateRestart()
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    if (g_RestartType == RESTART_TYPE_AGENT)
        RestartVantuAgent();
    else if (g_RestartType == RESTART_TYPE_UPDATE_CLIENT)
        RestartUpdateClient();
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

bool RestartVantuAgent()
{
    char folder[4096];
    if (!GetModulePath(folder, sizeof folder)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "GetModulePath failed.");
        return false;
    }
    return StartAgent(folder);
}

// The agent is started without a shell, so nothing in the folder's path can change what
// runs. An intermediate child starts it and ends at once: the agent then belongs to init,
// which reaps it, and this thread waits only for the intermediate.
bool StartAgent(const std::string& folder)
{
    const std::string program = folder + kAgentName;
    char service[] = "-service";
    char restart[] = "restartVAUC";
    char* const argv[] = {const_cast<char*>(program.c_str()), service, restart, nullptr};
    const pid_t child = fork();
    if (child < 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "fork failed (Error :%d)", errno);
        return false;
    }
    if (child == 0) {
        if (fork() == 0)
            ExecAgent(program.c_str(), argv);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    NEB_LOG(NEB_LOG_INFO, kSource, "Executed command : %s %s %s", program.c_str(), service, restart);
    return true;
}

bool RestartUpdateClient()
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    char* answer = nullptr;
    if (ProcessCommand(NEB_CMD_NEB_RESTART_UC, "{UC restart}", &answer) != NEB_SUB_SUCCESS)
        NEB_LOG(NEB_LOG_ERROR, kSource, "ProcessCommand failed for NEB_CMD_NEB_RESTART_UC");
    else
        NEB_LOG(NEB_LOG_TRACE, kSource, "ProcessCommand succeed for NEB_CMD_NEB_RESTART_UC");
    FreeResponse(answer);
    return true;
}
