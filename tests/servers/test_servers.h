// Test servers for the download tests, each on 127.0.0.1 on a free port, in a private
// folder, started by the constructor and stopped by the destructor:
//  - NginxServer: the real web server for the plain road (ranges, HEAD, Last-Modified);
//  - ScriptedServer: a small server that misbehaves on demand, as a JSON script says;
//  - Proxy: tinyproxy with basic authentication;
//  - ClosedPort: a port where nothing listens (connections are refused);
//  - HangingPort: a port whose listener never accepts (connections hang);
//  - TestCa: a throwaway CA and a server certificate for 127.0.0.1 and localhost.
// libcurl trusts only its fixed CA bundle, so a test that needs the test CA trusted
// re-runs itself in a private mount namespace where the CA stands in for that bundle
// (RerunCurrentTestWithTestCa). Constructors throw std::runtime_error when a server
// cannot be started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace uctest {

// One request as a server logged it.
struct AccessEntry {
    std::string method;
    std::string uri;    // request target, query included
    std::string range;  // the Range header, empty when none was sent
    int status = 0;
    uint64_t bytes = 0;  // body bytes sent
    bool proxyAuthorization = false;  // the scripted server: a Proxy-Authorization header came
};

// A throwaway CA (ca.pem) and a server certificate for 127.0.0.1 and localhost signed by
// it (server.pem, server.key). Inside the namespace of RerunCurrentTestWithTestCa the
// object takes the CA that the parent made, so both sides share one certificate set.
class TestCa {
public:
    TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    const std::string& dir() const { return m_dir; }
    std::string caCert() const { return m_dir + "/ca.pem"; }
    std::string serverCert() const { return m_dir + "/server.pem"; }
    std::string serverKey() const { return m_dir + "/server.key"; }
    // A certificate of the same CA for "other.invalid" only, to show host-name checks.
    std::string otherCert() const { return m_dir + "/other.pem"; }
    std::string otherKey() const { return m_dir + "/other.key"; }

private:
    TempDir m_temp;
    std::string m_dir;
};

// True in a process started by RunWithTestCa / RerunCurrentTestWithTestCa, where the test
// CA is the system CA bundle.
bool InsideTestCaNamespace();
// Network::Own adds a private network namespace with only its loopback up: every port of
// 127.0.0.1 there, port 80 too, is free of other programs' servers and of a second run of
// the suite, and no address but loopback is reachable.
enum class Network { Shared, Own };
// Runs argv (argv[0] a path) with the test CA as the system CA bundle, in a private mount
// namespace; returns the exit status (-1 when it did not exit).
int RunWithTestCa(const TestCa& ca, const std::vector<std::string>& argv,
                  Network network = Network::Shared);
// Runs the current GoogleTest test again, alone, in such a namespace; returns its exit
// status. Typical use:
//   if (!uctest::InsideTestCaNamespace()) {
//       uctest::TestCa ca;
//       EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(ca), 0);
//       return;
//   }
//   uctest::TestCa ca;  // the same files
//   uctest::NginxServer server(root, &ca);  ... fetch https://127.0.0.1:port/...
int RerunCurrentTestWithTestCa(const TestCa& ca, Network network = Network::Shared);

// A child process in its own process group, ended (SIGTERM, then SIGKILL) and reaped
// when the object goes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // Starts argv[0] (a path) with stdout and stderr appended to outputFile.
    void start(const std::vector<std::string>& argv, const std::string& outputFile);
    bool running();
    void stop();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// nginx serving a folder (over TLS with the test CA's server certificate when given).
// Single ranges come back as 206 with Content-Range; every request lands in an access
// log with method, URI, Range, status and body bytes sent.
class NginxServer {
public:
    explicit NginxServer(const std::string& root, const TestCa* tls = nullptr);
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;
    unsigned short port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by path, which begins with "/".
    std::string url(const std::string& path) const;
    // Requests logged since the start or the last clearAccessLog. Waits (at most a few
    // seconds) until every request the server has begun is logged, so a request whose
    // client has just finished is not missed.
    std::vector<AccessEntry> accessLog() const;
    void clearAccessLog();
    const std::string& prefix() const { return m_prefix.path(); }

private:
    TempDir m_prefix;
    std::string m_root;
    bool m_tls;
    unsigned short m_port = 0;
    unsigned short m_controlPort = 0;
    mutable unsigned m_internalRequests = 0;
    size_t m_skip = 0;
    ServerProcess m_process;
};

// The scripted server (tests/servers/scripted_server.py; its header describes the script).
// Serves root; the script is a JSON object keyed by request path.
class ScriptedServer {
public:
    // With otherName, TLS uses the CA's certificate for "other.invalid" instead.
    explicit ScriptedServer(const std::string& root, const std::string& scriptJson = "{}",
                            const TestCa* tls = nullptr, bool otherName = false);
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    unsigned short port() const { return m_port; }
    std::string url(const std::string& path) const;
    // Replaces the script (atomically); per-path request counts start again, even when
    // the text is the same.
    void setScript(const std::string& scriptJson);
    // Requests answered since the start or the last clearRequests; waits like
    // NginxServer::accessLog until no answer is in progress.
    std::vector<AccessEntry> requests() const;
    void clearRequests();

private:
    TempDir m_dir;
    bool m_tls;
    unsigned short m_port = 0;
    unsigned short m_controlPort = 0;
    size_t m_skip = 0;
    unsigned m_scriptVersion = 0;
    ServerProcess m_process;
};

// tinyproxy on 127.0.0.1 asking for basic authentication with user and password
// (letters, digits, "._-" only). log() is tinyproxy's own log; requestLines() the
// proxied request lines it logged ("GET http://127.0.0.1:port/a HTTP/1.1").
// The letters and digits of a text: a password the proxy can be given for one it cannot hold.
std::string PlainWord(const std::string& text);

class Proxy {
public:
    Proxy(const std::string& user, const std::string& password);
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    unsigned short port() const { return m_port; }
    std::string log() const;
    std::vector<std::string> requestLines() const;

private:
    TempDir m_dir;
    unsigned short m_port = 0;
    ServerProcess m_process;
};

// A port on 127.0.0.1 held bound but not listening: connections to it are refused, and
// no other server can take it while the object lives. A given port (0: any free one) that
// is taken already throws.
class ClosedPort {
public:
    explicit ClosedPort(unsigned short port = 0);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A port on 127.0.0.1 where a connect hangs, as on a host that has gone silent: its
// listener never accepts, and its accept queue is held full by connections of its own,
// so the kernel drops every further SYN (the connect is neither accepted nor refused).
// The constructor throws std::runtime_error when the queue does not fill.
class HangingPort {
public:
    HangingPort();
    ~HangingPort();
    HangingPort(const HangingPort&) = delete;
    HangingPort& operator=(const HangingPort&) = delete;
    unsigned short port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    void closeAll();

    int m_listener = -1;
    std::vector<int> m_fillers;
    unsigned short m_port = 0;
};

// A plain HTTP/1.0 GET to 127.0.0.1:port; returns the whole answer (head and body), or
// an empty text when nothing could be read.
std::string HttpGet(unsigned short port, const std::string& path);

}  // namespace uctest
