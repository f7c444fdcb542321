// Log writer: exact line layout per flag set, level mask, size limit, backups, links.
#include "common/kx_logger.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using uctest::Exists;
using uctest::ModeOf;
using uctest::ReadFile;
using uctest::TempDir;
using uctest::WriteFile;

namespace {

// Date and time fields as the writer must print them, built by hand from UTC.
std::string DateTimeText(time_t t, uint32_t flags)
{
    // gmtime_r fills the fields from UTC, and SetUp sets TZ to UTC, so the writer's local clock
    // shows the same values.
    struct tm u;
    gmtime_r(&t, &u);
    char text[64] = "";
    std::string out;
    // tm_year % 100 keeps two year digits, so the date block is always 9 bytes including its
    // trailing space; the drop test below counts on this.
    if (flags & 4) {
        snprintf(text, sizeof text, "%02d-%02d-%02d ", u.tm_mday, u.tm_mon + 1, u.tm_year % 100);
        out += text;
    }
    // With both flags set, the date comes before the time.
    if (flags & 8) {
        snprintf(text, sizeof text, "%02d:%02d:%02d ", u.tm_hour, u.tm_min, u.tm_sec);
        out += text;
    }
    return out;
}

// Left-pads the process id with zeros to five digits and adds a space: pid 42 gives "00042 ", and
// a longer pid is printed whole.
std::string PidText()
{
    std::string pid = std::to_string(getpid());
    return std::string(pid.size() < 5 ? 5 - pid.size() : 0, '0') + pid + " ";
}

// Right-aligns a name in 12 columns and adds a space: "updtengine" (10 characters) gets two
// leading spaces, while a name of 12 or more characters gets none and is not cut.
std::string Padded(const std::string& name)
{
    return std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') + name + " ";
}

class LoggerTest : public ::testing::Test {
protected:
    // Every test changes the writer's globals, so they are saved here and restored in TearDown; TZ
    // is set first so that DateTimeText agrees with the writer.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        m_level = g_dwCurrentTraceLevel__;
        m_size = g_dwMaxLogFileSizeInKBs__;
        m_rotate = g_iRotateLogFile__;
        m_file = g_szLogFileName__;
        m_app = g_szAppName__;
        log = dir / "updtengine.log";
    }
    void TearDown() override
    {
        g_dwCurrentTraceLevel__ = m_level;
        g_dwMaxLogFileSizeInKBs__ = m_size;
        g_iRotateLogFile__ = m_rotate;
        g_szLogFileName__ = m_file;
        g_szAppName__ = m_app;
    }

    // Writes one line and returns the expected text for the time window around it.
    bool WriteAndMatch(CKXLogger& logger, uint32_t flags, const std::string& app,
                       const std::string& function, const std::string& message,
                       const std::string& expectedMessage, std::string* got)
    {
        // The write may cross a second boundary, so every second between these two readings is
        // tried as the stamp.
        time_t before = time(nullptr);
        logger.WriteToLog(2, "%s", message.c_str());
        time_t after = time(nullptr);
        *got = ReadFile(log);
        for (time_t t = before; t <= after; ++t) {
            std::string expected = DateTimeText(t, flags);
            // Fields follow in the order pid, padded app name, function name, then message, each
            // followed by one space.
            if (flags & 1)
                expected += PidText();
            if (flags & 16)
                expected += Padded(app);
            if (flags & 32)
                expected += function + " ";
            expected += expectedMessage + "\r\n";
            // The file was removed before the write, so the whole file must equal one expected
            // line.
            if (*got == expected)
                return true;
        }
        return false;
    }

    TempDir dir;
    std::string log;

private:
    // The name pointers are restored as pointers, so a test that aims the globals at its own local
    // arrays leaves nothing pointing at them afterwards.
    uint32_t m_level, m_size;
    int32_t m_rotate;
    char* m_file;
    char* m_app;
};

