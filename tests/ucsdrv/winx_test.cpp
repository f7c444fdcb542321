// The Win32-style layer: named-semaphore events, thread handles, number and text
// conversions, times, temporary names, identifiers, tree removal and the file copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/test_support.h"
#include "ucsdrv/platform/winxplatform.h"

namespace {

namespace fs = std::filesystem;

// An event name unique to this process, longer than the 14 characters kept.
std::string EventName(const char* tail)
{
    // The pid keeps names unique to this process. The twelve x's fill the name to at least 14
    // characters, since the pid has at most eight digits, so every tail falls past the 14 kept and
    // names with different tails share their first 14.
    return "uc" + std::to_string(getpid() % 100000000) + "xxxxxxxxxxxx" + tail;
}

// Where glibc places a named POSIX semaphore: "/dev/shm/sem." plus the name, here cut to the 14
// characters the layer keeps.
std::string SemaphoreFile(const std::string& name) { return "/dev/shm/sem." + name.substr(0, 14); }

TEST(WinxEvents, NamedEventsStaySignalledAndShareTheirFirst14Characters)
{
    const std::string name = EventName("first");
    void* event = CreateEvent(nullptr, 1, 0, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(g_dwLastError, 0u);
    // The event's semaphore is created with owner-only permissions.
    EXPECT_EQ(uctest::ModeOf(SemaphoreFile(name)), 0600);
    EXPECT_EQ(WaitForSingleObject(event, 0), WINX_WAIT_TIMEOUT);

    // Same first 14 characters: the existing event is opened, with its state.
    void* same = CreateEvent(nullptr, 1, 1, EventName("second").c_str());
    ASSERT_NE(same, nullptr);
    // The second create reports WINX_ERROR_ALREADY_EXISTS and ignores its own initial state 1, so
    // the event stays unsignalled.
    EXPECT_EQ(g_dwLastError, WINX_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(same, 0), WINX_WAIT_TIMEOUT);

    ASSERT_TRUE(SetEvent(same));
    EXPECT_EQ(WaitForSingleObject(event, 0), 0u);  // a wait does not consume it
    EXPECT_EQ(WaitForSingleObject(event, WINX_INFINITE), 0u);
    ASSERT_TRUE(SetEvent(event));  // posted twice: one reset leaves it signalled
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), 0u);
    ASSERT_TRUE(ResetEvent(event));
    ASSERT_TRUE(ResetEvent(event));  // nothing left to take is still a success
    // A timed wait must last at least the 300 ms asked for before it reports WINX_WAIT_TIMEOUT.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 300), WINX_WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    EXPECT_TRUE(CloseHandle(same));  // an opener leaves the name
    EXPECT_TRUE(uctest::Exists(SemaphoreFile(name)));
    EXPECT_TRUE(CloseHandle(event));  // the creator removes it
    EXPECT_FALSE(uctest::Exists(SemaphoreFile(name)));
    // Once the creator has closed the event its name is gone, so OpenEvent finds nothing.
    EXPECT_EQ(OpenEvent(0, 0, name.c_str()), nullptr);
}

TEST(WinxEvents, BadHandlesAndAWaitReleasedByAnotherThread)
{
    // A null handle makes SetEvent fail and set g_dwLastError to WINX_ERROR_GENERAL. A null wait
    // returns 1, while CloseHandle on null still succeeds.
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(g_dwLastError, WINX_ERROR_GENERAL);
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), 1u);
    EXPECT_TRUE(CloseHandle(nullptr));
    // Creating an event without a name gives null, and waiting on zero handles returns 0 at once.
    EXPECT_EQ(CreateEvent(nullptr, 1, 0, nullptr), nullptr);
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, 0, 0), 0u);

    void* event = CreateEvent(nullptr, 1, 0, EventName("wait").c_str());
    ASSERT_NE(event, nullptr);
    // The setter signals after 50 ms; the 60 s limit only bounds the wait if the signal never
    // arrives.
    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, 60000), 0u);
    setter.join();
    EXPECT_TRUE(CloseHandle(event));
}

// Written by the thread routine and polled by the test, because the thread handle's wait returns
// before the routine is sure to have run.
std::atomic<int> g_started{0};
unsigned CountStart(void* arg)
{
    g_started += *static_cast<int*>(arg);
    throw 1;  // swallowed by the thread's trampoline
}

