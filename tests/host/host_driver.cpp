// One update cycle through updtengine.so, loaded at run time, with a process
// callback that records what it is handed and installs the files of context 3.
#include "tests/host/host_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <sstream>
#include <vector>

namespace uchost {
namespace {

// Owns a dlopen handle and closes it once on destruction. The handle stays null when loading
// fails, which RunUpdateCycle checks before any dlsym. RTLD_NOW resolves every symbol at load
// time, so a missing one fails here and not in the middle of a cycle.
struct Library {
    void* handle = nullptr;
    explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// Owns a descriptor; a negative value means none, so the result of a failed open can be stored and
// nothing is closed.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Text after the last "/", or the whole path when there is none: "/a/b/c.so" gives "c.so" and
// "dir/" gives "".
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces destination with a copy of source; never follows a link at destination.
bool InstallFile(const std::string& source, const std::string& destination)
{
    // The source is opened first, so a missing source leaves the destination untouched.
    Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return false;
    // Removing the old destination first lets O_EXCL demand a fresh file. A link created there
    // before the open makes the open fail instead of being written through.
    if (unlink(destination.c_str()) != 0 && errno != ENOENT)
        return false;
    Fd out(open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0)
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        // A write may take less than it was given, so this loop moves on by each partial count. If
        // 1048576 bytes were read and 65536 are written, the next write starts at offset 65536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out.fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
    }
    // The copy counts only when fsync succeeds.
    return fsync(out.fd) == 0;
}

// Shared by OnProgress and OnProcess through their context pointer. It points at the options and
// report of one RunUpdateCycle call and is valid only during that call.
struct CycleState {
    const HostOptions* options = nullptr;
    HostReport* report = nullptr;
    IKXUpdtengine* engine = nullptr;
    int extractions = 0;
};

// Acts only on extraction notices, which it records in order. When the running count reaches
// stopAtExtracting, it asks the engine to stop: with 2, the second notice does. The count is at
// least 1 after the increment, so 0 never matches.
void OnProgress(enumUPDATE_PROGRESS_CONTEXT_ID id, const std::string& text, void* context)
{
    auto* state = static_cast<CycleState*>(context);
    if (id != UPDATE_PROGRESS_CONTEXT_ID_EXTRACTING)
        return;
    state->report->extracting.push_back(text);
    if (++state->extractions == state->options->stopAtExtracting && state->engine)
        state->engine->NotifyStopUpdate();
}

// Treats data as the engine's list of before/after entries and copies them, so the report keeps
// none of the engine's memory once the callback returns.
std::vector<PlugIn> CopyPlugIns(void* data)
{
    std::vector<PlugIn> out;
    for (const auto& info : *static_cast<std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO>*>(data))
        out.push_back({info.bIsExecutable, info.bShowWindow, info.bWaitForCompletion, info.strFilePath});
    return out;
}

// Records each context id in the order raised, then copies what that context hands over. The
// answer is false for the context named by refuseContext and for a failed install, and true
// otherwise.
bool OnProcess(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, void* context)
{
    auto* state = static_cast<CycleState*>(context);
    HostReport& report = *state->report;
    report.contexts.push_back(static_cast<int>(id));
    switch (id) {
    case UPDATE_PROCESS_CONTEXT_ID_RESTART_REQUIRED:
        report.restartRequested = true;
        break;
    case UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE:
        report.before = CopyPlugIns(data);
        break;
    case UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE: {
        const auto& files = *static_cast<std::list<std::string>*>(data);
        report.filesToInstall.assign(files.begin(), files.end());
        // A refused apply still records the list but installs nothing; the final return then
        // answers false.
        if (state->options->refuseContext == static_cast<int>(id))
            break;
        const auto started = std::chrono::steady_clock::now();
        std::string product = state->options->productDir;
        // "/opt/p" becomes "/opt/p/", so every file lands directly in the product folder under its
        // base name.
        if (product.empty() || product.back() != '/')
            product += '/';
        for (const std::string& file : files) {
            const std::string destination = product + BaseName(file);
            // The first failed copy ends the callback at once: later files are not installed and
            // no install time is recorded.
            if (!InstallFile(file, destination)) {
                report.installFailed = true;
                return false;
            }
            report.installed.push_back(destination);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // Recorded as its own entry, although the time is also counted inside the apply step.
        report.stepSeconds.emplace_back("install (in apply)", took.count());
        break;
    }
    case UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE:
        report.after = CopyPlugIns(data);
        break;
    case UPDATE_PROCESS_CONTEXT_ID_FINAL_NOTIFICATION:
        report.versions = *static_cast<tagUPDTENGINE_UPDATE_INFORMATION*>(data);
        report.haveVersions = true;
        break;
    }
    return state->options->refuseContext != static_cast<int>(id);
}

}  // namespace

// Loads the library, creates the engine, then sets the log path. It then runs Init from a local
// folder or over HTTP, with the HTTP settings applied before Init. After that come check, an
// optional fetch, extract and apply, and finally release. Any failure ends the run with the name
// of that step.
HostReport RunUpdateCycle(const HostOptions& options)
{
    HostReport report;
    // Declared first, so the library is unloaded only after the engine has been destroyed on every
    // return path.
    Library library(options.engineLibrary);
    auto create = library.handle ? reinterpret_cast<PFN_InitUpdtEngineInstance>(
                                       dlsym(library.handle, "InitUpdtEngineInstance"))
                                 : nullptr;
    auto destroy = library.handle ? reinterpret_cast<PFN_DeinitUpdtEngineInstance>(
                                        dlsym(library.handle, "DeinitUpdtEngineInstance"))
                                  : nullptr;
    // Both a failed dlopen and a missing symbol are reported as "load".
    if (!create || !destroy) {
        report.failedStep = "load";
        return report;
    }

    IKXUpdtengine* engine = nullptr;
    uint32_t err = 0;
    if (!create(&engine, &err) || !engine) {
        report.failedStep = "create";
        report.code = err;
        return report;
    }

    CycleState state;
    state.options = &options;
    state.report = &report;
    state.engine = engine;

    if (options.engineLifetime)
        options.engineLifetime(engine);
    // Tells engineLifetime that the engine is going away before releasing it. Stop and Deinit run
    // only after a successful Init, while destroy always runs.
    auto fail = [&](const char* step, bool initialised) {
        if (options.engineLifetime)
            options.engineLifetime(nullptr);
        report.failedStep = step;
        report.code = err;
        uint32_t ignored = 0;
        if (initialised) {
            engine->NotifyStopUpdate();
            engine->Deinit(&ignored);
        }
        destroy(engine, &ignored);
        return report;
    };
    auto started = std::chrono::steady_clock::now();
    // Restarts the clock after beforeStep returns, so a step's time excludes the callback.
    auto announce = [&](const char* step) {
        if (options.beforeStep)
            options.beforeStep(step);
        started = std::chrono::steady_clock::now();
    };
    // Called only when a step succeeds, so a failed step has no time entry.
    auto finished = [&](const char* step) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        report.stepSeconds.emplace_back(step, took.count());
    };