TEST_F(LoggerTest, LineLayoutFollowsFlagsNamesAndMessageLength)
{
    struct Case {
        uint32_t flags;
        std::string app;
        std::string function;
        size_t messageLength;
    };
    // The cases cover single flags and combinations, names under, at and over 12 columns, and
    // messages around the 1023-character cap; flags 3 and 18 set flag 2 together with pid or name
    // and still print a full line.
    const Case cases[] = {
        {63, "updtengine", "ProcessDefinitionFiles", 5},
        {63, "vaucsrvc", "CheckForUpdates", 0},
        {63, "INETFETCH", "f", 1023},
        {63, "a-much-longer-application-name", "SetLogPath", 2000},
        {63, "exactly12chr", "x", 1024},
        {61, "updtengine", "NoSecondBlockFlag", 10},  // all but 2: pid and name still print
        {0, "updtengine", "Bare", 7},
        {1, "app", "f", 3},
        {4, "app", "f", 3},
        {8, "app", "f", 3},
        {12, "app", "f", 3},
        {16, "app", "f", 3},
        {17, "app", "f", 3},
        {32, "app", "Fn", 3},
        {3, "app", "f", 3},
        {18, "", "f", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " length " + std::to_string(c.messageLength));
        // The writer appends, so the previous case's file is removed first.
        unlink(log.c_str());
        CKXLogger logger(log.c_str(), c.app.c_str(), c.function.c_str(), c.flags);
        // The message cycles through a to z and the expected text is its first 1023 characters:
        // 1024 and 2000 check the cut, and 1023 checks that nothing is lost.
        std::string message;
        for (size_t i = 0; i < c.messageLength; ++i)
            message += static_cast<char>('a' + i % 26);
        std::string got;
        EXPECT_TRUE(WriteAndMatch(logger, c.flags, c.app, c.function, message,
                                  message.substr(0, 1023), &got))
            << "got: " << got;
    }
}

TEST_F(LoggerTest, SecondBlockFlagAloneDropsTheLine)
{
    // Flag 2 with neither the pid flag nor the name flag stops the line: nothing is written for 2
    // and 2|32, and only the date for 2|4|32.
    for (uint32_t flags : {2u, 2u | 32u, 2u | 4u | 32u}) {
        unlink(log.c_str());
        CKXLogger logger(log.c_str(), "app", "f", flags);
        logger.WriteToLog(2, "message");
        std::string content = ReadFile(log);
        if (flags & 4)
            EXPECT_EQ(content.size(), 9u) << "only the date block precedes the drop";
        else
            EXPECT_EQ(content, "");
        // The file is created with owner-only mode even when no line is written.
        EXPECT_EQ(ModeOf(log), 0600);
    }
}

