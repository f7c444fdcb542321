// File helpers of the libraries that carry the log writer.
#include "common/safe_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kxio {

bool UniqueFd::Reset()
{
    if (m_fd < 0)
        return true;
    int rc = close(m_fd);
    m_fd = -1;
    return rc == 0;
}

UniqueFd OpenNoFollow(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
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

}  // namespace kxio