    if (!options.logDir.empty() && !engine->SetLogPath(options.logDir, &err))
        return fail("log path", false);
    if (options.urls.empty()) {
        if (!engine->InitUpdateFromLocalPath(options.productDir, options.sourceDir, &err,
                                             OnProgress, &state))
            return fail("init", false);
    } else {
        if (options.download && !engine->SetHttpCustomInetFetchInterface(options.download, &err))
            return fail("download object", false);
        if (options.proxyPort != 0 &&
            !engine->SetHttpProxyOptions(options.proxyServer, options.proxyPort, options.proxyUser,
                                         options.proxyPassword, &err))
            return fail("proxy", false);
        if (!engine->SetHttpDownloadResumeOptions(options.resume, &err))
            return fail("resume", false);
        // One value is given for all three time-out intervals.
        if (options.transferTimeoutMs != 0 &&
            !engine->SetHttpTimeoutIntervalOptions(true, options.transferTimeoutMs,
                                                   options.transferTimeoutMs,
                                                   options.transferTimeoutMs))
            return fail("time-outs", false);
        const std::list<std::string> urls(options.urls.begin(), options.urls.end());
        if (!engine->InitUpdateOverHttp(options.productDir, urls, &err, OnProgress, &state))
            return fail("init", false);
    }

    bool upToDate = false;
    announce("check");
    if (!engine->CheckForUpdates(&upToDate, &err))
        return fail("check", true);
    finished("check");
    // The check, or else the fetch, may report the product up to date, which skips extract and
    // apply.
    if (!upToDate) {
        if (options.fetch) {
            announce("fetch");
            if (!engine->GetApplicableUpdates(&upToDate, &err))
                return fail("fetch", true);
            finished("fetch");
        }
        if (!upToDate) {
            announce("extract");
            if (!engine->ExtractUpdates(&err))
                return fail("extract", true);
            finished("extract");
            announce("apply");
            if (!engine->ApplyUpdates(&err, OnProcess, &state))
                return fail("apply", true);
            finished("apply");
        }
    }
    report.upToDate = upToDate;
    // The code of the last successful operation.
    report.code = err;