TEST_F(LoggerTest, LevelOutsideTheMaskTouchesNothing)
{
    // The mask left by the globals lets levels 1 and 2 through but not level 8.
    CKXLogger logger(log.c_str(), "app", "f", 63);
    logger.WriteToLog(8, "masked");
    logger.WriteToLog(8, 100, "masked %d", 1);
    // A null format writes nothing, so no file appears.
    logger.WriteToLog(2, static_cast<const char*>(nullptr));
    EXPECT_FALSE(Exists(log));
    // With the mask global set to 8, level 8 passes and level 1 no longer does.
    g_dwCurrentTraceLevel__ = 8;
    logger.WriteToLog(8, "now written");
    logger.WriteToLog(1, "masked now");
    EXPECT_NE(ReadFile(log).find("now written\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(log).find("masked now"), std::string::npos);
}

TEST_F(LoggerTest, HeapFormCutsToItsSizeAndRefusesZero)
{
    CKXLogger logger(log.c_str(), "app", "f", 0);
    // The sized form refuses a size of zero and creates no file.
    logger.WriteToLog(2, 0u, "never");
    EXPECT_FALSE(Exists(log));
    // A size of 6 leaves room for five characters and the terminator, so "abcdef-42" becomes
    // "abcde".
    logger.WriteToLog(2, 6u, "%s-%d", "abcdef", 42);
    // A size of 4096 holds all 3000 characters, which is past the 1023-character cap of the fixed
    // form.
    logger.WriteToLog(2, 4096u, "%s", std::string(3000, 'z').c_str());
    EXPECT_EQ(ReadFile(log), "abcde\r\n" + std::string(3000, 'z') + "\r\n");
}

TEST_F(LoggerTest, DefaultsComeFromTheGlobals)
{
    // The globals are plain pointers, so they are aimed at writable local arrays that outlive the
    // logger.
    char path[260];
    snprintf(path, sizeof path, "%s", log.c_str());
    char app[] = "hostname";
    g_szLogFileName__ = path;
    g_szAppName__ = app;
    // The two-argument form takes the path and app name from the globals; flags 16|32 print the
    // 12-column name and the function.
    CKXLogger logger("Fn", 16 | 32);
    logger.WriteToLog(4, "hello");
    // "hostname" has 8 characters, so four spaces pad it to 12 columns.
    EXPECT_EQ(ReadFile(log), "    hostname Fn hello\r\n");
    EXPECT_EQ(std::string(logger.m_szBackupFile), log + ".bak");

    g_szAppName__ = nullptr;
    g_szLogFileName__ = nullptr;
    // When both globals and the function name are null, each text falls back to a fixed default.
    CKXLogger fallback(nullptr, 16 | 32);
    EXPECT_STREQ(fallback.m_szAppName, "UNKNOWN");
    EXPECT_STREQ(fallback.m_szFunctionName, "UNKNOWN");
    EXPECT_STREQ(fallback.m_szLogFile, "c:\\logs\\kxlog.log");
}

TEST_F(LoggerTest, OverlongTextsAreCutAndAnUnfittingBackupNameIsLeftEmpty)
{
    std::string longName(300, 'n');
    // Each 260-byte field keeps at most 259 characters plus the terminator.
    CKXLogger logger(longName.c_str(), longName.c_str(), longName.c_str(), 63);
    EXPECT_EQ(std::string(logger.m_szLogFile), longName.substr(0, 259));
    EXPECT_EQ(std::string(logger.m_szAppName), longName.substr(0, 259));
    EXPECT_EQ(std::string(logger.m_szFunctionName), longName.substr(0, 259));
    // The cut log name plus ".bak" would not fit, so the backup name is left empty rather than
    // cut.
    EXPECT_STREQ(logger.m_szBackupFile, "");

    // 255 characters plus ".bak" make 259, which with the terminator fills the field exactly.
    std::string fits(255, 'p');
    CKXLogger fitting(fits.c_str(), "a", "f", 63);
    EXPECT_EQ(std::string(fitting.m_szBackupFile), fits + ".bak");
}

TEST_F(LoggerTest, MissingFolderLosesTheLineQuietly)
{
    // The writer does not create missing folders; the line is lost and no error reaches the
    // caller.
    std::string path = dir / "missing/updtengine.log";
    CKXLogger logger(path.c_str(), "app", "f", 63);
    logger.WriteToLog(1, "lost");
    EXPECT_FALSE(Exists(dir / "missing"));
}

TEST_F(LoggerTest, LinkAtTheLogNameIsNeverFollowed)
{
    std::string target = dir / "target";
    WriteFile(target, "keep", 0640);
    // The log name is a link to another file; the write must change neither that file's content
    // nor its mode.
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    CKXLogger logger(log.c_str(), "app", "f", 0);
    logger.WriteToLog(1, "line");
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_EQ(ModeOf(target), 0640);
}

TEST_F(LoggerTest, SizeLimitEmptiesTheFileAndKeepsABackupOnlyWhenAsked)
{
    struct Case {
        uint32_t limitKb;
        uint32_t limitAfter;
        size_t oldSize;
        int32_t rotate;
        bool emptied;
        bool backup;
    };
    // The limit is in KB, and a file of limit*1024 bytes or more is emptied before the new line. A
    // limit of 5 is raised to 10, so 10239 bytes stay and 10240 would empty the file.
    const Case cases[] = {
        {0, 0, 50000, 1, false, false},      // no limit
        {5, 10, 10239, 1, false, false},     // raised to 10 KB; below it
        {5, 10, 10240, 0, true, false},      // exactly at the limit, no rotation
        {10, 10, 10240, 1, true, true},      // rotation copies the old content
        {10, 10, 20000, -1, true, false},    // only a positive switch rotates
        {12, 12, 12288, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limitKb) + " size " + std::to_string(c.oldSize));
        unlink(log.c_str());
        unlink((log + ".bak").c_str());
        std::string old;
        // Byte values i*7 wrap through all 256 values because 7 and 256 share no factor, so the
        // backup is checked byte for byte, including zero bytes.
        for (size_t i = 0; i < c.oldSize; ++i)
            old += static_cast<char>(i * 7);
        WriteFile(log, old, 0600);
        g_dwMaxLogFileSizeInKBs__ = c.limitKb;
        g_iRotateLogFile__ = c.rotate;
        CKXLogger logger(log.c_str(), "app", "f", 0);
        logger.WriteToLog(1, "new");
        // The raised limit is written back into the global, so the global is checked after the
        // write.
        EXPECT_EQ(g_dwMaxLogFileSizeInKBs__, c.limitAfter);
        EXPECT_EQ(ReadFile(log), (c.emptied ? "" : old) + "new\r\n");
        EXPECT_EQ(Exists(log + ".bak"), c.backup);
        if (c.backup) {
            EXPECT_EQ(ReadFile(log + ".bak"), old);
            // A finished backup has mode 0644, unlike the 0600 log.
            EXPECT_EQ(ModeOf(log + ".bak"), 0644);
        }
    }
}

TEST_F(LoggerTest, BackupReplacesALinkAtItsNameWithoutTouchingTheTarget)
{
    std::string target = dir / "elsewhere";
    WriteFile(target, "target", 0600);
    // A link sits at the backup name; the old content must land in a regular backup file while the
    // link target keeps its content and mode.
    ASSERT_EQ(symlink(target.c_str(), (log + ".bak").c_str()), 0);
    // 10240 bytes is exactly the 10 KB limit, so this write triggers the rotation.
    WriteFile(log, std::string(10240, 'x'), 0600);
    g_dwMaxLogFileSizeInKBs__ = 10;
    g_iRotateLogFile__ = 1;
    CKXLogger logger(log.c_str(), "app", "f", 0);
    logger.WriteToLog(1, "new");
    EXPECT_EQ(ReadFile(target), "target");
    EXPECT_EQ(ModeOf(target), 0600);
    EXPECT_EQ(ModeOf(log + ".bak"), 0644);
    EXPECT_EQ(ReadFile(log + ".bak"), std::string(10240, 'x'));
}

TEST_F(LoggerTest, LogPathWithoutRoomForBackupIsEmptiedWithoutCopy)
{
    // Log paths of 256 and 257 characters: ".bak" with its terminator needs 261 and 262
    // bytes of the 260-byte field (255 characters fit, see above).
    for (size_t length : {256u, 257u}) {
        SCOPED_TRACE("log path of " + std::to_string(length) + " characters");
        std::string folder = dir.path() + "/";
        std::string name = "updtengine.log";
        // Pads the folder name so that the full path reaches the wanted length: the length minus
        // the temp folder with its slash, minus the file name, minus the slash before it.
        folder += std::string(length - folder.size() - name.size() - 1, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::string path = folder + "/" + name;
        ASSERT_EQ(path.size(), length);
        WriteFile(path, std::string(10240, 'x'), 0600);
        g_dwMaxLogFileSizeInKBs__ = 10;
        g_iRotateLogFile__ = 1;
        CKXLogger logger(path.c_str(), "app", "f", 0);
        logger.WriteToLog(1, "new");
        // The log is still emptied down to the new line, even though no backup name could be
        // formed.
        EXPECT_EQ(ReadFile(path), "new\r\n");
        // No copy onto a cut name.
        EXPECT_FALSE(Exists(path + ".ba"));
        EXPECT_FALSE(Exists(path + ".b"));
    }
}

TEST_F(LoggerTest, IncompleteBackupKeepsOwnerOnlyMode)
{
    // The file size limit of the process cuts the backup copy short.
    WriteFile(log, std::string(20000, 'x'), 0600);
    g_dwMaxLogFileSizeInKBs__ = 10;
    g_iRotateLogFile__ = 1;
    // RLIMIT_FSIZE caps file writes at 8192 bytes, below the 20000-byte log, so the copy to the
    // backup fails part way. SIGXFSZ is ignored so that the failing write returns an error instead
    // of ending the process.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CKXLogger logger(log.c_str(), "app", "f", 0);
    logger.WriteToLog(1, "new");
    // The limit and the signal handler are restored before the checks, so later tests can write
    // normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    // An incomplete backup keeps 0600 instead of the 0644 of a finished one, and the log is still
    // emptied.
    EXPECT_EQ(ModeOf(log + ".bak"), 0600);
    EXPECT_LT(ReadFile(log + ".bak").size(), 20000u);
    EXPECT_EQ(ReadFile(log), "new\r\n");
}

}  // namespace
