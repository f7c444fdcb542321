// Test servers for the download tests: process control, free ports, readiness probes and
// the parsing of the servers' request logs.
#include "tests/servers/test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

// Passed unchanged to every process started through Spawn.
extern char** environ;

namespace uctest {
namespace {

// Directory holding the server scripts; every script path below is built from it.
const std::string kServersDir = UC_SERVERS_DIR;
// Every server, probe and URL in this file uses this loopback address.
const char kLocalHost[] = "127.0.0.1";
// Generous: a loaded machine running the suite in parallel starts processes slowly.
constexpr auto kStartTimeout = std::chrono::seconds(90);
// How long accessLog and requests wait for the logs to catch up before returning whatever is
// logged by then.
constexpr auto kLogSettleTimeout = std::chrono::seconds(10);
// Each attempt takes fresh free ports, because a port returned by FreePort can be taken by another
// process before the server binds it.
constexpr int kStartAttempts = 5;

using Clock = std::chrono::steady_clock;

// The shared polling step of every wait loop here: 10 ms.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Owns one descriptor and closes it when it goes out of scope. It cannot be copied, so only one
// owner closes it. A negative value is held but never closed, so a failed socket() can be wrapped
// and then checked through get().
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The URL of path on 127.0.0.1:port.
std::string LocalUrl(bool tls, unsigned short port, const std::string& path)
{
    return std::string(tls ? "https://" : "http://") + kLocalHost + ":" + std::to_string(port) +
           path;
}

// IPv4 loopback address with the port in network byte order, used alike for binding, connecting
// and the hanging-port fillers.
sockaddr_in LocalAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, kLocalHost, &address.sin_addr);
    return address;
}

