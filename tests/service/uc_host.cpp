// A host of the service core for the tests, standing where the daemon stands: copied with
// the libraries into a scratch product folder and run there, it sets up the logger service
// with "uclogs/uc.log" of its folder, starts the service core, waits for SIGTERM, stops the
// service core and prints how many threads are left ("threads <n>") before it ends.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "nebint/nebint.h"
#include "tests/service/thread_count.h"
#include "ucsdrv/platform/winxplatform.h"
#include "ucsdrv/ucsdrv.h"

namespace {
char s_szHost[] = "uchost";

void* Nothing(void*) { return nullptr; }
}  // namespace

extern "C" {
__attribute__((visibility("default"))) char* g_szAppName__ = s_szHost;
}

int main(int argc, char** argv)
{
    // SIGTERM is taken by sigwait below; every thread inherits the blocked mask, which the
    // agent started by the service core must not.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // The daemon's umask, which whatever the service core starts must not inherit.
    umask(0);

    char folder[4096];
    if (!GetModulePath(folder, sizeof folder))
        return 2;
    const std::string logFolder = std::string(folder) + "uclogs/";
    const std::string logFile = logFolder + "uc.log";
    mkdir(logFolder.c_str(), 0755);
    if (Subscribe(NEB_SERVICE_LOGGER, "") != NEB_SUB_SUCCESS)
        return 3;
    tagLOGCONFIG config;
    config.pszTitle = "VantuAgent Update Client";
    config.pszLogFilePath = logFile.c_str();
    SetConfig(&config);

    // A first thread started and joined: a sanitizer that runs a thread of its own has it
    // running from here on, so the baseline counts it.
    pthread_t first;
    if (pthread_create(&first, nullptr, Nothing, nullptr) == 0)
        pthread_join(first, nullptr);
    const int baseline = svc::CountThreads();
    UpdateClientCoreStartUp(argc > 1 ? argv[1] : "host-passphrase");
    std::printf("started\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    UpdateClientCoreCleanUp();
    std::printf("baseline %d threads %d\n", baseline, svc::CountThreads());
    std::fflush(stdout);
    UnSubscribe(NEB_SERVICE_LOGGER);
    return 0;
}
