// Driver of the download benchmark (download_bench.sh runs it).
//   download_bench fetch <inetfetch.so> <url> <work folder> [level mask]
//       Loads the download library and fetches url as the engine does: factory, product
//       and log folders, connection, open with resume asked for, size, 16384-byte reads
//       until the end, close. With a level mask, the library's exported mask is set to it
//       first. Prints "bytes <n>"; exits non-zero when the fetch fails or comes up short.
//   download_bench measure <command> [args...]
//       Runs the command and prints "wall_s user_s sys_s maxrss_kib status" for it
//       (wall clock of the child, its CPU time and peak resident memory).
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inetfetch/inetfetch_iface.h"

// The environment handed to the command spawned in Measure.
extern char** environ;

namespace {

constexpr unsigned kReadSize = 16384;

// Owns a dlopen handle and closes it on destruction. Copying is deleted, so the handle is closed
// only once.
class Library {
public:
    // RTLD_NOW resolves all of the library's symbols at load, so unresolved ones fail here rather
    // than in the middle of a fetch. A failed load leaves the handle null.
    explicit Library(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Yields null when the library did not load or does not export the name.
    void* symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    bool loaded() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

// Always returns 1, so callers can assign or return its result directly.
int Fail(const char* what, unsigned code)
{
    std::fprintf(stderr, "download_bench: %s failed (code %u)\n", what, code);
    return 1;
}

int Fetch(const char* libraryPath, const char* url, const std::string& workFolder,
          const char* levelText)
{
    Library library(libraryPath);
    if (!library.loaded()) {
        std::fprintf(stderr, "download_bench: %s\n", dlerror());
        return 1;
    }
    // The mask is written before the factory runs, so the chosen level holds for everything the
    // instance does. strtoul with base 0 accepts a "0x" hex mask as well as decimal.
    if (levelText) {
        auto* mask = static_cast<uint32_t*>(library.symbol("g_dwCurrentTraceLevel__"));
        if (!mask)
            return Fail("dlsym g_dwCurrentTraceLevel__", 0);
        *mask = static_cast<uint32_t>(std::strtoul(levelText, nullptr, 0));
    }
    auto init = reinterpret_cast<PFN_InitINetFetchInstance>(library.symbol("InitINetFetchInstance"));
    auto deinit =
        reinterpret_cast<PFN_DeinitINetFetchInstance>(library.symbol("DeinitINetFetchInstance"));
    if (!init || !deinit)
        return Fail("dlsym of the factory", 0);

    unsigned code = 0;
    INetFetch* fetch = nullptr;
    // On failure nothing else has been created yet, so it returns without calling deinit.
    if (!init(&fetch, &code))
        return Fail("InitINetFetchInstance", code);
    // The same folder, with a trailing slash, serves as both the product folder and the log
    // folder.
    const std::string folder = workFolder + "/";
    int result = 0;
    void* connection = nullptr;
    void* file = nullptr;
    unsigned size = 0;
    uint64_t total = 0;
    std::vector<char> buffer(kReadSize);
    // Each step runs only when the ones before it succeeded. Whatever was opened is then closed
    // below, in reverse order.
    if (!fetch->SetProductPath(folder.c_str(), &code)) {
        result = Fail("SetProductPath", code);
    } else if (!fetch->SetLogPath(folder.c_str(), &code)) {
        result = Fail("SetLogPath", code);
    } else if (!fetch->OpenInternetConnection(url, false, false, nullptr, 0, nullptr, nullptr,
                                              false, 0, 0, 0, &connection, &code)) {
        result = Fail("OpenInternetConnection", code);
    } else {
        if (!fetch->OpenInternetFile(connection, url, false, nullptr, nullptr, true, &file,
                                     &code)) {
            result = Fail("OpenInternetFile", code);
        } else {
            // A failed size query sets result, so the read loop below never runs.
            if (!fetch->GetFileSize(file, &size, &code))
                result = Fail("GetFileSize", code);
            // Stops on a read error, a zero-byte read, or once total reaches size. For a size of
            // 40000, the reads return 16384, 16384 and 7232. A reported size of 0 ends the loop
            // after the first read.
            while (result == 0) {
                unsigned got = 0;
                if (!fetch->ReadInternetFile(file, buffer.data(), kReadSize, &got, &code)) {
                    result = Fail("ReadInternetFile", code);
                    break;
                }
                total += got;
                if (got == 0 || total >= size)
                    break;
            }
            // Close errors are reported only when nothing failed earlier, so the first failure's
            // message is the one printed.
            if (!fetch->CloseInternetFile(file, &code) && result == 0)
                result = Fail("CloseInternetFile", code);
        }
        if (!fetch->CloseInternetConnection(connection, &code) && result == 0)
            result = Fail("CloseInternetConnection", code);
    }
    // Runs whenever the factory succeeded; its error code is not examined.
    deinit(fetch, &code);
    // Catches both a short and an overlong download, but only when no earlier step failed.
    if (result == 0 && total != size) {
        std::fprintf(stderr, "download_bench: %llu bytes of %u\n",
                     static_cast<unsigned long long>(total), size);
        result = 1;
    }
    // Printed on failure too, with however many bytes arrived.
    std::printf("bytes %llu\n", static_cast<unsigned long long>(total));
    return result;
}

int Measure(char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // argv comes from main's argument array past the subcommand, so it stays null-terminated.
    // posix_spawnp searches PATH for argv[0].
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        std::perror("download_bench: spawn");
        return 1;
    }
    int status = 0;
    rusage usage{};
    // Retries when a signal interrupts the wait. wait4 also fills usage with the child's CPU times
    // and peak resident size.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("download_bench: wait4");
            return 1;
        }
    }
    // Wall time is counted from before the spawn, so it includes process start-up.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    // The status column is -1 when the child did not exit normally, for example when it was killed
    // by a signal. On Linux, ru_maxrss is in kilobytes.
    std::printf("%.3f %.3f %.3f %ld %d\n", wall, seconds(usage.ru_utime),
                seconds(usage.ru_stime), usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // fetch needs at least the library, url and folder; a sixth argument is taken as the level
    // mask.
    if (argc >= 5 && std::strcmp(argv[1], "fetch") == 0)
        return Fetch(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0)
        return Measure(argv + 2);
    std::fprintf(stderr,
                 "usage: download_bench fetch <inetfetch.so> <url> <work folder> [level mask]\n"
                 "       download_bench measure <command> [args...]\n");
    // Any other command line prints the usage and exits with 2.
    return 2;
}