TEST(WinxThreads, BeginThreadRunsTheRoutineAndItsHandleNeverBlocks)
{
    static int add = 3;
    void* thread = _beginthreadex(nullptr, 0, CountStart, &add, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The handle's wait returns 0 at once, so the loop below polls g_started for up to 30 s.
    EXPECT_EQ(WaitForSingleObject(thread, WINX_INFINITE), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_started.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_started.load(), 3);
    EXPECT_TRUE(CloseHandle(thread));
    // A null routine gives no thread.
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(WinxText, ItoaTable)
{
    // Each row holds the value and radix, the buffer size passed, the expected return code, and
    // the text written, or nullptr when the buffer is not checked.
    struct Case {
        int value, radix;
        unsigned size;
        int result;
        const char* text;
    } cases[] = {
        {-255, 16, 33, 0, "ffffff01"}, {-255, 10, 33, 0, "-255"}, {0, 2, 33, 0, "0"},
        {INT_MIN, 10, 33, 0, "-2147483648"}, {-1, 2, 33, 0, "11111111111111111111111111111111"},
        {35, 36, 33, 0, "z"}, {12345, 10, 6, 0, "12345"}, {12345, 10, 5, ERANGE, ""},
        {-5, 10, 2, ERANGE, ""}, {7, 1, 33, EINVAL, nullptr}, {7, 37, 33, EINVAL, nullptr},
    };
    // Negative values print their 32-bit pattern except in radix 10: -255 is ffffff01 in radix 16
    // but -255 in radix 10. "12345" needs 6 bytes with its terminator, so size 5 gives ERANGE, as
    // does -5 with size 2. Radix 1 and radix 37 give EINVAL.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
        char buf[40] = "unchanged";
        EXPECT_EQ(itoa_s(c.value, buf, c.size, c.radix), c.result);
        if (c.text != nullptr) {
            EXPECT_STREQ(buf, c.text);
        }
    }
    wchar_t wide[20];
    // _itow returns its output pointer.
    ASSERT_EQ(_itow(-255, wide, 16), wide);
    EXPECT_EQ(std::wstring(wide), L"ffffff01");
    ASSERT_EQ(_itow(-1, wide, 2), wide);
    EXPECT_EQ(std::wstring(wide).size(), 19u);  // cut to the 20 characters of out
}

TEST(WinxText, Utf16AndUtf8BothWays)
{
    const unsigned short wide[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};  // a é € and an emoji
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // Without an output buffer the call returns the size needed: 1 + 2 + 3 + 4 UTF-8 bytes plus
    // the terminator makes 11.
    EXPECT_EQ(WideCharToMultiByte(65001, 0, wide, -1, nullptr, 0, nullptr, nullptr), 11);
    char out[16];
    EXPECT_EQ(WideCharToMultiByte(65001, 0, wide, -1, out, 10, nullptr, nullptr), 0);  // too small
    ASSERT_EQ(WideCharToMultiByte(65001, 0, wide, -1, out, sizeof out, nullptr, nullptr), 11);
    EXPECT_EQ(std::string(out), utf8);
    // A length of 2 converts only 'a' and é, 3 bytes. The result 4 and the string compare show
    // that a terminator is still written.
    ASSERT_EQ(WideCharToMultiByte(65001, 0, wide, 2, out, sizeof out, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(out), "a\xC3\xA9");
    const unsigned short lone[] = {'x', 0xD800, 0};
    // A high surrogate with no low half after it fails the whole conversion with 0.
    EXPECT_EQ(WideCharToMultiByte(65001, 0, lone, -1, out, sizeof out, nullptr, nullptr), 0);

    unsigned short back[8];
    // The result 5 counts the UTF-16 units a, é, €, and the emoji's two. With only 5 slots the
    // terminator has no room, and the call gives 0.
    ASSERT_EQ(MultiByteToWideChar(65001, 0, utf8.c_str(), -1, back, 8), 5);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(back)), std::u16string(reinterpret_cast<const char16_t*>(wide)));
    EXPECT_EQ(MultiByteToWideChar(65001, 0, utf8.c_str(), -1, back, 5), 0);  // no room for the end
    // "\xC3" opens a two-byte sequence, but "(" is not a continuation byte.
    EXPECT_EQ(MultiByteToWideChar(65001, 0, "\xC3(", -1, back, 8), 0);      // bad sequence

    std::string text;
    ASSERT_TRUE(ConvertWideCharToUTF8(wide, text));
    EXPECT_EQ(text, utf8);
    EXPECT_FALSE(ConvertWideCharToUTF8(nullptr, text));
    std::wstring converted;
    ASSERT_TRUE(ConvertUTF8ToWideChar("a\xC3\xA9", converted, 16));
    EXPECT_EQ(converted, std::wstring(L"a\u00e9"));
}

TEST(WinxTime, SystemTimeFromTmAndSeconds)
{
    // tm counts years from 1900 and months from 0, so year 100, month 0, day 1 is 1 January 2000.
    tm t{};
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_wday = 6;
    t.tm_hour = 12;
    t.tm_min = 30;
    t.tm_sec = 15;
    tagSYSTEMTIME st{};
    st.wMilliseconds = 999;
    TmToSystemTime(&t, &st);
    EXPECT_EQ(st.wYear, 2000);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDayOfWeek, 6);
    // Milliseconds are reset to 0 because tm carries none.
    EXPECT_EQ(st.wMilliseconds, 0);
    long seconds = -1;
    SysTimeToTime64(st, seconds);
    // 946684800 is 2000-01-01 00:00 UTC in Unix seconds. Adding 12:30:15 (45015 s) gives
    // 946729815.
    EXPECT_EQ(seconds, 946684800L + 12 * 3600 + 30 * 60 + 15);  // read as UTC
}

