// The whole system as its users run it, from its install: daemon, interface library,
// service core, engine, download library and plug-ins, with the stand-ins of the agent
// infrastructure, the agent program and the archive library, against real servers on
// 127.0.0.1.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/servers/test_servers.h"
#include "tests/system/system_harness.h"

namespace {

using uctest::DaemonProcess;
using uctest::SystemRun;

constexpr int kBound = 120;  // seconds any awaited step may take at most

const char kProxyUser[] = "ucproxy";
const char kProxyPassword[] = "Prx-7q2.Zk9w";
const char kOptions[] =
    "{\"inetmode\": true, \"urllist\": [\"%URL%\"], \"downloadresume\": true}";

const char kDefinition[] = "/daily/def/0000001a/upd_sys.dat";  // the update's definition file

std::string OptionsFor(const std::string& url) {
    std::string options = kOptions;
    options.replace(options.find("%URL%"), 5, url);
    return options;
}

// An update over HTTP through an authenticating proxy whose details come from the
// communication service, with the service insisting on the derived passphrase.
TEST(WholeSystem, UpdatesThroughTheProxyNotifiesRestartsAndKeepsSecretsOutOfLogs) {
    SystemRun run;
    run.BuildUpdate();
    uctest::NginxServer server(run.source());
    uctest::Proxy proxy(kProxyUser, kProxyPassword);
    const std::string options = OptionsFor(server.url("/"));
    run.WriteOptions(options);
    const std::string passphrase = uctest::PythonPassphrase();
    ASSERT_EQ(passphrase.size(), 44u);
    const std::string proxyDetails = "{\"host\": \"127.0.0.1\", \"port\": " +
                                     std::to_string(proxy.port()) + ", \"username\": \"" +
                                     kProxyUser + "\", \"password\": \"" + kProxyPassword + "\"}";

    DaemonProcess daemon;
    ASSERT_TRUE(run.StartDaemon(daemon, {"UC_STANDIN_PASSPHRASE=" + passphrase,
                                         "UC_STANDIN_COMMAND_1003=" + proxyDetails}));
    ASSERT_TRUE(run.WaitForCycles(1, kBound)) << run.Diagnostics();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0) << run.Diagnostics();

    EXPECT_EQ(run.InstallDifferences(), "") << run.Diagnostics();
    const std::string calls = uctest::ReadFile(run.callLog());
    EXPECT_NE(calls.find("RPCProcessCommand\t1004\t"), std::string::npos);
    EXPECT_NE(uctest::ReadFile(run.agentRecord()).find("args\t-service\trestartVAUC\tend"),
              std::string::npos);
    // The service accepted the passphrase: the subscription held.
    EXPECT_GE(uctest::CountLines(run.log(), "Communication subscribed"), 1);
    // Every file came through the proxy.
    bool definitionThroughProxy = false;
    for (const std::string& line : proxy.requestLines())
        definitionThroughProxy |= line.find("/daily/def/0000001a/upd_sys.dat") != std::string::npos;
    EXPECT_TRUE(definitionThroughProxy) << proxy.log();

    for (const std::string& secret : {passphrase, std::string(kProxyPassword), options,
                                      proxyDetails})
        EXPECT_EQ(run.LogsHolding(secret), "") << secret;
    for (const std::string& key : uctest::BuildSecrets())
        EXPECT_EQ(run.LogsHolding(key), "") << "a key of the build";
}

