// Download orchestration through the scripted download object: URL fall-back, the
// early check of the first bytes, the size check and the clean-up of every failure.
// The fall-back past a mirror whose connect hangs runs through the download library itself.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inetfetch/inetfetch_iface.h"
#include "tests/check/check_support.h"
#include "tests/servers/test_servers.h"

using checktest::DownloadRig;
using uctest::Exists;
using uctest::ReadFile;

namespace {

const std::vector<std::string> kUrls = {"http://a.test/u", "http://b.test/u/", "http://c.test/u"};
const std::string kFullUrls[] = {"http://a.test/u/master.bin", "http://b.test/u/master.bin",
                                 "http://c.test/u/master.bin"};

// A file type without an early check of its first bytes.
constexpr uint32_t kPlainType = 7;

bool Download(DownloadRig& rig, uint32_t fileType, const std::string& name, uint32_t* code,
              bool resume = false, CDefFileEx* def = nullptr)
{
    return rig.engine.DownloadFileFromAvailableURLs(fileType, def != nullptr, def, name,
                                                    rig.Livetemp() + name, name, resume, code);
}

std::vector<std::string> Urls(const std::vector<int>& indexes)
{
    std::vector<std::string> out;
    for (int i : indexes)
        out.push_back(kFullUrls[i]);
    return out;
}

// The product's download library, loaded from the build's product folder, with one
// download object on a private product folder; released in reverse when it goes.
class ProductInetFetch {
public:
    explicit ProductInetFetch(const std::string& productFolder)
        : m_handle(dlopen(UC_PRODUCT_DIR "/inetfetch.so", RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            return;
        auto init = Symbol<PFN_InitINetFetchInstance>("InitINetFetchInstance");
        m_stop = Symbol<PFN_StopINetFetchTransfers>("StopINetFetchTransfers");
        unsigned code = 0;
        if (!init || !m_stop || !init(&m_fetch, &code)) {
            m_fetch = nullptr;
            return;
        }
        if (!m_fetch->SetProductPath(productFolder.c_str(), &code) ||
            !m_fetch->SetLogPath(productFolder.c_str(), &code))
            Release();
    }
    ~ProductInetFetch()
    {
        Release();
        if (m_handle)
            dlclose(m_handle);
    }
    ProductInetFetch(const ProductInetFetch&) = delete;
    ProductInetFetch& operator=(const ProductInetFetch&) = delete;
    INetFetch* get() const { return m_fetch; }
    void StopTransfers(bool stop) const { m_stop(stop); }

private:
    template <class Function>
    Function Symbol(const char* name) const { return reinterpret_cast<Function>(dlsym(m_handle, name)); }
    void Release()
    {
        if (!m_fetch)
            return;
        unsigned code = 0;
        Symbol<PFN_DeinitINetFetchInstance>("DeinitINetFetchInstance")(m_fetch, &code);
        m_fetch = nullptr;
    }

    void* m_handle;
    INetFetch* m_fetch = nullptr;
    PFN_StopINetFetchTransfers m_stop = nullptr;
};

}  // namespace

TEST(DownloadFallback, StartsAtTheCurrentUrlNeverEarlierAndWrapsAfterTheLast)
{
    struct Case {
        const char* name;
        int start;
        std::set<int> failing;
        std::vector<int> tried;
        bool ok;
        int currentAfter;
    };
    const Case cases[] = {
        {"current URL works and stays current", 1, {}, {1}, true, 1},
        {"a later URL works and becomes current", 1, {1}, {1, 2}, true, 2},
        {"the URL before the current one is never tried", 1, {1, 2}, {1, 2}, false, 0},
        {"all fail from the first", 0, {0, 1, 2}, {0, 1, 2}, false, 0},
        {"the last URL fails alone", 2, {2}, {2}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig(kUrls);
        for (int i = 0; i < 3; ++i)
            rig.fetch.Serve(kFullUrls[i], "MIDX").failConnection = c.failing.count(i) != 0;
        rig.SetCurrentUrl(c.start);
        uint32_t code = 1000;
        EXPECT_EQ(Download(rig, 8, "master.bin", &code), c.ok);
        EXPECT_EQ(rig.ConnectedUrls(), Urls(c.tried));
        // A success writes no code: after a failed URL the caller still sees its code.
        EXPECT_EQ(code, c.failing.count(c.start) ? 4003u : 1000u);
        EXPECT_EQ(rig.CurrentUrlIndex(), c.currentAfter);
    }
}

TEST(DownloadFallback, NextFileAfterAllFailedStartsAtTheFirstUrl)
{
    DownloadRig rig(kUrls);
    rig.fetch.Serve(kFullUrls[0], "MIDX");
    rig.fetch.Serve(kFullUrls[1], "MIDX").failOpen = true;
    rig.SetCurrentUrl(1);
    uint32_t code = 0;
    EXPECT_FALSE(Download(rig, 8, "master.bin", &code));
    EXPECT_EQ(code, 4004u);  // C has no script: its open fails like B's
    rig.fetch.ClearCalls();
    EXPECT_TRUE(Download(rig, 8, "master.bin", &code));
    EXPECT_EQ(rig.ConnectedUrls(), Urls({0}));
    EXPECT_EQ(ReadFile(rig.Livetemp() + "master.bin"), "MIDX");
}

// A mirror gone silent (its connect hangs) costs the connect time-out, given in
// milliseconds, and the next URL delivers the file. Past the bound a stop of all
// transfers ends the wait, so a fault shows as the time it took.
TEST(DownloadFallback, MirrorWhoseConnectHangsGivesWayAtTheConnectTimeOut)
{
    constexpr auto kBound = std::chrono::seconds(20);
    uctest::TempDir root;
    mkdir((root / "u").c_str(), 0755);
    uctest::WriteFile(root / "u/master.bin", "MIDX");
    uctest::ScriptedServer server(root.path());
    uctest::HangingPort hanging;
    DownloadRig rig({hanging.url("/u"), server.url("/u")});
    mkdir((rig.dir / "inet").c_str(), 0755);
    ProductInetFetch library(rig.dir / "inet/");
    ASSERT_NE(library.get(), nullptr) << dlerror();
    uint32_t code = 1000;
    ASSERT_TRUE(rig.engine.SetHttpCustomInetFetchInterface(library.get(), &code));
    // Send and receive keep their two minutes: only the connect time-out ends the wait.
    ASSERT_TRUE(rig.engine.SetHttpTimeoutIntervalOptions(true, 1000, 120000, 120000));

    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    {
        uctest::Watchdog watchdog(kBound, [&] { library.StopTransfers(true); });
        ok = Download(rig, kPlainType, "master.bin", &code);
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    library.StopTransfers(false);
    EXPECT_LT(tookMs, std::chrono::milliseconds(kBound).count())
        << "the hanging mirror held the download for " << tookMs << " ms";
    EXPECT_TRUE(ok) << "code " << code;
    EXPECT_EQ(ReadFile(rig.Livetemp() + "master.bin"), "MIDX");
    EXPECT_EQ(rig.CurrentUrlIndex(), 1);
}

TEST(DownloadFallback, EmptyListAndMissingArguments)
{
    DownloadRig rig({});
    uint32_t code = 1000;
    EXPECT_FALSE(Download(rig, 8, "master.bin", &code));
    EXPECT_EQ(code, 1002u);
    EXPECT_FALSE(rig.engine.DownloadFileFromAvailableURLs(8, false, nullptr, "master.bin", "x",
                                                          "master.bin", false, nullptr));
    EXPECT_EQ(rig.engine.m_dwLastError, 1002u);

    DownloadRig withUrl({"http://a.test"});
    code = 1000;
    EXPECT_FALSE(withUrl.engine.DownloadFileFromAvailableURLs(5, true, nullptr, "d.dat", "x",
                                                              "d.dat", false, &code));
    EXPECT_EQ(code, 1002u);
    EXPECT_TRUE(withUrl.fetch.Calls().empty());
}

TEST(DownloadEarlyCheck, RejectsAWrongFileAtItsFirstBytesAndRemovesIt)
{
    const std::string dat3 = std::string("\xDF\xDC\x00\x00", 4) + std::string(20, 'x');
    const std::string datWrong = std::string("\xDF\xDB\x00\x00", 4) + std::string(20, 'x');
    struct Case {
        const char* name;
        uint32_t type;
        std::string body;
        unsigned chunk;
        bool announce;
        uint32_t code;  // 1000: accepted
        size_t reads;
    };
    const Case cases[] = {
        {"master index of five bytes fails at its fifth byte", 8, "ABCDE", 1, true, 6001, 5},
        {"index version of eight bytes fails at its fifth byte", 1, "12345678", 1, true, 6002, 5},
        {"index file with another type's signature fails at its fourth byte", 3, datWrong, 1, true,
         6003, 4},
        {"index file with its own signature passes", 3, dat3, 7, true, 1000, 4},
        {"master index of four bytes without a size ends at a read of 0", 8, "MIDX", 0, false, 1000,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig({"http://a.test"});
        auto& script = rig.fetch.Serve("http://a.test/file", c.body);
        script.chunk = c.chunk;
        script.announce = c.announce;
        uint32_t code = 1000;
        EXPECT_EQ(Download(rig, c.type, "file", &code), c.code == 1000);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(rig.fetch.CallsStartingWith("ReadInternetFile").size(), c.reads);
        if (c.code == 1000)
            EXPECT_EQ(ReadFile(rig.Livetemp() + "file"), c.body);
        else
            EXPECT_FALSE(Exists(rig.Livetemp() + "file"));
    }
}

TEST(DownloadEarlyCheck, DefinitionFileShorterThanItsHeaderFailsAfterTheDownload)
{
    DownloadRig rig({"http://a.test"});
    rig.fetch.Serve("http://a.test/d.dat", std::string(40, 'd'));
    CDefFileEx def(0x10, &rig.engine.m_curVersionInfo);
    ASSERT_TRUE(def.SetDefFilePath("d.dat"));
    ASSERT_TRUE(def.SetLocalFilePath(rig.Livetemp().c_str()));
    uint32_t code = 0;
    EXPECT_FALSE(Download(rig, 5, "d.dat", &code, /*resume=*/true, &def));
    EXPECT_EQ(code, 6004u);
    EXPECT_FALSE(Exists(rig.Livetemp() + "d.dat"));
    // Content failures drop the partial copy even when resume was asked.
    EXPECT_EQ(rig.fetch.CallsStartingWith("DeleteSpecificFileFromDownloadTemp").size(), 1u);
}

TEST(DownloadSize, AnnouncedSizeMustBeMet)
{
    struct Case {
        const char* name;
        size_t bodySize;
        bool announce;
        long long announced;
        bool failSize;
        uint32_t code;
    };
    const Case cases[] = {
        {"server ends early", 900, true, 1000, false, 4006},
        {"server sends more in one read", 1100, true, 1000, false, 4006},
        {"size of 0 counts as no size", 900, true, 0, false, 1000},
        {"size query fails", 900, true, -1, true, 1000},
        {"size met", 1000, true, 1000, false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig({"http://a.test"});
        auto& script = rig.fetch.Serve("http://a.test/f", std::string(c.bodySize, 'z'));
        script.announcedSize = c.announced;
        script.failSize = c.failSize;
        uint32_t code = 1000;
        EXPECT_EQ(Download(rig, kPlainType, "f", &code), c.code == 1000);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Exists(rig.Livetemp() + "f"), c.code == 1000);
    }
}

TEST(DownloadCleanup, EveryPathClosesInOrderAndDropsThePartialCopyAsItShould)
{
    using Ops = std::vector<std::string>;
    const std::string conn = "OpenInternetConnection", open = "OpenInternetFile",
                      size = "GetFileSize", read = "ReadInternetFile",
                      closeFile = "CloseInternetFile", closeConn = "CloseInternetConnection",
                      drop = "DeleteSpecificFileFromDownloadTemp";
    struct Case {
        const char* name;
        std::string body;
        uint32_t type;
        bool resume;
        void (*script)(uctest::ScriptedInetFetch::Script&);
        uint32_t code;
        Ops ops;
    };
    const Case cases[] = {
        {"connection refused", "data", kPlainType, false,
         [](auto& s) { s.failConnection = true; }, 4003, {conn}},
        {"download not opened", "data", kPlainType, false, [](auto& s) { s.failOpen = true; },
         4004, {conn, open, closeConn}},
        {"read fails, resume off", "data", kPlainType, false,
         [](auto& s) { s.failReadAt = 0; }, 4005,
         {conn, open, size, read, closeFile, closeConn, drop}},
        {"read fails, resume on keeps the copy", "data", kPlainType, true,
         [](auto& s) { s.failReadAt = 0; }, 4005, {conn, open, size, read, closeFile, closeConn}},
        {"read throws", "data", kPlainType, true, [](auto& s) { s.throwAtRead = 0; }, 1004,
         {conn, open, size, read, closeFile, closeConn}},
        {"wrong first bytes drop the copy even with resume", "ABCDE", 8, true,
         [](auto&) {}, 6001, {conn, open, size, read, closeFile, closeConn, drop}},
        {"size mismatch drops the copy even with resume", "data", kPlainType, true,
         [](auto& s) { s.announcedSize = 10; }, 4006,
         {conn, open, size, read, read, closeFile, closeConn, drop}},
        {"success, resume off", "data", kPlainType, false, [](auto&) {}, 1000,
         {conn, open, size, read, closeFile, closeConn, drop}},
        {"success, resume on", "data", kPlainType, true, [](auto&) {}, 1000,
         {conn, open, size, read, closeFile, closeConn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRig rig({"http://a.test"});
        c.script(rig.fetch.Serve("http://a.test/f", c.body));
        const std::string local = rig.Livetemp() + "f";
        bool localAtClose = false;
        rig.fetch.onCall = [&](const std::string& call) {
            if (call == closeFile)
                localAtClose = Exists(local);
        };
        uint32_t code = 1000;
        EXPECT_EQ(Download(rig, c.type, "f", &code, c.resume), c.code == 1000);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(rig.Operations(), c.ops);
        // A failed download's file is gone before the download is closed.
        EXPECT_EQ(localAtClose, c.code == 1000);
        EXPECT_EQ(Exists(local), c.code == 1000);
    }
}

TEST(DownloadCleanup, LinkAtTheLocalNameIsNeverFollowed)
{
    DownloadRig rig({"http://a.test"});
    rig.fetch.Serve("http://a.test/f", "data");
    uctest::WriteFile(rig.dir / "target", "keep", 0444);
    ASSERT_EQ(symlink((rig.dir / "target").c_str(), (rig.Livetemp() + "f").c_str()), 0);
    uint32_t code = 0;
    EXPECT_FALSE(Download(rig, kPlainType, "f", &code));
    EXPECT_EQ(code, 2002u);
    EXPECT_EQ(ReadFile(rig.dir / "target"), "keep");
    EXPECT_EQ(uctest::ModeOf(rig.dir / "target"), 0444);
    EXPECT_EQ(rig.Operations(),
              (std::vector<std::string>{"OpenInternetConnection", "OpenInternetFile",
                                        "GetFileSize", "CloseInternetFile",
                                        "CloseInternetConnection",
                                        "DeleteSpecificFileFromDownloadTemp"}));
}

TEST(DownloadCleanup, ExistingFileIsReplacedAndLeftWritableByItsOwnerOnly)
{
    DownloadRig rig({"http://a.test"});
    rig.fetch.Serve("http://a.test/f", "new");
    uctest::WriteFile(rig.Livetemp() + "f", "old content", 0444);
    uint32_t code = 0;
    EXPECT_TRUE(Download(rig, kPlainType, "f", &code));
    EXPECT_EQ(ReadFile(rig.Livetemp() + "f"), "new");
    EXPECT_EQ(uctest::ModeOf(rig.Livetemp() + "f"), 0600);
}

TEST(DownloadCleanup, FailedWriteGives2003AndRemovesTheFile)
{
    // The file-size limit is set in a child so that only this download feels it.
    DownloadRig rig({"http://a.test"});
    rig.fetch.Serve("http://a.test/f", std::string(5000, 'w'));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        uint32_t code = 0;
        bool ok = Download(rig, kPlainType, "f", &code);
        _exit(!ok && code == 2003 && !Exists(rig.Livetemp() + "f") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DownloadRequest, FullUrlHttpsFlagAndNoCredentials)
{
    DownloadRig rig({"HTTPS://a.test/base/"});
    rig.fetch.Serve("HTTPS://a.test/base/dir/f", "x");
    uint32_t code = 0;
    EXPECT_TRUE(rig.engine.DownloadFileFromAvailableURLs(kPlainType, false, nullptr, "dir/f",
                                                         rig.Livetemp() + "f", "f", false, &code));
    EXPECT_EQ(rig.fetch.CallsStartingWith("OpenInternetFile"),
              (std::vector<std::string>{"OpenInternetFile HTTPS://a.test/base/dir/f https=1 "
                                        "resume=0 user=(null) password=(null)"}));
}

TEST(DownloadRequest, HttpsRecognitionAndUrlsInLogLines)
{
    struct Case {
        const char* url;
        bool https;
    };
    const Case cases[] = {{"https://x", true}, {"HtTpS://", true}, {"https:/", false},
                          {"http://x", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsHttpsProtocol(c.url), c.https) << c.url;
    EXPECT_EQ(UrlForLog("https://user:secret@host.test/a"), "https://host.test/a");
    EXPECT_EQ(UrlForLog("http://host.test/p"), "http://host.test/p");
}

TEST(DownloadStop, RequestBeforeTheStartFetchesNothing)
{
    DownloadRig rig({"http://a.test", "http://b.test"});
    rig.fetch.Serve("http://a.test/f", "x");
    rig.engine.NotifyStopUpdate();
    uint32_t code = 0;
    EXPECT_FALSE(Download(rig, kPlainType, "f", &code));
    EXPECT_EQ(code, 1001u);
    EXPECT_TRUE(rig.fetch.Calls().empty());
    EXPECT_EQ(rig.CurrentUrlIndex(), 0);
}
