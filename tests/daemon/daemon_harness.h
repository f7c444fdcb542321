// Runs the daemon as its users do: from an install folder in a scratch folder, with the
// agent infrastructure's stand-ins beside it, as a real child process that gets real
// signals. The daemon writes its log to <install>/uclogs/uc.log through the logger
// stand-in; every call the stand-ins receive goes to calls.log in the scratch folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace uctest {

class DaemonInstall {
public:
    // Copies the daemon and the six libraries from the build's product folder into
    // <scratch>/install and the agent infrastructure's stand-ins into <scratch>/infra.
    DaemonInstall();
    const std::string& scratch() const { return m_scratch.path(); }
    // With the trailing "/", as the daemon's module path.
    std::string installDir() const { return m_scratch / "install/"; }
    std::string logFile() const { return installDir() + "uclogs/uc.log"; }
    std::string callLog() const { return m_scratch / "calls.log"; }
    // The environment a daemon of this install runs with, plus extra "NAME=value" items.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

private:
    TempDir m_scratch;
};

// A daemon process; killed (SIGKILL) and reaped if still running when the object goes.
class DaemonProcess {
public:
    DaemonProcess() = default;
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Starts program with args and exactly the given environment; with asUid/asGid the
    // child drops to that user first; with output, its standard output and error are
    // appended to that file. False when the fork fails.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, int asUid = -1, int asGid = -1,
               const std::string& output = "");
    // Takes over a process that is this one's child by adoption (see AdoptDetached).
    void adopt(pid_t pid) { m_pid = pid; }
    pid_t pid() const { return m_pid; }
    void signal(int sig) const;
    // Waits at most seconds for the process to end; its exit status, or -1 when it did not
    // exit in time, -2 when a signal ended it.
    int waitExit(int seconds);
    bool running();

private:
    pid_t m_pid = -1;
};

// The passphrase derived independently, with Python's PBKDF2, from the build's material.
std::string PythonPassphrase();
// The secret values the build was given: the wrapped and the plain options key, the
// passphrase material, and the wrapping key unless it is all digits (four digits turn up
// in logs by chance).
std::vector<std::string> BuildSecrets();

// Writes folder/openssl.cnf, a crypto configuration that offers no PBKDF2, as a strict
// policy may (only the "base" provider is active), and returns its path for OPENSSL_CONF.
std::string WriteRefusingCryptoConfig(const std::string& folder);
// Polls file until it contains text; false after seconds.
bool WaitForText(const std::string& file, const std::string& text, int seconds);
// Polls file until at least count of its lines contain text; false after seconds.
bool WaitForCount(const std::string& file, const std::string& text, int count, int seconds);
// Lines of file that contain text.
int CountLines(const std::string& file, const std::string& text);
// Makes this process the reaper of its orphaned descendants, so that a daemon that detached
// from a child of this process becomes this process's child.
void BecomeSubreaper();
// Reaps a child that this process adopted; its exit status, -2 when a signal ended it, -1
// when none ended within seconds.
int ReapAdoptedChild(int seconds);
// The child of this process running program, found within seconds; -1 when none.
pid_t FindChildRunning(const std::string& program, int seconds);

}  // namespace uctest
