// Local files of the download library: removal without following a link, the length and
// end-of-file test of an open file, and the copy behind "file" URLs.
#include "inetfetch/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/safe_io.h"
#include "inetfetch/inet_common.h"

namespace inetfetch {

bool SafeDeleteFile(const char* path)
{
    CKXLogger log = InetLogger("SafeDeleteFile");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!path) {
        log.WriteToLog(kLogError, "NULL i/p parameters received, so returning.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Input FileName: (%s)", path);
    // "name/" would resolve a link; the entry itself is what is examined and removed.
    const std::string name = kxio::StripTrailingSlashes(path);
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        log.WriteToLog(kLogError, "File doesn't exist, so returning.");
        return false;
    }
    if (!S_ISLNK(st.st_mode) && fchmodat(AT_FDCWD, name.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
        log.WriteToLog(kLogError, "_tchmod failed.\tError (%d)", errno);
        return false;
    }
    if (unlink(name.c_str()) != 0) {
        log.WriteToLog(kLogError, "_tunlink failed,\tError Code:(%u)",
                       static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

long _filelength(int fd)
{
    if (fd == -1)
        return 0;
    off_t position = lseek(fd, 0, SEEK_CUR);
    off_t end = lseek(fd, 0, SEEK_END);
    if (position < 0 || end < 0 || lseek(fd, position, SEEK_SET) != position)
        return -1;
    return static_cast<long>(end);
}

bool _eof(int descriptor)
{
    return _eof(descriptor, lseek(descriptor, 0, SEEK_CUR));
}

bool _eof(int descriptor, off_t position)
{
    CKXLogger log = InetLogger("_eof");
    log.WriteToLog(kLogTrace, "Enter.");
    // The size from the descriptor: the position stays where it is, with no seeks.
    struct stat status;
    if (position >= 0 && fstat(descriptor, &status) == 0 && position == status.st_size) {
        log.WriteToLog(kLogError, "It is indeed EOF.");
        return true;
    }
    return false;
}

bool CopyFile(const char* source, const char* destination, bool failIfExists)
{
    if (!source || !destination)
        return false;
    // The source may be reached through a link; only the destination name never is.
    kxio::UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return false;
    int flags = O_RDWR | O_CREAT | O_TRUNC | (failIfExists ? O_EXCL : 0);
    kxio::UniqueFd out = kxio::OpenWithMode(destination, flags, 0600);
    if (!out.Valid())
        return false;
    if (!kxio::CopyToEnd(in.Get(), out.Get())) {
        out.Reset();
        unlink(destination);
        return false;
    }
    return true;
}

}  // namespace inetfetch
