// A host of the update engine that drives one update cycle the way the service core
// does (create, log path, Init from a local folder or over HTTP, check, fetch,
// extract, apply, release) and installs the files it is handed. It loads updtengine.so at run time
// and links nothing of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/updtengine_iface.h"

namespace uchost {

struct HostOptions {
    std::string engineLibrary;  // full path of updtengine.so
    std::string productDir;
    std::string sourceDir;  // the local update-from folder (when urls is empty)
    std::vector<std::string> urls;  // update over HTTP from these URLs instead
    INetFetch* download = nullptr;  // the host's own download object over HTTP; when none,
                                    // the engine loads inetfetch.so from the product folder
    // Over HTTP only: the proxy (used when proxyPort is not 0) and resumable definition
    // downloads, set before the Init operation as the service core sets them.
    std::string proxyServer;
    uint16_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    bool resume = false;
    uint32_t transferTimeoutMs = 0;  // not 0: time-outs on, a transfer stalled this long ends
    std::string logDir;     // empty: no SetLogPath
    bool fetch = true;      // false skips GetApplicableUpdates
    int refuseContext = 0;  // the process context answered false (0: none)
    int stopAtExtracting = 0;  // ask the engine to stop when the N-th extraction starts
    // Called with "check", "fetch", "extract" and "apply" right before that operation.
    std::function<void(const std::string& step)> beforeStep;
    // Called with the engine once it exists and with nullptr before it is released, so
    // that another thread may ask it to stop in between.
    std::function<void(IKXUpdtengine* engine)> engineLifetime;
};

struct PlugIn {
    bool executable = false;
    bool showWindow = false;
    bool waitForCompletion = false;
    std::string path;
};

struct HostReport {
    std::string failedStep;  // empty when the cycle succeeded
    uint32_t code = 0;       // code of the last engine operation
    bool upToDate = false;
    std::vector<int> contexts;            // process contexts, in the order raised
    std::vector<std::string> extracting;  // names of progress context 3, in order
    bool restartRequested = false;
    std::vector<PlugIn> before;
    std::vector<PlugIn> after;
    std::vector<std::string> filesToInstall;  // the context-3 list as handed over
    std::vector<std::string> installed;       // product-folder paths written
    bool installFailed = false;
    std::vector<std::pair<std::string, double>> stepSeconds;  // wall time of each operation
    bool haveVersions = false;
    tagUPDTENGINE_UPDATE_INFORMATION versions{};
};

// Runs one cycle; the report says how far it came and what the engine handed over.
HostReport RunUpdateCycle(const HostOptions& options);

// Human-readable account of a report, one fact per line.
std::string Describe(const HostReport& report);

}  // namespace uchost
