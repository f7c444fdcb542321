// Credentials in a URL, a proxy host or a user name reach libcurl only: no piece of a
// password lands in what the download library writes (its log, the metadata record, the
// partial copies), whatever form the text takes, and a URL libcurl accepts still downloads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/inetfetch/inet_test_util.h"

using inettest::Fetch;
using inettest::LibraryOnFolder;

namespace {

enum class Via { Fetch, DownloadFile };

struct CredentialCase {
    const char* name;
    const char* password;
    // %S: the password, %P: the server's port, %F: a local folder.
    const char* url;
    const char* fileUrl;  // what OpenInternetFile is given; nullptr: url
    // With a proxy (that asks for "updater" and the password's letters and digits): its
    // host, and the user name the library is given (%S: the password), with no password.
    const char* proxyHost;
    const char* proxyUser;
    Via via;
    bool downloads;
    // The scripted server's rules (%S, %P as above): what answers where libcurl's reading
    // of the URL sends the request.
    const char* script = "{}";
};

void PrintTo(const CredentialCase& c, std::ostream* out) { *out << c.name; }

std::string Fill(const std::string& text, const std::string& password, const std::string& port,
                 const std::string& folder)
{
    return uctest::Replaced(
        uctest::Replaced(uctest::Replaced(text, "%S", password), "%P", port), "%F", folder);
}

class CredentialsTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(CredentialsTest, NoPieceOfThePasswordIsWritten)
{
    const CredentialCase& c = GetParam();
    const std::string content = inettest::Content(5000);
    uctest::TempDir root;
    ASSERT_EQ(mkdir((root / "defs").c_str(), 0755), 0);
    uctest::WriteFile(root / "defs/a.dat", content);
    // A local source whose folder name holds the password, for "file" URLs.
    uctest::TempDir local;
    if (std::string(c.url).find("%F") != std::string::npos) {
        const std::string named = local / Fill("updater:%S@", c.password, "", "");
        ASSERT_EQ(mkdir(named.c_str(), 0755), 0);
        uctest::WriteFile(named + "/a.dat", content);
    }

    uctest::ScriptedServer server(root.path());
    const std::string port = std::to_string(server.port());
    server.setScript(Fill(c.script, c.password, port, ""));
    const std::string url = Fill(c.url, c.password, port, local.path());
    std::unique_ptr<uctest::Proxy> proxy;
    std::string proxyHost, proxyUser;
    if (c.proxyHost) {
        // The proxy takes plain words only; a password it cannot hold fails the login.
        proxy = std::make_unique<uctest::Proxy>("updater", uctest::PlainWord(c.password));
        proxyHost = Fill(c.proxyHost, c.password, port, "");
        proxyUser = Fill(c.proxyUser, c.password, port, "");
    }

    LibraryOnFolder library;
    bool downloaded = false;
    if (c.via == Via::DownloadFile) {
        unsigned code = 0;
        const std::string destination = root / "copy.dat";
        downloaded = library->DownloadFile(url.c_str(), destination.c_str(), false, true,
                                           proxy ? proxyHost.c_str() : nullptr,
                                           proxy ? proxy->port() : 0,
                                           proxy ? proxyUser.c_str() : nullptr, "", &code) &&
                     uctest::ReadFile(destination) == content;
    } else if (c.fileUrl) {
        // The file URL names the download; the transfer goes to the connection's URL.
        const std::string fileUrl = Fill(c.fileUrl, c.password, port, "");
        unsigned code = 0;
        void* connection = nullptr;
        void* file = nullptr;
        ASSERT_TRUE(library->OpenInternetConnection(url.c_str(), false, false, nullptr, 0, nullptr,
                                                    nullptr, false, 0, 0, 0, &connection, &code));
        downloaded = library->OpenInternetFile(connection, fileUrl.c_str(), false, nullptr,
                                               nullptr, true, &file, &code);
        if (downloaded)
            library->CloseInternetFile(file, &code);
        library->CloseInternetConnection(connection, &code);
    } else {
        inettest::Proxy through;
        if (proxy)
            through = {proxyHost.c_str(), proxy->port(), proxyUser.c_str(), ""};
        // A time-out, so that a TLS handshake with the plain server ends.
        const inettest::FetchResult r = Fetch(library.get(), url, true, through, 16384, 3000);
        downloaded = r.complete && r.data == content;
    }

