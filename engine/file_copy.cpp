// The engine's own whole-file copies.
#include "engine/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/safe_io.h"

bool CopyFile(const char* source, const char* destination)
{
    if (!source || !destination)
        return false;
    kxio::UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return false;
    // Exclusive creation after the removal: a file or link made at that name in
    // the meantime is never opened.
    unlink(destination);
    kxio::UniqueFd out = kxio::OpenNoFollow(destination, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out.Valid())
        return false;
    if (!kxio::CopyToEnd(in.Get(), out.Get())) {
        fsync(out.Get());
        return false;
    }
    if (fsync(out.Get()) != 0 || fchmod(out.Get(), 0644) != 0)
        return false;
    return out.Reset();
}

bool CopyFileEx(const char* source, const char* destination)
{
    if (!source || !destination)
        return false;
    kxio::UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return false;
    kxio::UniqueFd out = kxio::OpenNoFollow(destination, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (!out.Valid())
        return false;
    if (!kxio::CopyToEnd(in.Get(), out.Get()))
        return false;
    return fsync(out.Get()) == 0 && out.Reset();
}
