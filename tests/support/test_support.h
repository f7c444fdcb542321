// Helpers shared by the test programs: scratch folders, small file I/O, running tools.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uctest {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Calls onExpiry once, on a thread of its own, when the object still lives after bound.
// A test whose operation would wait for minutes with a fault in place ends it this way,
// and its time check then reports how long it took. The destructor cancels and joins.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds bound, std::function<void()> onExpiry);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cancelled;
    bool m_done = false;
    std::thread m_thread;
};

// Environment variables (the stand-ins' switches) set for one test, unset again when the
// object goes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const std::string& name, const std::string& value);

private:
    std::vector<std::string> m_names;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
bool Exists(const std::string& path);
// Mode bits (07777) of a path, not following a final link; -1 when missing.
int ModeOf(const std::string& path);

// Runs a command through /bin/sh; returns its exit status (-1 when it did not exit).
int Run(const std::string& command);
// Runs a command through /bin/sh and returns what it printed on standard output.
std::string Capture(const std::string& command);
// Runs the fixture builder with the given arguments; fails the test on a non-zero status.
void BuildFixture(const std::vector<std::string>& args);
// Runs the fixture builder with the given arguments and returns what it printed.
std::string FixtureOutput(const std::vector<std::string>& args);
// Writes a scanver.cnf of that version and date into folder, under a name of its own for
// each version and day, and returns its path.
std::string ScanverFixture(const std::string& folder, int major, int minor,
                           const std::string& date);

// The text with every "from" replaced by "to".
std::string Replaced(std::string text, const std::string& from, const std::string& to);

// The pieces of a password that no log may hold: each run of 3 or more characters between
// "/", "?", "#", "@", ":" and ";", where a cut of the URL around it may split it.
std::vector<std::string> PasswordPieces(const std::string& password);
// The pieces of the password that text holds, one a line; "" when it holds none.
std::string PiecesHeld(const std::string& text, const std::string& password);

}  // namespace uctest
