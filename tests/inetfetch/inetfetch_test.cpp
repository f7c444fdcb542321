// The factory pair, the operation frame (code pointer, argument checks, log lines) and
// the library-wide settings.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "inetfetch/inetfetch.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inetfetch;
using inettest::LibraryOnFolder;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FactoryTest, NullCodePointerFailsButSetsTheDefaultLogFile)
{
    ASSERT_STREQ(g_szLogFilePath, "");
    INetFetch* fetch = nullptr;
    EXPECT_FALSE(InitINetFetchInstance(&fetch, nullptr));
    EXPECT_EQ(fetch, nullptr);
    EXPECT_STREQ(g_szLogFilePath, "./logs/inetfetch.log");
}

TEST(FactoryTest, NullOutPointerCreatesNothing)
{
    unsigned code = 77;
    EXPECT_FALSE(InitINetFetchInstance(nullptr, &code));
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
}

TEST(FactoryTest, DeinitNeedsItsCodePointerAndAnObject)
{
    INetFetch* fetch = nullptr;
    unsigned code = 77;
    ASSERT_TRUE(InitINetFetchInstance(&fetch, &code));
    EXPECT_EQ(code, 0u);
    DeinitINetFetchInstance(fetch, nullptr);  // nothing happens: the object lives on
    EXPECT_EQ(fetch->InternetGetLastError(), 0);
    DeinitINetFetchInstance(nullptr, &code);
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
    DeinitINetFetchInstance(fetch, &code);
    EXPECT_EQ(code, 0u);
}

TEST(FactoryTest, ObjectsShareTheLibraryWideSettings)
{
    uctest::TempDir dir;
    INetFetch* first = nullptr;
    INetFetch* second = nullptr;
    unsigned code = 0;
    ASSERT_TRUE(InitINetFetchInstance(&first, &code));
    ASSERT_TRUE(InitINetFetchInstance(&second, &code));
    ASSERT_TRUE(first->SetLogPath((dir.path() + "/").c_str(), &code));
    ASSERT_TRUE(first->SetProductPath((dir.path() + "/").c_str(), &code));
    EXPECT_EQ(std::string(g_szProductPath), dir.path() + "/");
    // A line of the second object lands in the file the first one set.
    EXPECT_FALSE(second->GetFileSize(nullptr, nullptr, &code));
    EXPECT_TRUE(Contains(uctest::ReadFile(dir / "inetfetch.log"), "GetFileSize Invalid param."));
    g_lInetError = 404;
    EXPECT_EQ(first->InternetGetLastError(), 404);
    EXPECT_EQ(second->InternetGetLastError(), 404);
    DeinitINetFetchInstance(first, &code);
    DeinitINetFetchInstance(second, &code);
}

TEST(SettingsTest, LogPathIsTheFolderFollowedByTheFileName)
{
    LibraryOnFolder library;
    unsigned code = 0;
    ASSERT_TRUE(library->SetLogPath("/opt/x/logs/", &code));
    EXPECT_STREQ(g_szLogFilePath, "/opt/x/logs/inetfetch.log");
    ASSERT_TRUE(library->SetLogPath("/opt/x/logs", &code));
    EXPECT_STREQ(g_szLogFilePath, "/opt/x/logsinetfetch.log");
    EXPECT_FALSE(library->SetLogPath(nullptr, &code));
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
    EXPECT_FALSE(library->SetProductPath(nullptr, &code));
    EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
    // A folder too long for the field is refused, not cut.
    EXPECT_FALSE(library->SetLogPath(std::string(300, 'a').c_str(), &code));
    EXPECT_STREQ(g_szLogFilePath, "/opt/x/logsinetfetch.log");
}

// Every operation with a code pointer, called with none and with its required arguments missing.
struct Operation {
    const char* name;
    bool logged;
    std::function<bool(INetFetch*, unsigned*)> withNulls;
};

std::vector<Operation> Operations()
{
    return {
        {"SetLogPath", false, [](INetFetch* f, unsigned* c) { return f->SetLogPath(nullptr, c); }},
        {"SetProductPath", false, [](INetFetch* f, unsigned* c) { return f->SetProductPath(nullptr, c); }},
        {"OpenInternetConnection", true,
         [](INetFetch* f, unsigned* c) {
             return f->OpenInternetConnection("", false, false, nullptr, 0, nullptr, nullptr, false,
                                              0, 0, 0, nullptr, c);
         }},
        {"CloseInternetConnection", true, [](INetFetch* f, unsigned* c) { return f->CloseInternetConnection(nullptr, c); }},
        {"OpenInternetFile", true,
         [](INetFetch* f, unsigned* c) {
             return f->OpenInternetFile(nullptr, nullptr, false, nullptr, nullptr, false, nullptr, c);
         }},
        {"CloseInternetFile", true, [](INetFetch* f, unsigned* c) { return f->CloseInternetFile(nullptr, c); }},
        {"ReadInternetFile", true,
         [](INetFetch* f, unsigned* c) { return f->ReadInternetFile(nullptr, nullptr, 0, nullptr, c); }},
        {"GetFileSize", true, [](INetFetch* f, unsigned* c) { return f->GetFileSize(nullptr, nullptr, c); }},
        {"GetFileTime", true, [](INetFetch* f, unsigned* c) { return f->GetFileTime(nullptr, nullptr, c); }},
        {"DownloadFile", true,
         [](INetFetch* f, unsigned* c) {
             return f->DownloadFile(nullptr, nullptr, false, false, nullptr, 0, nullptr, nullptr, c);
         }},
    };
}

TEST(FrameTest, EveryOperationChecksItsCodePointerAndArguments)
{
    LibraryOnFolder library;
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_FALSE(op.withNulls(library.get(), nullptr));
        unsigned code = 77;
        EXPECT_FALSE(op.withNulls(library.get(), &code));
        EXPECT_EQ(code, INET_ERR_INVALID_PARAM);
        const std::string log = library.log();
        const std::string name = std::string(" ") + op.name + " ";
        EXPECT_EQ(Contains(log, name + "pdwError is NULL.\r\n"), op.logged);
        EXPECT_EQ(Contains(log, name + "Enter.\r\n"), op.logged);
        EXPECT_EQ(Contains(log, name + "Invalid param.\r\n"), op.logged);
    }
}

TEST(FrameTest, LinesCarryTheLibrarysNameAndFunction)
{
    LibraryOnFolder library;
    unsigned code = 0;
    library->CloseInternetFile(nullptr, &code);
    const std::string log = library.log();
    EXPECT_TRUE(Contains(log, "   INETFETCH CloseInternetFile Enter.\r\n")) << log;
}

}  // namespace
