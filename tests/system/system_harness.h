// The whole system run as its users run it: the build installed with DESTDIR into a
// scratch folder (stage_install.sh), the daemon started from that install in a private
// mount namespace in which it is the install folder (run_daemon.sh), an update source on a
// real HTTP server on 127.0.0.1. What the run did is read from the install folder, from
// the logger stand-in's file "uclogs/uc.log", from the stand-ins' call log and from the
// agent stand-in's record.
#pragma once

#include <string>
#include <vector>

#include "tests/daemon/daemon_harness.h"
#include "tests/support/test_support.h"

namespace uctest {

class SystemRun {
public:
    SystemRun();

    // Writes the product state into the install folder and the update source (served
    // from source(), below "daily/"): one definition file carrying the files of
    // installedFiles() and the after-update plug-in that asks for the agent's restart.
    void BuildUpdate();
    // Writes the options file from its JSON text.
    void WriteOptions(const std::string& json);
    // Starts the installed daemon in the foreground, with extra "NAME=value" settings.
    bool StartDaemon(DaemonProcess& daemon, const std::vector<std::string>& extra = {});

    // The daemons' standard output and error, then the log: what a failure message shows.
    std::string Diagnostics() const;

    // Update cycles that reached their end.
    int CyclesEnded() const;
    bool WaitForCycles(int count, int seconds) const;

    // Installed files that differ from what the update carries (one a line), or "". The
    // installed scanver.cnf is left out: it keeps the installed version numbers.
    std::string InstallDifferences() const;

    // Files of the install's log folder, and lines the logger stand-in received, that hold
    // the text (one a line), or "".
    std::string LogsHolding(const std::string& secret) const;

    // One staging for several runs: SaveInstall keeps a copy of the install folder as it
    // is now; RestoreInstall puts that copy back and removes the records the stand-ins
    // and the daemon's output wrote beside it, so the next run starts where the first did.
    void SaveInstall();
    void RestoreInstall();
    // Every file below the scratch folder but the update source, the saved install and the
    // options file the test wrote: whatever a run wrote is among them.
    std::vector<std::string> WrittenFiles() const;

    const std::string& installDir() const { return m_installDir; }  // as installed
    std::string install() const { return m_scratch.path() + "/root" + m_installDir; }
    std::string source() const { return m_scratch / "source"; }
    std::string log() const { return install() + "/uclogs/uc.log"; }
    std::string callLog() const { return m_scratch / "calls.log"; }
    std::string agentRecord() const { return m_scratch / "agent.log"; }
    std::string output() const { return m_scratch / "daemon.out"; }
    const std::string& scratch() const { return m_scratch.path(); }
    std::string savedInstall() const { return m_scratch / "saved-install"; }

private:
    TempDir m_scratch;
    std::string m_installDir;
    std::vector<std::pair<std::string, std::string>> m_expected;  // name, bytes
};

}  // namespace uctest
