// A download is named by the file it fetches: URLs with a port, an IPv6 literal, user-info
// or a query, and a file name holding "@", download their own file; files whose names
// share the text after their "@", or of which one begins the other, keep apart, whole or
// partial; a forgotten download is fetched anew. The log form of a URL drops all up to its
// last "@" after a ":", so none of this holds when names are taken from it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/inetfetch/inet_test_util.h"

using inettest::Fetch;
using inettest::LibraryOnFolder;

namespace {

constexpr unsigned kSize = 5000;
constexpr unsigned kCut = 3000;
// The password of URLs with user-info, which nothing the library writes may hold.
const char kPassword[] = "Hq4mZt8w";

enum class Act {
    End,
    Fetch,         // open, read to the end, close, with resume: the file's bytes come
    FetchCut,      // the server drops the transfer after kCut bytes
    FetchResumed,  // as Fetch, and the network gives only the bytes after kCut
    Download,      // DownloadFile with resume: the destination holds the file's bytes
    Forget,        // DeleteSpecificFileFromDownloadTemp with the file's own name
    Mend,          // the server's file changes between its first and last 1000 bytes
};

struct Step {
    Act act;
    const char* file;  // below "defs/" on the server
};

enum class Road { Plain, Proxy, Tls };

struct NameCase {
    const char* name;
    // The URL of a file: %P the server's port, %N the file's name, %S the password.
    const char* url;
    Road road;
    Step steps[6];
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// Files of one size whose first 1000 and last 1000 bytes agree, so that the check blocks
// of a whole or a cut copy of one also prove another; they differ only in between.
std::string Twin(unsigned seed)
{
    std::string bytes = inettest::Content(kSize);
    bytes.replace(1000, 1000, inettest::Content(1000, seed + 100));
    return bytes;
}

class FileNamesTest : public ::testing::TestWithParam<NameCase> {
protected:
    std::string Url(const std::string& file) const
    {
        const std::string url = uctest::Replaced(GetParam().url, "%S", kPassword);
        return uctest::Replaced(uctest::Replaced(url, "%P", std::to_string(server->port())),
                                "%N", file);
    }
    void Serve(const std::string& file)
    {
        if (!contents.count(file))
            contents[file] = Twin(static_cast<unsigned>(contents.size()) + 1);
        uctest::WriteFile(root / ("defs/" + file), contents[file]);
    }
    void RunStep(const Step& step);