// Starts the daemon with the scripted server stalling the definition download, stops it
// with sig (SIGKILL or SIGTERM) once the partial copy holds the bytes sent before the
// stall, and leaves the server plain again. held: the partial copy's size.
void StopDuringTheDefinitionDownload(SystemRun& run, uctest::ScriptedServer& server, int sig,
                                     const std::vector<std::string>& extra = {},
                                     uint64_t* held = nullptr) {
    server.setScript("{\"" + std::string(kDefinition) + "\": {\"stall_after\": 100000}}");
    DaemonProcess daemon;
    ASSERT_TRUE(run.StartDaemon(daemon, extra));
    const std::string downtemp = run.install() + "/downtemp";
    std::string partial;
    for (int i = 0; i < kBound * 50 && partial.empty(); ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(downtemp, error))
            if (entry.is_regular_file() && entry.file_size() >= 100000) partial = entry.path();
        if (partial.empty()) usleep(20000);
    }
    ASSERT_FALSE(partial.empty())
        << run.Diagnostics() << uctest::ReadFile(run.install() + "/uclogs/inetfetch.log");
    daemon.signal(sig);
    EXPECT_EQ(daemon.waitExit(kBound), sig == SIGKILL ? -2 : 0) << run.Diagnostics();
    server.setScript("{}");
    if (held) *held = std::filesystem::file_size(partial);
}

// The daemon killed in the middle of a definition download: started again, its first
// cycle installs the update completely.
TEST(WholeSystem, KilledDuringADownloadInstallsTheUpdateOnTheNextStart) {
    SystemRun run;
    run.BuildUpdate();
    uctest::ScriptedServer server(run.source());
    run.WriteOptions(OptionsFor(server.url("/")));
    ASSERT_NO_FATAL_FAILURE(StopDuringTheDefinitionDownload(run, server, SIGKILL));
    EXPECT_EQ(run.CyclesEnded(), 0) << run.Diagnostics();
    DaemonProcess daemon;
    ASSERT_TRUE(run.StartDaemon(daemon));
    ASSERT_TRUE(run.WaitForCycles(1, kBound)) << run.Diagnostics();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0) << run.Diagnostics();
    EXPECT_EQ(run.InstallDifferences(), "") << run.Diagnostics();
    EXPECT_NE(uctest::ReadFile(run.callLog()).find("RPCProcessCommand\t1004\t"), std::string::npos)
        << run.Diagnostics();
}

// One configuration that hands the daemon a password: options and the proxy answer. In
// the texts "{pw}" stands for the password, "{http}" and "{https}" for "127.0.0.1:<port>"
// of the plain and the TLS server of the update, "{source}" for the update's files as a
// local source (the served folder's "daily/"). A "\u0000" in a password is the JSON
// escape of a NUL, which the texts carry as it is. A row that resumes has "{http}" served by
// the scripted server.
struct SecretCase {
    const char* name;
    const char* password;
    std::vector<std::string> urls;
    const char* inetmode;  // JSON value of "inetmode", or nullptr to leave the key out
    const char* proxyHost;  // nullptr: the proxy answer names no proxy
    const char* proxyUser;
    const char* proxyPassword;
    bool installs;  // libcurl can reach the update with it, directly or by a fall-back
    // A first start is stopped during the definition download, which the next one resumes.
    bool resumes = false;
};