    EXPECT_EQ(downloaded, c.downloads) << library.log();
    const std::vector<std::string> pieces = uctest::PasswordPieces(c.password);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(inettest::Holding(library.product(), pieces), "") << library.log();
}

// Passwords whose pieces cannot turn up by chance.
const CredentialCase kCases[] = {
    // URL forms libcurl accepts.
    {"ThreeSlashes", "Pw4kZr9x", "http:///updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, true},
    {"UpperCaseScheme", "Hv6nCq2m", "HTTP://updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, true},
    {"ThreeSlashesThroughDownloadFile", "Jt5wXe8r", "http:///updater:%S@127.0.0.1:%P/defs/a.dat",
     nullptr, nullptr, nullptr, Via::DownloadFile, true},
    {"LocalFileUnderAFolderNamedLikeUserInfo", "Yb3sNk7d", "file://%F/updater:%S@/a.dat",
     nullptr, nullptr, nullptr, Via::DownloadFile, true},
    // Forms libcurl refuses or cannot serve here: every attempt is logged all the same.
    {"FourSlashes", "Gd8pLw2v", "http:////updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, false},
    {"HttpsWithThreeSlashes", "Ks2rMb6q", "https:///updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, false},
    {"SlashInThePassword", "Qx7v/Kp3w", "http://updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, false},
    {"QuestionMarkInThePassword", "Tz8?Hn4r", "http://updater:%S@127.0.0.1:%P/defs/a.dat",
     nullptr, nullptr, nullptr, Via::Fetch, false},
    {"HashInThePassword", "Wm5#Lc2y", "http://updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, false},
    {"AtInThePassword", "Bd9@Fj6s", "http://updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, false},
    {"SchemeLess", "Nc4hRv9t", "updater:%S@127.0.0.1:%P/defs/a.dat", nullptr, nullptr, nullptr,
     Via::Fetch, false},
    {"SchemeLessWithALeadingSlash", "/Rg4t/Yu8z", "updater:%S@127.0.0.1:%P/defs/a.dat", nullptr,
     nullptr, nullptr, Via::Fetch, false},
    // A scheme word as the user name, with no slash behind it: its password's ":" is not
    // the scheme's.
    {"SchemeWordAsTheUserName", "Zq7/Wk9x", "http:%S@127.0.0.1:%P/defs/a.dat", nullptr, nullptr,
     nullptr, Via::Fetch, false},
    {"SchemeWordAsTheUserNameWithAQuestionMark", "Rw3?Tc8v", "https:%S@127.0.0.1:%P/defs/a.dat",
     nullptr, nullptr, nullptr, Via::Fetch, false},
    {"ProxyHostWithASchemeWordAsTheUserName", "Ud5/Bn2k", "http://127.0.0.1:%P/defs/a.dat",
     nullptr, "socks5:%S@127.0.0.1", "", Via::Fetch, false},
    // A password beginning with digits is read by libcurl as the port of a host named like
    // the user, and the rest as a path: the request asks that host for that path. Nothing
    // is recorded unless a server answers for it, and the log shows the log form only.
    {"PasswordReadAsAPortAndAPath", "Tn6yKe2u", "http://127.0.0.1:%P/%S@127.0.0.1:%P/defs/a.dat",
     nullptr, nullptr, nullptr, Via::Fetch, false},
    // The same with a server answering there, and a password cut at a fragment: the record
    // keeps the directory of the log form, which holds none of it.
    {"PasswordReadAsAPortAndAPathWithAServerAnswering", "Qs5nHc3w",
     "http://localhost:%P/%S@mirror.invalid/defs/a.dat", nullptr, nullptr, nullptr, Via::Fetch,
     true, R"({"/%S@mirror.invalid/defs/a.dat": {"file": "defs/a.dat"}})"},
    {"PasswordCutAtAFragmentWithAServerAnswering", "Jy8dWr2k",
     "http://ops@localhost:%P#%S@mirror.invalid/defs/a.dat", nullptr, nullptr, nullptr,
     Via::Fetch, true, R"({"/": {"file": "defs/a.dat"}})"},
    // A file URL without a path names the download; the transfer is the connection's.
    {"FileUrlWithoutAPath", "Lm3/Vb7n", "http://127.0.0.1:%P/defs/a.dat",
     "http://updater:%S@127.0.0.1:%P", nullptr, nullptr, Via::Fetch, true},
    {"FileUrlWithoutAPathAndThreeSlashes", "Zf6dQs4e", "http://127.0.0.1:%P/defs/a.dat",
     "https:///updater:%S@127.0.0.1:%P", nullptr, nullptr, Via::Fetch, true},
    // Proxy hosts, and a user name that holds the password.
    {"ProxyHostWithAScheme", "Xr7kTe3p", "http://127.0.0.1:%P/defs/a.dat", nullptr,
     "http://updater:%S@127.0.0.1", "", Via::Fetch, true},
    {"ProxyHostWithoutAScheme", "Mf2wBz6h", "http://127.0.0.1:%P/defs/a.dat", nullptr,
     "updater:%S@127.0.0.1", "", Via::Fetch, true},
    {"ProxyHostWithALeadingSlashInThePassword", "/Pq5v/Hy9c", "http://127.0.0.1:%P/defs/a.dat",
     nullptr, "updater:%S@127.0.0.1", "", Via::Fetch, false},
    {"ProxyUserNameHoldingThePassword", "Ew8jUa4s", "http://127.0.0.1:%P/defs/a.dat", nullptr,
     "127.0.0.1", "updater:%S", Via::Fetch, false},
    {"ProxyUserNameHoldingThePasswordThroughDownloadFile", "Vk3mPo7g",
     "http://127.0.0.1:%P/defs/a.dat", nullptr, "127.0.0.1", "updater:%S", Via::DownloadFile,
     false},
};

INSTANTIATE_TEST_SUITE_P(Forms, CredentialsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CredentialCase>& info) {
                             return std::string(info.param.name);
                         });

// Passwords of three or four words joined by two or three of the characters that can end
// a user-info part, a host or a path early, each at most once, in every order.
std::vector<std::string> SeparatedPasswords()
{
    const std::string separators = "@:/?#;";
    // Five characters each: a shorter word turns up by chance in the random names of the
    // test's temp folders, which the log holds.
    const std::string words[] = {"Zq7vK", "Wk9mR", "Hd3xP", "Tn6bQ"};
    std::vector<std::string> passwords;
    for (char a : separators)
        for (char b : separators) {
            if (b == a)
                continue;
            const std::string three = words[0] + a + words[1] + b + words[2];
            passwords.push_back(three);
            for (char c : separators)
                if (c != a && c != b)
                    passwords.push_back(three + c + words[3]);
        }
    return passwords;
}

std::string PercentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Every such password typed as it is into an update URL, with an IPv4 and an IPv6 host:
// whatever libcurl takes for the host, path or query, no piece of the password lands in a
// file the library writes, through open and read, DownloadFile and forget. Percent-encoded,
// the same URL downloads the server's bytes. The scripted server is the proxy, so no host
// libcurl reads out of a password is looked up or reached.
TEST(SeparatedPasswordsTest, NoPieceIsWrittenAndEncodedTheyDownload)
{
    const std::string content = inettest::Content(5000);
    uctest::TempDir root;
    ASSERT_EQ(mkdir((root / "defs").c_str(), 0755), 0);
    uctest::WriteFile(root / "defs/a.dat", content);
    uctest::ScriptedServer server(root.path());
    const std::string port = std::to_string(server.port());
    const inettest::Proxy proxy{"127.0.0.1", server.port(), nullptr, nullptr};

    for (const std::string& password : SeparatedPasswords()) {
        for (const std::string& host : {"127.0.0.1:" + port, "[::1]:" + port}) {
            LibraryOnFolder library;
            const std::string typed = "http://updater:" + password + "@" + host + "/defs/a.dat";
            Fetch(library.get(), typed, true, proxy);
            unsigned code = 0;
            const std::string destination = library.product() + "/copy.dat";
            library->DownloadFile(typed.c_str(), destination.c_str(), false, true, "127.0.0.1",
                                  server.port(), nullptr, nullptr, &code);
            library->DeleteSpecificFileFromDownloadTemp(typed.c_str(), "a.dat");

            const std::string encoded =
                "http://updater:" + PercentEncoded(password) + "@" + host + "/defs/a.dat";
            const inettest::FetchResult r = Fetch(library.get(), encoded, true, proxy);
            EXPECT_TRUE(r.complete && r.data == content) << encoded << "\n" << library.log();

            const std::string held =
                inettest::Holding(library.product(), uctest::PasswordPieces(password));
            if (!held.empty())
                ADD_FAILURE() << typed << ": a piece of the password in\n" << held;
        }
    }
}

}  // namespace
