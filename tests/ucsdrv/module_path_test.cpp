// GetModulePath: the running program's folder with one trailing "/", for a program copied
// into a scratch folder, renamed or deleted while it runs, and with buffers too small.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_support.h"
#include "ucsdrv/platform/winxplatform.h"

namespace {

namespace fs = std::filesystem;

// The probe program running with a pipe to its standard input and one from its output.
class Probe {
public:
    explicit Probe(const std::string& program)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_toChild = in[1];
        m_fromChild = out[0];
    }
    ~Probe()
    {
        if (m_toChild >= 0)
            close(m_toChild);
        if (m_fromChild >= 0)
            close(m_fromChild);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    // Waits for the probe's first line: from then on the program runs.
    bool WaitReady()
    {
        char c = 0;
        while (read(m_fromChild, &c, 1) == 1)
            if (c == '\n')
                return true;
        return false;
    }
    // Lets the probe go on; returns what it printed after its first line, and its status.
    std::string Finish(int& status)
    {
        (void)!write(m_toChild, "go\n", 3);
        close(m_toChild);
        m_toChild = -1;
        std::string text;
        char chunk[512];
        ssize_t n;
        while ((n = read(m_fromChild, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return text;
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

class ModulePath : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(m_scratch / "install");
        fs::copy_file(PROBE_PROGRAM, m_scratch / "install/probe");
        fs::permissions(m_scratch / "install/probe", fs::perms::owner_all);
    }
    std::string Folder(const char* name) { return m_scratch / name + "/"; }
    std::string RunProbe(const std::function<void()>& whileRunning)
    {
        Probe probe(m_scratch / "install/probe");
        EXPECT_TRUE(probe.started() && probe.WaitReady());
        whileRunning();
        int status = -1;
        std::string printed = probe.Finish(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return printed;
    }
    uctest::TempDir m_scratch;
};

TEST_F(ModulePath, GivesTheFolderOfACopiedProgram)
{
    EXPECT_EQ(RunProbe([] {}), Folder("install"));
}

TEST_F(ModulePath, FollowsAProgramRenamedIntoAnotherFolder)
{
    std::string printed = RunProbe([&] {
        fs::create_directory(m_scratch / "moved");
        fs::rename(m_scratch / "install/probe", m_scratch / "moved/renamed");
    });
    EXPECT_EQ(printed, Folder("moved"));
}

TEST_F(ModulePath, GivesTheFolderADeletedProgramRanFrom)
{
    std::string printed = RunProbe([&] { fs::remove(m_scratch / "install/probe"); });
    EXPECT_EQ(printed, Folder("install"));
}

TEST(ModulePathBuffer, FailsWhenTheLinkFillsTheBuffer)
{
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    char buf[4096];
    // Exactly the link's length: no room for the terminator, so the text may be cut.
    memset(buf, 'x', sizeof buf);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GetModulePath(buf, static_cast<unsigned>(self.size())));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readlink failed");
    EXPECT_EQ(buf[self.size()], 'x');  // nothing written past the size given
    EXPECT_FALSE(GetModulePath(buf, 5));

    ASSERT_TRUE(GetModulePath(buf, static_cast<unsigned>(self.size() + 1)));
    EXPECT_EQ(std::string(buf), folder);
}

TEST(ModulePathBuffer, RefusesANullBufferOrSizeZero)
{
    char buf[8];
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GetModulePath(nullptr, 100));
    EXPECT_FALSE(GetModulePath(buf, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid inputInvalid input");
}

}  // namespace
