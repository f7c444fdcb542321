// File helpers of the libraries that carry the log writer: the one trailing-"/" rule, an
// owning descriptor, the one no-follow open, full reads and writes, the one copy loop and the one join of
// a folder and a name into a fixed field.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kxio {

// Drops trailing '/' characters (but keeps a lone "/"), so lstat and O_NOFOLLOW
// see a final link rather than its target.
inline std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Owns a file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now; false when close reported an error.
    bool Reset();

private:
    int m_fd = -1;
};

// open(2) that never follows a symbolic link at the final name and never leaks
// the descriptor into a child; retries on EINTR. mode matters only with O_CREAT.
UniqueFd OpenNoFollow(const char* path, int flags, mode_t mode = 0);

// OpenNoFollow, and a file opened with O_CREAT ends with exactly `mode`, whether it
// was made now (under the umask) or existed with another mode.
UniqueFd OpenWithMode(const char* path, int flags, mode_t mode);

// Writes everything, looping on short writes and EINTR; false on a write error
// or a write that makes no progress.
bool WriteAll(int fd, const void* data, size_t size);

// Reads up to size bytes, looping on EINTR; returns the count, 0 at the end,
// -1 on a read error.
ssize_t ReadSome(int fd, void* data, size_t size);

// Reads until size bytes are in or the file ends, looping on short reads and EINTR;
// returns the count, -1 on a read error.
ssize_t ReadFull(int fd, void* data, size_t size);

// Copies from the current position of in to the end into out. False on a read
// error or a failed write: a truncated copy is never reported as complete.
bool CopyToEnd(int in, int out);

// folder immediately followed by name (no separator is added) into a field of the
// given size; false, with the field left empty, when it does not fit.
bool JoinPath(char* out, size_t size, const char* folder, const char* name);

}  // namespace kxio