// Binds 127.0.0.1:wanted and returns the socket; with 0 the kernel picks a free port.
int BindPort(unsigned short wanted, unsigned short* port)
{
    // Close-on-exec keeps the socket out of the servers spawned later.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address = LocalAddress(wanted);
    socklen_t length = sizeof(address);
    // getsockname reads back the port actually bound, which is needed when wanted is 0. If either
    // step fails, the socket is closed before throwing, so the caller never receives a descriptor.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind to 127.0.0.1:" + std::to_string(wanted) + " failed");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int BindAnyPort(unsigned short* port) { return BindPort(0, port); }

// A port free at this moment. A server started on it may still lose it to another
// process; the start loops notice that (the server exits) and take another.
unsigned short FreePort()
{
    // The probe socket closes when fd leaves scope, which releases the port before it is returned
    // to the caller.
    unsigned short port = 0;
    Fd fd(BindAnyPort(&port));
    return port;
}

// Sends request to 127.0.0.1:port and reads the answer until the peer closes.
std::string Exchange(unsigned short port, const std::string& request)
{
    // Returns an empty string on any failure to create, connect or send. Callers treat that as no
    // answer yet.
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return "";
    // The 5 s timeouts bound a stalled peer. A receive timeout ends the read loop below with
    // whatever had arrived.
    timeval timeout{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address = LocalAddress(port);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return "";
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a peer that closes early produce an error here instead of a SIGPIPE
        // in the test process.
        ssize_t n = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return "";
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    // Reads until the peer closes (recv returns 0), because the requests sent here are HTTP/1.0.
    // An interrupted recv is retried.
    for (;;) {
        ssize_t n = recv(fd.get(), buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

// The system interpreter when there is one: the server needs only the standard library,
// and a version-manager shim in front of another interpreter is slow to start under load.
std::string Python()
{
    // UC_PYTHON is the fallback interpreter when /usr/bin/python3 is not executable.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : UC_PYTHON;
}

// Two random_device values written in hex with no separator between them. The nginx probe looks
// for this value in its answer.
std::string RandomToken()
{
    std::random_device device;
    std::ostringstream out;
    out << std::hex << device() << device();
    return out.str();
}

// Splits on newlines and drops empty lines, so a trailing newline adds no entry. The m_skip
// offsets are counted the same way, which keeps them consistent with this function.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Text that fails to parse yields a null value instead of an exception, so callers test isObject()
// or compare fields.
Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

// The JSON lines of a request log, from line `skip` on.
std::vector<AccessEntry> ParseAccessLog(const std::vector<std::string>& lines, size_t skip)
{
    // Lines that are not JSON objects are skipped. A missing key reads through jsoncpp as empty, 0
    // or false.
    std::vector<AccessEntry> entries;
    for (size_t i = skip; i < lines.size(); ++i) {
        Json::Value value = ParseJson(lines[i]);
        if (!value.isObject())
            continue;
        AccessEntry entry;
        entry.method = value["method"].asString();
        entry.uri = value["uri"].asString();
        entry.range = value["range"].asString();
        entry.status = value["status"].asInt();
        entry.bytes = value["bytes"].asUInt64();
        entry.proxyAuthorization = value["proxy_auth"].asBool();
        entries.push_back(entry);
    }
    return entries;
}

// Everything after the first blank line that ends the headers. It is empty when there is none, for
// example after a failed Exchange.
std::string Body(const std::string& answer)
{
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Names that go into a configuration file unquoted.
void RequirePlainWord(const std::string& text, const char* what)
{
    // Only ASCII letters, digits, '.', '_' and '-' are accepted, and the text must not be empty.
    // For example, "p@ss" throws.
    if (text.empty() || text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789._-") != std::string::npos)
        throw std::runtime_error(std::string("unsupported characters in the proxy ") + what);
}

// Retries on EINTR. Returns the exit code, or -1 when waitpid fails or the process ended by a
// signal.
int WaitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// posix_spawn of argv with default signal handling and an empty signal mask; output
// to file when given, else inherited.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile, bool ownGroup)
{
    // The pointers refer into argv's strings, which outlive posix_spawn because argv is a
    // parameter.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Every signal is reset to its default and nothing is blocked in the child. Signals the test
    // process ignores or blocks therefore do not carry over, and stop()'s SIGTERM reaches the
    // server.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its pid. The killpg(m_pid,
        // …) calls in running and stop depend on this.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    if (!outputFile.empty()) {
        // Standard input comes from /dev/null. Standard error is duplicated from the appended
        // stdout, so both streams land in one file. Retries across start attempts accumulate in it
        // for the error message.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // args[0] is used as a path and not looked up on PATH. Failure is reported through the return
    // value, not errno.
    int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void ServerProcess::start(const std::vector<std::string>& argv, const std::string& outputFile)
{
    // Stopping first means one ServerProcess holds at most one process group.
    stop();
    m_pid = Spawn(argv, outputFile, true);
}

// Non-blocking check. When the server is found to have exited, it is reaped and m_pid is cleared,
// so later calls return false and stop() does nothing.
bool ServerProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t result = waitpid(m_pid, &status, WNOHANG);
    if (result == 0)
        return true;
    if (result == m_pid) {
        killpg(m_pid, SIGKILL);  // whatever it left in its group
        m_pid = -1;
    }
    return false;
}

// Sends SIGTERM and waits up to 5 s for the server to exit. It then sends SIGKILL to the whole
// group. If the server was still running, the blocking wait that follows reaps it, and cannot hang
// because it was killed.
void ServerProcess::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t result = 0;
    while ((result = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        Pause();
    // Its group holds the server's own children (nginx workers); none may outlive it.
    killpg(m_pid, SIGKILL);
    if (result == 0)
        WaitExit(m_pid);
    m_pid = -1;
}

// ---------------------------------------------------------------------------------------

TestCa::TestCa()
{
    // An inherited UC_TEST_CA_DIR is reused only if it contains ca.pem. Otherwise make_test_ca.sh
    // builds the CA in this object's own temporary directory, with both paths single-quoted for
    // the shell.
    const char* inherited = std::getenv("UC_TEST_CA_DIR");
    if (inherited && *inherited && Exists(std::string(inherited) + "/ca.pem")) {
        m_dir = inherited;
        return;
    }
    m_dir = m_temp.path();
    if (Run("/bin/sh '" + kServersDir + "/make_test_ca.sh' '" + m_dir + "'") != 0)
        throw std::runtime_error("making the test CA failed");
}

// Checks only that the variable is set and non-empty, unlike TestCa, which also requires ca.pem.
bool InsideTestCaNamespace()
{
    const char* inherited = std::getenv("UC_TEST_CA_DIR");
    return inherited && *inherited;
}

// Runs "sh with_test_ca.sh [--own-network] caDir argv…" in the current process group with
// inherited output. It blocks until the command exits and returns its exit code or -1.
int RunWithTestCa(const TestCa& ca, const std::vector<std::string>& argv, Network network)
{
    std::vector<std::string> command = {"/bin/sh", kServersDir + "/with_test_ca.sh"};
    if (network == Network::Own)
        command.push_back("--own-network");
    command.push_back(ca.dir());
    command.insert(command.end(), argv.begin(), argv.end());
    return WaitExit(Spawn(command, "", false));
}

int RerunCurrentTestWithTestCa(const TestCa& ca, Network network)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        throw std::runtime_error("RerunCurrentTestWithTestCa outside a test");
    // readlink does not terminate the string, so one byte is kept free for the terminator.
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        throw std::runtime_error("readlink /proc/self/exe failed");
    self[length] = '\0';
    // The filter selects exactly the test currently running, by suite and name.
    std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // A filter that matches nothing also exits 0: the report must show the one test.
    TempDir report;
    int status = RunWithTestCa(ca, {self, filter, "--gtest_output=json:" + (report / "r.json")},
                               network);
    Json::Value result = ParseJson(ReadFile(report / "r.json"));
    // A zero exit is turned into -1 when the JSON report is missing or does not list exactly one
    // test.
    if (status == 0 && (!result.isObject() || result["tests"].asInt() != 1))
        return -1;
    return status;
}

// ---------------------------------------------------------------------------------------

NginxServer::NginxServer(const std::string& root, const TestCa* tls)
    : m_root(root), m_tls(tls != nullptr)
{
    // One output file serves all attempts; the error message reads it together with nginx's error
    // log.
    const std::string output = m_prefix / "output.txt";
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // The control port must differ from the service port, so a second free port is drawn until
        // they differ.
        m_port = FreePort();
        do
            m_controlPort = FreePort();
        while (m_controlPort == m_port);
        const std::string token = RandomToken();
        // The counter belongs to the nginx of this attempt, so it restarts from zero.
        m_internalRequests = 0;
        std::vector<std::string> argv = {"/bin/sh", kServersDir + "/nginx/run_nginx.sh", m_root,
                                         m_prefix.path(), std::to_string(m_port),
                                         std::to_string(m_controlPort), token};
        if (tls) {
            argv.push_back(tls->serverCert());
            argv.push_back(tls->serverKey());
        }
        m_process.start(argv, output);
        const auto deadline = Clock::now() + kStartTimeout;
        while (m_process.running() && Clock::now() < deadline) {
            // Every answered probe is counted, because nginx's request counter includes it while
            // the access log does not.
            std::string answer = Exchange(m_controlPort, "GET /probe HTTP/1.0\r\n\r\n");
            if (!answer.empty())
                ++m_internalRequests;
            // Only our nginx knows the token: both its ports are ours.
            if (answer.find("X-UC-Token: " + token) != std::string::npos)
                return;
            Pause();
        }
        // The process exited or the deadline passed: the group is stopped and the next attempt
        // takes new ports.
        m_process.stop();
    }
    throw std::runtime_error("nginx did not start: " + ReadFile(output) +
                             ReadFile(m_prefix / "logs/error.log"));
}

std::string NginxServer::url(const std::string& path) const
{
    return LocalUrl(m_tls, m_port, path);
}

// Polls until the log has caught up. The status body's "requests" line holds three numbers, and
// the loop stops when logged lines plus internal requests reach the third. For example, with
// requests 7, 3 internal requests and 4 log lines, it stops. The counter is incremented before
// each status read because that read is counted too. After the deadline, it returns what is
// logged.
std::vector<AccessEntry> NginxServer::accessLog() const
{
    // nginx logs a request when it ends; its counter counts requests when they begin,
    // including the harness's own unlogged probes and counter reads.
    const std::string logPath = m_prefix / "logs/access.log";
    const auto deadline = Clock::now() + kLogSettleTimeout;
    std::vector<std::string> lines;
    for (;;) {
        ++m_internalRequests;
        std::string status = Body(Exchange(m_controlPort, "GET /status HTTP/1.0\r\n\r\n"));
        lines = Lines(ReadFile(logPath));
        size_t at = status.find("requests");
        unsigned long long accepts = 0, handled = 0, requests = 0;
        if (at != std::string::npos &&
            std::sscanf(status.c_str() + at, "requests %llu %llu %llu", &accepts, &handled,
                        &requests) == 3 &&
            lines.size() + m_internalRequests >= requests)
            break;
        if (Clock::now() >= deadline)
            break;
        Pause();
    }
    return ParseAccessLog(lines, m_skip);
}

void NginxServer::clearAccessLog()
{
    // A request still being answered belongs to what is cleared: wait until it is logged.
    accessLog();
    // Later reads start after the lines present now.
    m_skip = Lines(ReadFile(m_prefix / "logs/access.log")).size();
}

// ---------------------------------------------------------------------------------------

ScriptedServer::ScriptedServer(const std::string& root, const std::string& scriptJson,
                               const TestCa* tls, bool otherName)
    : m_tls(tls != nullptr)
{
    // The script exists before the server starts, so the server finds it at startup.
    setScript(scriptJson);
    const std::string portFile = m_dir / "ports.json";
    const std::string output = m_dir / "output.txt";
    std::vector<std::string> argv = {Python(), kServersDir + "/scripted_server.py", "--root",
                                     root, "--script", m_dir / "script.json", "--log",
                                     m_dir / "requests.log", "--port-file", portFile};
    if (tls) {
        argv.insert(argv.end(), {"--cert", otherName ? tls->otherCert() : tls->serverCert(),
                                 "--key", otherName ? tls->otherKey() : tls->serverKey()});
    }
    // Creating the request log empty ensures ReadFile finds a file even before the first request.
    WriteFile(m_dir / "requests.log", "");
    m_process.start(argv, output);
    // The server binds its own ports and names them only once it listens.
    const auto deadline = Clock::now() + kStartTimeout;
    while (m_process.running() && Clock::now() < deadline) {
        // Both ports are read from the file the server writes once it listens.
        if (Exists(portFile)) {
            Json::Value ports = ParseJson(ReadFile(portFile));
            m_port = static_cast<unsigned short>(ports["port"].asUInt());
            m_controlPort = static_cast<unsigned short>(ports["control"].asUInt());
            return;
        }
        Pause();
    }
    m_process.stop();
    throw std::runtime_error("scripted server did not start: " + ReadFile(output));
}

std::string ScriptedServer::url(const std::string& path) const
{
    return LocalUrl(m_tls, m_port, path);
}

// A "#N" line with an increasing version precedes the JSON. For example, the third call writes
// "#3\n" followed by the script.
void ScriptedServer::setScript(const std::string& scriptJson)
{
    // Written beside and renamed over, so the server never reads half a script.
    const std::string temp = m_dir / "script.json.tmp";
    WriteFile(temp, "#" + std::to_string(++m_scriptVersion) + "\n" + scriptJson);
    if (std::rename(temp.c_str(), (m_dir / "script.json").c_str()) != 0)
        throw std::runtime_error("cannot replace the script");
}

// Waits until the control status shows as many requests finished as started, meaning none is in
// flight, or until the deadline. It then parses the log from m_skip on.
std::vector<AccessEntry> ScriptedServer::requests() const
{
    const auto deadline = Clock::now() + kLogSettleTimeout;
    for (;;) {
        Json::Value counts =
            ParseJson(Body(Exchange(m_controlPort, "GET /status HTTP/1.0\r\n\r\n")));
        if ((counts.isObject() && counts["started"] == counts["finished"]) ||
            Clock::now() >= deadline)
            break;
        Pause();
    }
    return ParseAccessLog(Lines(ReadFile(m_dir / "requests.log")), m_skip);
}

void ScriptedServer::clearRequests()
{
    // A request still being answered belongs to what is cleared: wait until it is logged.
    requests();
    // Later reads start after the lines logged now.
    m_skip = Lines(ReadFile(m_dir / "requests.log")).size();
}

// ---------------------------------------------------------------------------------------

namespace {
// An absolute-URI request to port 1 on loopback. The "uc-proxy-probe" marker identifies probes in
// the log, and requestLines filters them out.
const char kProxyProbe[] = "GET http://127.0.0.1:1/uc-proxy-probe HTTP/1.0\r\n\r\n";
}

// Keeps only letters and digits. For example, "a-b_c.1" becomes "abc1".
std::string PlainWord(const std::string& text)
{
    std::string word;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            word += c;
    return word;
}

Proxy::Proxy(const std::string& user, const std::string& password)
{
    // User and password go into the proxy configuration unquoted, so both are checked before
    // anything starts.
    RequirePlainWord(user, "user");
    RequirePlainWord(password, "password");
    const std::string output = m_dir / "output.txt";
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = FreePort();
        m_process.start({"/bin/sh", kServersDir + "/tinyproxy/run_tinyproxy.sh", m_dir.path(),
                         std::to_string(m_port), user, password},
                        output);
        const auto deadline = Clock::now() + kStartTimeout;
        while (m_process.running() && Clock::now() < deadline) {
            // Unauthenticated, the probe gets 407 from tinyproxy; the log shows it was ours.
            std::string answer = Exchange(m_port, kProxyProbe);
            // A 407 alone could come from another proxy on the port. The log entry shows the
            // answer came from this tinyproxy.
            if (answer.find(" 407 ") != std::string::npos &&
                log().find("uc-proxy-probe") != std::string::npos)
                return;
            Pause();
        }
        m_process.stop();
    }
    throw std::runtime_error("tinyproxy did not start: " + ReadFile(output));
}

std::string Proxy::log() const { return ReadFile(m_dir / "tinyproxy.log"); }

std::vector<std::string> Proxy::requestLines() const
{
    std::vector<std::string> requests;
    const std::string marker = "]: Request (file descriptor ";
    for (const auto& line : Lines(log())) {
        size_t at = line.find(marker);
        if (at == std::string::npos || line.find("uc-proxy-probe") != std::string::npos)
            continue;
        size_t text = line.find("): ", at);
        if (text != std::string::npos)
            requests.push_back(line.substr(text + 3));
    }
    return requests;
}

// ---------------------------------------------------------------------------------------

ClosedPort::ClosedPort(unsigned short port) { m_fd = BindPort(port, &m_port); }

// The port stays bound without a listener for the object's lifetime, so connections to it are
// refused and no other process can take it.
ClosedPort::~ClosedPort()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::string ClosedPort::url(const std::string& path) const
{
    return LocalUrl(false, m_port, path);
}

// With a backlog of 0 the queue is full after one connection. Each filler's connect is
// started without blocking; one that has not completed after a moment had its SYN
// dropped, which shows the queue full.
HangingPort::HangingPort()
{
    // At most this many fillers are tried before giving up.
    constexpr size_t kMaxFillers = 16;
    m_listener = BindAnyPort(&m_port);
    if (listen(m_listener, 0) != 0) {
        closeAll();
        throw std::runtime_error("listen on 127.0.0.1 failed");
    }
    const sockaddr_in address = LocalAddress(m_port);
    while (m_fillers.size() < kMaxFillers) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        m_fillers.push_back(fd);
        // A connection that completes at once was queued; the loop moves on to the next filler.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            continue;
        // Any error other than a pending connect ends the loop, and the constructor throws.
        if (errno != EINPROGRESS)
            break;
        pollfd pending{fd, POLLOUT, 0};
        // No event within 500 ms means the connect is still pending. The constructor returns,
        // keeping the listener and all fillers open. A connect that completed or failed in that
        // time goes on to the next filler.
        if (poll(&pending, 1, 500) == 0)
            return;
    }
    closeAll();
    throw std::runtime_error("the accept queue of 127.0.0.1:" + std::to_string(m_port) +
                             " did not fill");
}

HangingPort::~HangingPort() { closeAll(); }

// Also called on each failure path before throwing, since the destructor does not run when the
// constructor throws.
void HangingPort::closeAll()
{
    for (int fd : m_fillers)
        close(fd);
    m_fillers.clear();
    if (m_listener >= 0)
        close(m_listener);
    m_listener = -1;
}

std::string HangingPort::url(const std::string& path) const
{
    return LocalUrl(false, m_port, path);
}

// HTTP/1.0 makes the server close after its answer, which ends Exchange's read loop. The result
// includes the headers and is empty on failure.
std::string HttpGet(unsigned short port, const std::string& path)
{
    return Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace uctest