    uctest::TempDir root;
    std::unique_ptr<uctest::ScriptedServer> server;
    std::unique_ptr<uctest::TestCa> ca;
    LibraryOnFolder library;
    std::map<std::string, std::string> contents;
    unsigned mends = 0;
};

void FileNamesTest::RunStep(const Step& step)
{
    const std::string file = step.file;
    const std::string url = Url(file);
    const std::string path = "/defs/" + file;
    inettest::Proxy proxy;
    if (GetParam().road == Road::Proxy)
        proxy = {"127.0.0.1", server->port(), nullptr, nullptr};
    server->clearRequests();
    switch (step.act) {
    case Act::Fetch:
    case Act::FetchResumed: {
        const inettest::FetchResult r = Fetch(library.get(), url, true, proxy);
        EXPECT_TRUE(r.complete) << url << "\n" << library.log();
        EXPECT_TRUE(r.data == contents[file]) << url << ": another file's bytes";
        if (step.act == Act::FetchResumed) {
            const auto gets = inettest::Gets(server->requests());
            ASSERT_FALSE(gets.empty()) << url;
            EXPECT_EQ(gets.back().range, inettest::RangeFrom(kCut, kSize)) << url;
            EXPECT_EQ(gets.back().bytes, kSize - kCut) << url;
        }
        break;
    }
    case Act::FetchCut: {
        server->setScript(R"({")" + path + R"(": {"drop_after": )" + std::to_string(kCut) + "}}");
        const inettest::FetchResult r = Fetch(library.get(), url, true, proxy);
        server->setScript("{}");
        EXPECT_TRUE(r.opened) << url << "\n" << library.log();
        EXPECT_FALSE(r.complete) << url;
        EXPECT_TRUE(r.data == contents[file].substr(0, r.data.size())) << url;
        break;
    }
    case Act::Download: {
        unsigned code = 0;
        const std::string destination = root / "copy.dat";
        EXPECT_TRUE(library->DownloadFile(url.c_str(), destination.c_str(), false, true,
                                          nullptr, 0, nullptr, nullptr, &code))
            << url << "\n" << library.log();
        EXPECT_TRUE(uctest::ReadFile(destination) == contents[file])
            << url << ": another file's bytes";
        break;
    }
    case Act::Forget:
        library->DeleteSpecificFileFromDownloadTemp(url.c_str(), file.c_str());
        break;
    case Act::Mend:
        contents[file] = Twin(1000 + ++mends);
        Serve(file);
        break;
    case Act::End:
        break;
    }
}

TEST_P(FileNamesTest, EachDownloadGetsItsOwnFile)
{
    const NameCase& c = GetParam();
    if (c.road == Road::Tls && !uctest::InsideTestCaNamespace()) {
        uctest::TestCa outer;
        EXPECT_EQ(uctest::RerunCurrentTestWithTestCa(outer), 0);
        return;
    }
    ASSERT_EQ(mkdir((root / "defs").c_str(), 0755), 0);
    for (const Step& step : c.steps)
        if (step.act != Act::End)
            Serve(step.file);
    if (c.road == Road::Tls)
        ca = std::make_unique<uctest::TestCa>();
    server = std::make_unique<uctest::ScriptedServer>(root.path(), "{}", ca.get());
    for (const Step& step : c.steps) {
        if (step.act == Act::End)
            break;
        SCOPED_TRACE(step.file);
        RunStep(step);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(inettest::Holding(library.product(), uctest::PasswordPieces(kPassword)), "");
}

const NameCase kCases[] = {
    // URL forms libcurl fetches whose log form is too short to split.
    {"PortAndAnAtInTheName", "http://127.0.0.1:%P/defs/%N", Road::Plain, {{Act::Fetch, "x@1"}}},
    {"AtInTheQuery", "http://127.0.0.1:%P/defs/%N?f=a@b", Road::Plain, {{Act::Fetch, "get"}}},
    {"UserInfoAndAnAtInTheName", "http://updater:%S@127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::Fetch, "x@1"}}},
    // Through the scripted server as the proxy: no request goes to ::1.
    {"Ipv6Literal", "http://[::1]:%P/defs/%N", Road::Proxy, {{Act::Fetch, "x@1"}}},
    {"HttpsAndATrailingAt", "https://127.0.0.1:%P/defs/%N", Road::Tls, {{Act::Fetch, "x@"}}},
    // Two files whose names end alike, each of the same size and ends as the other.
    {"SameTailWhole", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::Fetch, "x@img.bin"}, {Act::Fetch, "y@img.bin"}, {Act::Fetch, "x@img.bin"}}},
    {"SameTailWholeThroughDownloadFile", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::Download, "x@img.bin"}, {Act::Download, "y@img.bin"}}},
    {"SameTailPartialIsNeitherSplicedNorLost", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::FetchCut, "p@part.bin"}, {Act::Fetch, "q@part.bin"}, {Act::FetchResumed, "p@part.bin"}}},
    // One name begins the other: neither takes the other's partial copy.
    {"NameThatBeginsAnother", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::FetchCut, "a.datx"}, {Act::Fetch, "a.dat"}, {Act::FetchResumed, "a.datx"}}},
    {"NameThatAnotherBegins", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::FetchCut, "a.dat"}, {Act::Fetch, "a.datx"}, {Act::FetchResumed, "a.dat"}}},
    // The engine forgets a copy that failed its checks by the definition's own name.
    {"ForgottenCopyIsFetchedAnew", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::Fetch, "upd@a.dat"}, {Act::Forget, "upd@a.dat"}, {Act::Mend, "upd@a.dat"},
      {Act::Fetch, "upd@a.dat"}}},
    // A name without "@": cut, resumed, forgotten and fetched anew as before.
    {"PlainName", "http://127.0.0.1:%P/defs/%N", Road::Plain,
     {{Act::FetchCut, "a.dat"}, {Act::FetchResumed, "a.dat"}, {Act::Forget, "a.dat"},
      {Act::Mend, "a.dat"}, {Act::Fetch, "a.dat"}}},
};

INSTANTIATE_TEST_SUITE_P(Names, FileNamesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