    uint32_t ignored = 0;
    announce("release");
    // As in fail, the lifetime callback hears of the release before stop, Deinit and destroy.
    if (options.engineLifetime)
        options.engineLifetime(nullptr);
    engine->NotifyStopUpdate();
    engine->Deinit(&ignored);
    destroy(engine, &ignored);
    finished("release");
    return report;
}

std::string Describe(const HostReport& report)
{
    std::ostringstream out;
    // A failed step takes precedence over upToDate.
    if (!report.failedStep.empty())
        out << "result: failed at " << report.failedStep << ", code " << report.code << "\n";
    else if (report.upToDate)
        out << "result: up to date\n";
    else
        out << "result: updated\n";
    for (const std::string& name : report.extracting)
        out << "extracted: " << name << "\n";
    if (report.restartRequested)
        out << "restart required\n";
    auto plugIns = [&](const char* when, const std::vector<PlugIn>& list) {
        for (const PlugIn& p : list)
            out << when << ": " << p.path << (p.executable ? " (program" : " (library")
                << (p.showWindow ? ", window" : "") << (p.waitForCompletion ? ", wait" : "")
                << ")\n";
    };
    plugIns("before-update", report.before);
    for (const std::string& file : report.filesToInstall)
        out << "to install: " << file << "\n";
    for (const std::string& file : report.installed)
        out << "installed: " << file << "\n";
    plugIns("after-update", report.after);
    if (report.haveVersions) {
        const auto& v = report.versions;
        // snprintf cuts the line at 160 bytes rather than overflowing.
        char line[160];
        snprintf(line, sizeof line,
                 "version: %d.%02d (%04u-%02u-%02u %02u:%02u:%02u) -> %d.%02d (%04u-%02u-%02u "
                 "%02u:%02u:%02u)\n",
                 v.shFromMajor, v.shFromMinor, v.stFromDate.wYear, v.stFromDate.wMonth,
                 v.stFromDate.wDay, v.stFromDate.wHour, v.stFromDate.wMinute,
                 v.stFromDate.wSecond, v.shToMajor, v.shToMinor, v.stToDate.wYear,
                 v.stToDate.wMonth, v.stToDate.wDay, v.stToDate.wHour, v.stToDate.wMinute,
                 v.stToDate.wSecond);
        out << line;
    }
    for (const auto& step : report.stepSeconds) {
        char line[80];
        // A step name long enough to exceed 80 bytes is cut.
        snprintf(line, sizeof line, "time %s: %.3f s\n", step.first.c_str(), step.second);
        out << line;
    }
    return out.str();
}

}  // namespace uchost
