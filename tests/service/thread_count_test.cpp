// The service host's count of its running threads, which the service tests compare before
// and after the service core ran to find threads it left behind.
#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/thread_count.h"

namespace {

// A thread that names itself and runs until the object goes.
class NamedThread {
public:
    explicit NamedThread(const std::string& name)
        : m_thread([this, name] {
              prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
              std::unique_lock<std::mutex> lock(m_mutex);
              m_tid = gettid();
              m_changed.notify_all();
              m_changed.wait(lock, [this] { return m_stop; });
          })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_tid != 0; });
    }
    ~NamedThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    pid_t Tid()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tid;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_tid = 0;
    bool m_stop = false;
    std::thread m_thread;
};

struct NameCase {
    const char* what;
    const char* name;  // at most 15 bytes, the kernel's limit
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class ThreadNames : public ::testing::TestWithParam<NameCase> {};

// A name that ends in what looks like the fields after it, with the exiting flag set, must
// not make a running thread pass for one that is exiting.
TEST_P(ThreadNames, RunningThreadIsCountedWhateverItsName)
{
    // A sanitizer starts a helper thread of its own with the process's first thread: a
    // thread started and joined first keeps it out of the difference.
    std::thread([] {}).join();
    const int before = svc::CountThreads();
    ASSERT_GT(before, 0);
    NamedThread thread(GetParam().name);
    EXPECT_TRUE(svc::TaskCounted(std::to_string(thread.Tid()).c_str()));
    EXPECT_EQ(svc::CountThreads(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ThreadNames,
    ::testing::Values(NameCase{"ParenthesisThenExitingFields", ")S 1 1 1 1 1 4"},
                      NameCase{"NewlineAfterExitingFields", ")S 1 1 1 1 1 4\n"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

TEST(ThreadCount, TaskThatIsGoneIsNotCounted)
{
    EXPECT_FALSE(svc::TaskCounted("999999999"));
}

// Out of descriptors, the stat files cannot be opened; that must not make the running
// threads disappear from the count.
TEST(ThreadCount, ThreadsStayCountedWhenOutOfDescriptors)
{
    NamedThread extra("extra");
    const int before = svc::CountThreads();
    ASSERT_GE(before, 2);

    // What the count says on stderr goes to a pipe, made while descriptors are still free.
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC | O_NONBLOCK), 0);
    const int savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(savedStderr, 0);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    if (lowered.rlim_cur > 256)
        lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Every descriptor taken but one, which the listing of /proc/self/task takes.
    std::vector<int> taken;
    for (int fd; (fd = fcntl(said[0], F_DUPFD_CLOEXEC, 0)) >= 0;)
        taken.push_back(fd);
    const int error = errno;
    ASSERT_FALSE(taken.empty());
    close(taken.back());
    taken.pop_back();

    dup2(said[1], 2);
    const int counted = svc::CountThreads();
    dup2(savedStderr, 2);

    for (int fd : taken)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    close(savedStderr);
    close(said[1]);
    std::string text(4096, '\0');
    const ssize_t got = read(said[0], &text[0], text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    close(said[0]);

    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(counted, before);
    EXPECT_NE(text.find("Too many open files"), std::string::npos) << text;
}

}  // namespace