const SecretCase kSecretCases[] = {
    {"three slashes, '/' in the password, then a plain URL", "Qx7v/Kp3w",
     {"http:///updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"four slashes, then a plain URL", "Nc3rVy7b",
     {"http:////updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"https, three slashes", "Hs4kMv7q", {"https:///updater:{pw}@{https}/"}, "true", nullptr,
     "", "", true},
    {"upper-case scheme, https, three slashes", "Uc6pLw2n", {"HTTPS:///updater:{pw}@{https}/"},
     "true", nullptr, "", "", true},
    {"'/' in the password, then a plain URL", "Rb5t/Gk9z",
     {"http://updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"'?' in the password, https, three slashes, then a plain URL", "Tz8?Hn4r",
     {"https:///updater:{pw}@{https}/", "https://{https}/"}, "true", nullptr, "", "", true},
    {"'#' in the password, four slashes, then a plain URL", "Wm5#Lc2y",
     {"http:////updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"'@' in the password, four slashes, then a plain URL", "Bd9@Fj6s",
     {"http:////updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"no scheme, '/' in the password, then a plain URL", "Pm4x/Zq7c",
     {"updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"no scheme, leading '/' in the password, then a plain URL", "/Sv2g/Jt6e",
     {"updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"proxy host with a scheme", "Yt3vGc8k", {"http://{http}/"}, "true",
     "http://updater:{pw}@127.0.0.1", "", "", true},
    {"proxy host without a scheme", "Ke7wNs2d", {"http://{http}/"}, "true",
     "updater:{pw}@127.0.0.1", "", "", true},
    {"proxy host without a scheme, leading '/' in the password", "/Zf5h/Lq9m",
     {"http://{http}/"}, "true", "updater:{pw}@127.0.0.1", "", "", false},
    {"proxy user name holding user:password", "Wx2b/Hv6j", {"http://{http}/"}, "true",
     "127.0.0.1", "updater:{pw}", "{pw}", false},
    {"inetmode false, a URL with a password as the local source", "Cj8n/Ep4u",
     {"http://updater:{pw}@127.0.0.1:1/updates/", "http://{http}/"}, "false", nullptr, "", "",
     false},
    {"inetmode missing, a URL with a password as the local source", "Gh5t?Rw8m",
     {"http://updater:{pw}@127.0.0.1:1/updates/", "http://{http}/"}, nullptr, nullptr, "", "",
     false},
    // A user name that is a scheme word with no slash after it.
    {"user name 'http', '/' in the password, then a plain URL", "Vn6k/Jd3s",
     {"http:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"user name 'https', '?' in the password, then a plain URL", "Lp4w?Qe8t",
     {"https:{pw}@{https}/", "https://{https}/"}, "true", nullptr, "", "", true},
    {"proxy host with user name 'socks5', '/' in the password", "Ry2m/Fb7x", {"http://{http}/"},
     "true", "socks5:{pw}@127.0.0.1", "", "", false},
    {"inetmode false, user name 'file' in the local source, '/' in the password", "Mt9c/Hs5v",
     {"file:{pw}@nas/updates/"}, "false", nullptr, "", "", false},
    // A text holding a NUL is skipped (a URL) or refuses the proxy answer, which leaves the
    // update to go direct.
    {"a NUL in the password, then a plain URL", "Jv4t\\u0000Xe8p",
     {"http://updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"inetmode false, a NUL in the local source's password, then the update folder",
     "Hn3c\\u0000Wq7z", {"http://updater:{pw}@127.0.0.1:1/updates/", "{source}"}, "false",
     nullptr, "", "", true},
    {"proxy host with a NUL in the password", "Dq6w\\u0000Ny3f", {"http://{http}/"}, "true",
     "http://updater:{pw}@127.0.0.1", "", "", true},
    {"proxy user name holding user:password, a NUL in the password", "Tm8s\\u0000Bk5r",
     {"http://{http}/"}, "true", "127.0.0.1", "updater:{pw}", "", true},
    // An "@" then "/", "?" or "#" in the password: libcurl ends the user-info at the "@",
    // reads what follows as the host, a numeric form of 127.0.0.1 with no port (port 80,
    // held closed: refused), and the rest of the password as path, query or fragment.
    // With no port its reading holds no ":" before the last "@".
    {"'@' then '/' in the password, then a plain URL", "Zq7vK@2130706433/Hd3xP",
     {"http://updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"'@' then '?' in the password, then a plain URL", "Kv4pT@017700000001?Mw8cJ",
     {"http://updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"'@' then '#' in the password, then a plain URL", "Jx5rW@0177.0.0.1#Nt6hF",
     {"http://updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true},
    {"'@' then '/' in the password, then a plain URL whose download resumes", "Pf8nB@0x7f.1/Rc2yL",
     {"http://updater:{pw}@{http}/", "http://{http}/"}, "true", nullptr, "", "", true, true},
};

// Part of a line around offset, with bytes that are not printable shown as "\xNN": a
// binary record may hold a piece too.
std::string Excerpt(const std::string& line, size_t offset) {
    const size_t begin = offset > 120 ? offset - 120 : 0;
    const size_t end = std::min(line.size(), offset + 200);
    std::string out = begin > 0 ? "..." : "";
    for (size_t i = begin; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return end < line.size() ? out + "..." : out;
}

// "<file>:<line>: <text>" for every line of the files that holds one of the pieces, file
// names below the folder under.
std::string LinesHolding(const std::vector<std::string>& files, const std::string& under,
                         const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& file : files) {
        std::istringstream in(uctest::ReadFile(file));
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            for (const std::string& piece : pieces) {
                const size_t at = line.find(piece);
                if (at == std::string::npos) continue;
                out += "  " + file.substr(under.size() + 1) + ":" + std::to_string(number) +
                       ": " + Excerpt(line, at) + "\n";
                break;
            }
        }
    }
    return out;
}

// Whether the first cycle of a start is over, earlier starts having ended `before` cycles:
// it ended, or it stopped because the engine could not be set up with the options (no
// "Exit" line comes then).
bool CycleOver(const SystemRun& run, int before) {
    if (run.CyclesEnded() > before) return true;
    std::istringstream in(uctest::ReadFile(run.log()));
    for (std::string line; std::getline(in, line);)
        if (line.find("\tHandleUpdates\t") != std::string::npos &&
            line.find("\tInitUpdtEngine failed") != std::string::npos)
            return true;
    return false;
}

bool WaitForCycleOver(const SystemRun& run, int before = 0) {
    for (int i = 0; i < kBound * 50; ++i) {
        if (CycleOver(run, before)) return true;
        usleep(20000);
    }
    return CycleOver(run, before);
}

// "<method> <uri> <range> <status> <bytes>" a line: what a failure message shows.
std::string Listed(const std::vector<uctest::AccessEntry>& requests) {
    std::string out;
    for (const uctest::AccessEntry& e : requests)
        out += "  " + e.method + " " + e.uri + " [" + e.range + "] " + std::to_string(e.status) +
               " " + std::to_string(e.bytes) + "\n";
    return out;
}

// One cycle of the installed daemon with the case's configuration, from the saved install;
// for a row that resumes, the interrupted start before it.
void RunSecretCase(SystemRun& run, const SecretCase& c, const std::string& http,
                   const std::string& https, uctest::ScriptedServer& scripted) {
    ASSERT_NO_FATAL_FAILURE(run.RestoreInstall());
    const std::string plain =
        c.resumes ? "127.0.0.1:" + std::to_string(scripted.port()) : http;
    auto fill = [&](const std::string& text) {
        std::string filled = uctest::Replaced(text, "{pw}", c.password);
        filled = uctest::Replaced(uctest::Replaced(filled, "{https}", https), "{http}", plain);
        return uctest::Replaced(filled, "{source}", run.source() + "/daily/");
    };
    std::string urls;
    for (const std::string& url : c.urls) urls += (urls.empty() ? "\"" : ", \"") + fill(url) + "\"";
    std::string options = "{";
    if (c.inetmode) options += "\"inetmode\": " + std::string(c.inetmode) + ", ";
    options += "\"urllist\": [" + urls + "], \"downloadresume\": true}";
    ASSERT_NO_FATAL_FAILURE(run.WriteOptions(options));

    std::unique_ptr<uctest::Proxy> proxy;
    std::vector<std::string> extra;
    bool answerRefused = false;
    if (c.proxyHost) {
        // The proxy asks for the password without the characters tinyproxy cannot hold.
        proxy = std::make_unique<uctest::Proxy>("updater", uctest::PlainWord(c.password));
        const std::string answer = "{\"host\": \"" + fill(c.proxyHost) + "\", \"port\": " +
                                   std::to_string(proxy->port()) + ", \"username\": \"" +
                                   fill(c.proxyUser) + "\", \"password\": \"" +
                                   fill(c.proxyPassword) + "\"}";
        extra.push_back("UC_STANDIN_COMMAND_1003=" + answer);
        // An answer with a NUL in a text is refused: the update goes direct.
        answerRefused = answer.find("\\u0000") != std::string::npos;
    }
    // A NUL may cut the password like a "/".
    const std::vector<std::string> pieces =
        uctest::PasswordPieces(uctest::Replaced(c.password, "\\u0000", "/"));
    auto reportLeaks = [&](const char* when) {
        const std::string leaks = LinesHolding(run.WrittenFiles(), run.scratch(), pieces);
        if (!leaks.empty())
            ADD_FAILURE() << "row \"" << c.name << "\": a piece of the password \"" << c.password
                          << "\" in files the run wrote" << when << ":\n" << leaks;
    };
    // Stopped by SIGTERM: the cut read writes down what the partial copy holds (after a
    // SIGKILL its record still says no bytes, and the next start begins again).
    uint64_t held = 0;
    if (c.resumes) {
        ASSERT_NO_FATAL_FAILURE(
            StopDuringTheDefinitionDownload(run, scripted, SIGTERM, extra, &held));
        // The partial copy's record is among the files checked.
        EXPECT_TRUE(uctest::Exists(run.install() + "/downtemp/kxmdata.dat"));
        reportLeaks(" before the restart");
        scripted.clearRequests();
    }
    const int before = run.CyclesEnded();
    DaemonProcess daemon;
    ASSERT_TRUE(run.StartDaemon(daemon, extra));
    ASSERT_TRUE(WaitForCycleOver(run, before)) << run.Diagnostics();
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(kBound), 0) << run.Diagnostics();
    if (c.installs) {
        EXPECT_EQ(run.InstallDifferences(), "") << run.Diagnostics();
        // With a proxy the update came through it (it asks for the password in the host
        // text), unless its answer was refused.
        if (proxy) {
            EXPECT_EQ(proxy->requestLines().empty(), answerRefused) << proxy->log();
        }
    }
    if (c.resumes) {
        // The restart asked for the definition from the end of the partial copy on.
        const std::vector<uctest::AccessEntry> requests = scripted.requests();
        const std::string from = "bytes=" + std::to_string(held) + "-";
        bool resumed = false;
        for (const uctest::AccessEntry& e : requests)
            resumed |= e.method == "GET" && e.uri == kDefinition && e.status == 206 &&
                       e.range.compare(0, from.size(), from) == 0;
        EXPECT_TRUE(resumed) << "no GET with a range from " << held << " on:\n"
                             << Listed(requests);
    }
    reportLeaks("");
}

// Passwords in every URL form libcurl accepts and in mistyped ones, in the proxy answer, in
// a local source and across a resumed download: no piece of one reaches a log, a download
// record, a working folder or a stand-in's record, and where libcurl can use the
// configuration the update installs. The test runs in a network namespace of its own, so
// that its port 80 is its own whatever else runs on the machine.
TEST(WholeSystem, NoPieceOfAPasswordReachesAFileTheDaemonWrites) {
    if (!uctest::InsideTestCaNamespace()) {
        uctest::TestCa ca;
        EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(ca, uctest::Network::Own), 0);
        return;
    }
    uctest::TestCa ca;
    SystemRun run;
    run.BuildUpdate();
    run.SaveInstall();
    uctest::NginxServer http(run.source());
    uctest::NginxServer https(run.source(), &ca);
    const std::string httpHost = "127.0.0.1:" + std::to_string(http.port());
    const std::string httpsHost = "127.0.0.1:" + std::to_string(https.port());
    uctest::ScriptedServer scripted(run.source());
    // Rows whose password libcurl partly reads as a host without a port go to port 80: held
    // closed here, in this test's own network, so that their requests are refused and never
    // reach another program's server.
    uctest::ClosedPort http80(80);
    for (const SecretCase& c : kSecretCases) {
        SCOPED_TRACE(c.name);
        RunSecretCase(run, c, httpHost, httpsHost, scripted);
    }
}

}  // namespace
