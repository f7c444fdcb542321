// Runs the service core the way the daemon does, in a scratch product folder: the host
// program, the service, interface, engine and download libraries, the plug-ins and the agent
// stand-in are copied into the folder, the options file is written from JSON, and the host
// is started there with the agent-infrastructure stand-ins. What the run did is read back
// from the logger stand-in's "uclogs/uc.log", the stand-ins' call log and the agent record;
// every log of a run is kept under the test log folder for the secret check.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace svc {

// The waits of the service library under test: the product's divided by the test divisor.
constexpr uint64_t kCycleWaitMs = 7200000ull / UC_TEST_TIME_DIVISOR;
constexpr uint64_t kShortPauseMs = 10000ull / UC_TEST_TIME_DIVISOR;
constexpr uint64_t kLongPauseMs = 180000ull / UC_TEST_TIME_DIVISOR;
// Bound of the tests' waits for what a few cycles do, generous for instrumented builds on a
// loaded machine; a wait that is met ends at once.
constexpr int kWaitMs = static_cast<int>(3 * kCycleWaitMs) + 60000;

// Polls until the condition holds or the time (ms) is up; true when it held.
bool WaitUntil(const std::function<bool()>& condition, int ms);

// Copies the host program and every library of the product into folder (created when
// missing), with the agent stand-in as "vantuagent".
void InstallProduct(const std::string& folder);
// Writes folder/ucopt.dat holding the options JSON.
void WriteOptions(const std::string& folder, const std::string& json);

// One run of the host in a product folder; killed when the object goes while it runs.
class Host {
public:
    // records: a folder for the call log and the agent and plug-in records (outside the
    // product folder). env: more NAME=value settings, e.g. "UC_STANDIN_ANSWERS=WritLog=1".
    Host(const std::string& folder, const std::string& records,
         const std::vector<std::string>& env = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Sends SIGTERM and waits at most ms for the end; true when the host ended with status 0.
    bool Stop(int ms);
    // What the host printed ("started", then "threads <n>" after the clean-up).
    std::string Output() const;
    // Threads of the host after the service core's clean-up, not counting those the
    // process ran before its start-up: 1 when every thread of the service core was joined.
    int ThreadsLeft() const;

    std::string Log() const;         // the logger stand-in's file
    std::string Calls() const;       // one line per call received by a stand-in
    std::string AgentRuns() const;   // one line per start of the agent stand-in
    std::string PluginCalls() const; // one line per call of a plug-in stand-in

    // Count of lines of the log whose message contains text.
    int LogCount(const std::string& text) const;
    // Count of notifications 1004 and of restart commands 1006 sent.
    int Notifications() const;
    int RestartCommands() const;
    // Count of update cycles that began, and that reached their end.
    int CyclesStarted() const;
    int CyclesEnded() const;

private:
    void KeepLogs() const;

    std::string m_folder;
    std::string m_records;
    pid_t m_pid = -1;
};

}  // namespace svc
