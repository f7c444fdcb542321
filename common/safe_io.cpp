// File helpers of the libraries that carry the log writer.
#include "common/safe_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kxio {

bool UniqueFd::Reset()
{
    if (m_fd < 0)
        return true;
    int rc = close(m_fd);
    // The number is cleared even when close fails, so a later Reset or the destructor never closes
    // it a second time, after it may have been reused for another file.
    m_fd = -1;
    return rc == 0;
}

UniqueFd OpenNoFollow(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        // A failed open gives an invalid UniqueFd, with errno still set by open.
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

UniqueFd OpenWithMode(const char* path, int flags, mode_t mode)
{
    UniqueFd fd = OpenNoFollow(path, flags, mode);
    // An existing file opened for re-creation keeps its old mode unless it is set here.
    if (fd.Valid() && (flags & O_CREAT) && fchmod(fd.Get(), mode) != 0) {
        // Reset may change errno, so the fchmod error is kept for the caller.
        int saved = errno;
        fd.Reset();
        errno = saved;
    }
    return fd;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // For example, a write of 10 bytes that returns 4 goes on with the last 6 from p + 4.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t ReadSome(int fd, void* data, size_t size)
{
    ssize_t n;
    do {
        n = read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t ReadFull(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t total = 0;
    while (total < size) {
        ssize_t n = ReadSome(fd, p + total, size - total);
        if (n < 0)
            return -1;
        // End of file keeps the count so far, so a result below size means a short file, not an
        // error.
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

bool CopyToEnd(int in, int out)
{
    // Larger than the 1024-byte pieces of the original loops; the result is the same.
    char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ReadSome(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 || !WriteAll(out, buffer, static_cast<size_t>(n)))
            return false;
    }
}

bool JoinPath(char* out, size_t size, const char* folder, const char* name)
{
    int n = snprintf(out, size, "%s%s", folder, name);
    // snprintf returns the full length: folder "/var/" and name "x.log" give n = 10, which needs
    // 11 bytes, so a size of 10 fails.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0)
            out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace kxio
