// DownloadFile: a whole file from a server, written whole or not at all, and "file" URLs
// copied locally.
#include <gtest/gtest.h>

#include <string>

#include "inetfetch/inetfetch_iface.h"
#include "tests/inetfetch/inet_test_util.h"

using namespace inettest;

namespace {

// Fixture: a library on its own folder, a temp root served by a scripted server, and 100000 bytes
// in f.dat; root is declared before server, so it exists when server's initializer reads
// root.path().
class DownloadFileOverHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = Content(100000);
        uctest::WriteFile(root / "f.dat", content);
    }

    LibraryOnFolder library;
    uctest::TempDir root;
    uctest::ScriptedServer server{root.path()};
    std::string content;
};

TEST_F(DownloadFileOverHttpTest, WritesTheWholeFileOrNothing)
{
    uctest::TempDir out;
    const std::string destination = out / "f.out";
    const std::string url = server.url("/f.dat");
    // Starting at 77 makes the check below prove that a success writes 0 into the code.
    unsigned code = 77;
    EXPECT_TRUE(library->DownloadFile(url.c_str(), destination.c_str(), false, true, nullptr, 0,
                                      nullptr, nullptr, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(uctest::ReadFile(destination) == content);
    // A finished destination is readable and writable by its owner only.
    EXPECT_EQ(uctest::ModeOf(destination), 0600);

    // The server cuts the transfer at 50000 bytes, half the file.
    server.setScript(R"({"/f.dat": {"drop_after": 50000}})");
    EXPECT_FALSE(library->DownloadFile(url.c_str(), destination.c_str(), false, false, nullptr, 0,
                                       nullptr, nullptr, &code));
    EXPECT_EQ(code, INET_ERR_TRANSFER);
    // The failed call removes the destination, including the whole copy from the first call.
    EXPECT_FALSE(uctest::Exists(destination));

    // The file shrank between the size query and the GET, which ends cleanly with its own
    // Content-Length: the total still falls short of the announced size. Requests: the
    // file time, the size, the GET.
    uctest::WriteFile(root / "short.dat", content.substr(0, 60000));
    server.setScript(R"({"/f.dat": [{}, {}, {"file": "short.dat"}]})");
    EXPECT_FALSE(library->DownloadFile(url.c_str(), destination.c_str(), false, false, nullptr, 0,
                                       nullptr, nullptr, &code));
    EXPECT_EQ(code, INET_ERR_TRANSFER);
    EXPECT_FALSE(uctest::Exists(destination));
    // The last GET brought all 60000 bytes, so the failure comes from the total falling short of
    // the size, not from a cut transfer.
    auto gets = Gets(server.requests());
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets.back().bytes, 60000u);

    // Nothing listens on this port, so the connection is refused and the code reads
    // INET_ERR_OPEN_FILE.
    uctest::ClosedPort closed;
    EXPECT_FALSE(library->DownloadFile(closed.url("/f.dat").c_str(), destination.c_str(), false,
                                       false, nullptr, 0, nullptr, nullptr, &code));
    EXPECT_EQ(code, INET_ERR_OPEN_FILE);
    EXPECT_FALSE(uctest::Exists(destination));
}

TEST(DownloadFileTest, FileSchemeInAnyCaseCopiesLocally)
{
    LibraryOnFolder library;
    uctest::TempDir dir;
    uctest::WriteFile(dir / "src.dat", "local bytes");
    unsigned code = 77;
    // The upper-case "FILE" scheme is still taken as a local copy.
    std::string url = "FILE://" + dir.path() + "/src.dat";
    EXPECT_TRUE(library->DownloadFile(url.c_str(), (dir / "out.dat").c_str(), false, false, nullptr,
                                      0, nullptr, nullptr, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(uctest::ReadFile(dir / "out.dat"), "local bytes");
    url = "file://" + dir.path() + "/missing.dat";
    EXPECT_FALSE(library->DownloadFile(url.c_str(), (dir / "out2.dat").c_str(), false, false,
                                       nullptr, 0, nullptr, nullptr, &code));
    // A missing local source reports INET_ERR_DEST_WRITE, not an open error.
    EXPECT_EQ(code, INET_ERR_DEST_WRITE);
}

}  // namespace