TEST(WinxNames, TempNamesAndIdentifiers)
{
    uctest::TempDir dir;
    std::string prefix = "pre";
    char name[260];
    // GetTempFileName takes non-const char pointers, hence the const_cast and data().
    ASSERT_TRUE(GetTempFileName(const_cast<char*>(dir.path().c_str()), prefix.data(), 0, name));
    const std::string made = name;
    EXPECT_EQ(made.rfind(dir.path() + "/pre", 0), 0u);
    // The name is the folder, "/pre" and six more characters.
    EXPECT_EQ(made.size(), dir.path().size() + 4 + 6);
    EXPECT_FALSE(uctest::Exists(made));  // named, not created
    std::string longDir(300, 'd');
    // A 300-character folder name is refused with false.
    EXPECT_FALSE(GetTempFileName(longDir.data(), prefix.data(), 0, name));

    char guid[40];
    ASSERT_TRUE(CreateNewGUID(guid, sizeof guid));
    // The pattern is a version-4 UUID: hex groups, a 4 opening the third group, and 8, 9, a or b
    // opening the fourth.
    EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]+-[0-9a-f]+-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]+")))
        << guid;
    char shortGuid[5];
    // A 5-byte buffer gets the first 4 characters and its terminator.
    ASSERT_TRUE(CreateNewGUID(shortGuid, sizeof shortGuid));
    EXPECT_EQ(strlen(shortGuid), 4u);

    char app[4096];
    ASSERT_TRUE(GetAppPath(app, sizeof app));
    const std::string self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::string(app), self.substr(0, self.rfind('/') + 1));
    // A buffer exactly the link's length leaves no room for a terminator, so GetAppPath fails.
    EXPECT_FALSE(GetAppPath(app, static_cast<int>(self.size())));  // the link fills it
}

TEST(WinxFiles, RemoveDirectoryRemovesLinksNotWhatTheyPointAt)
{
    uctest::TempDir dir;
    const std::string tree = dir / "tree", outside = dir / "outside";
    fs::create_directories(tree + "/a/b");
    fs::create_directories(outside);
    uctest::WriteFile(tree + "/a/b/file", "x");
    uctest::WriteFile(tree + "/top", "x");
    uctest::WriteFile(outside + "/keep", "x");
    // Two links point at outside: one inside the tree, and one standing in the tree's place.
    fs::create_directory_symlink(outside, tree + "/a/link");
    fs::create_directory_symlink(outside, dir / "tree-link");

    // RemoveDirectory gives 0 on success and (unsigned)-1 on failure.
    constexpr unsigned kFailed = static_cast<unsigned>(-1);
    const struct {
        const char* name;
        std::string path;
        unsigned result;
    } cases[] = {
        {"LinkToAFolder", dir / "tree-link", kFailed},
        {"LinkWithATrailingSlash", dir / "tree-link/", kFailed},
        {"LinkWithTrailingSlashes", dir / "tree-link//", kFailed},
        {"TreeWithALinkInside", tree, 0u},
        {"Missing", dir / "missing", kFailed},
    };
    // After every case outside/keep must still hold "x", so removing a link, or a tree that
    // contains one, never follows it into outside.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoveDirectory(c.path.c_str()), c.result);
        EXPECT_EQ(uctest::ReadFile(outside + "/keep"), "x");
    }
    // The tree is gone, while tree-link survives all three attempts on it, with or without
    // trailing slashes.
    EXPECT_FALSE(uctest::Exists(tree));
    EXPECT_TRUE(uctest::Exists(dir / "tree-link"));
}

TEST(WinxFiles, CopyFileTable)
{
    uctest::TempDir dir;
    uctest::WriteFile(dir / "src", std::string(100000, 's'));
    uctest::WriteFile(dir / "target", "outside");
    fs::create_directory(dir / "folder");
    // LongerDestinationIsTruncated starts with 200000 bytes at dst and must end with the
    // 100000-byte source, so the copy truncates rather than writing over the start of the file.
    struct Case {
        const char* name;
        std::string src, dst, before;  // before: what dst holds first ("" none)
        bool ok;
    } cases[] = {
        {"NewDestination", dir / "src", dir / "new", "", true},
        {"LongerDestinationIsTruncated", dir / "src", dir / "long", std::string(200000, 'L'), true},
        {"MissingSource", dir / "none", dir / "d1", "", false},
        {"SourceFolderFailsToRead", dir / "folder", dir / "d2", "", false},
        {"DestinationFolderMissing", dir / "src", dir / "no/such/file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty())
            uctest::WriteFile(c.dst, c.before);
        EXPECT_EQ(CopyFile(c.src.c_str(), c.dst.c_str()), c.ok);
        if (c.ok) {
            EXPECT_EQ(uctest::ReadFile(c.dst), uctest::ReadFile(c.src));
        }
    }
    // A destination that is a symlink is refused, and the file it points at keeps "outside".
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(CopyFile((dir / "src").c_str(), (dir / "link").c_str()));
    EXPECT_EQ(uctest::ReadFile(dir / "target"), "outside");
    // A newly created destination gets mode 0644.
    EXPECT_EQ(uctest::ModeOf(dir / "new"), 0644);
}

}  // namespace
