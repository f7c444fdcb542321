// Paths, times, names and files of the Win32-style layer.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/neb_log.h"
#include "common/safe_io.h"
#include "ucsdrv/platform/winxplatform.h"

namespace {

// Tag that every log line of these functions carries as its source.
constexpr const char* kSource = "winxplatform";
// All bits set, 0xFFFFFFFF, which RemoveDirectory returns for every failure.
constexpr unsigned kFailed = static_cast<unsigned>(-1);

// Empties and removes the directory `name` under the open directory dirFd, never following
// a link: a link is removed as a name, whatever it points at.
bool RemoveTreeAt(int dirFd, const char* name)
{
    // O_NOFOLLOW makes the open fail when name is itself a link, so a link passed as the top name
    // is never entered and the call returns false.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW describes a link rather than its target, so a link to a directory is
        // not S_ISDIR and goes to unlinkat below.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        // The first failure stops the walk and leaves the entries not yet reached in place, so a
        // false result can mean a partly emptied tree.
        ok = S_ISDIR(st.st_mode) ? RemoveTreeAt(fd, entry->d_name) : unlinkat(fd, entry->d_name, 0) == 0;
        if (!ok)
            break;
    }
    // closedir also closes fd, which fdopendir handed over to the stream.
    closedir(dir);
    // The directory is removed only after it has been emptied, and only when every entry was
    // removed.
    return ok && unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

extern "C" {

bool GetAppPath(char* buf, int size)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Enter.");
    if (buf == nullptr || size <= 0)
        return false;
    // readlink writes no terminator, so the buffer is cleared first.
    memset(buf, 0, static_cast<size_t>(size));
    NEB_LOG(NEB_LOG_TRACE, kSource, "Getting path for Linux");
    const ssize_t length = readlink("/proc/self/exe", buf, static_cast<size_t>(size));
    NEB_LOG(NEB_LOG_TRACE, kSource, "iRet= %d", static_cast<int>(length));
    // A link that fills the buffer may have been cut: no usable path.
    if (length < 1 || length >= size) {
        buf[0] = '\0';
        NEB_LOG(NEB_LOG_ERROR, kSource, "Function failed. Exit.");
        return false;
    }
    buf[length] = '\0';
    // Cutting after the last slash keeps only the folder, e.g. "/opt/app/bin/tool" becomes
    // "/opt/app/bin/"; with no slash the name stays in buf but the result is false.
    char* slash = strrchr(buf, '/');
    if (slash != nullptr)
        slash[1] = '\0';
    return slash != nullptr;
}

void TmToSystemTime(const tm* in, tagSYSTEMTIME* out)
{
    if (in == nullptr || out == nullptr)
        return;
    out->wYear = static_cast<uint16_t>(in->tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(in->tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(in->tm_wday);
    out->wDay = static_cast<uint16_t>(in->tm_mday);
    out->wHour = static_cast<uint16_t>(in->tm_hour);
    out->wMinute = static_cast<uint16_t>(in->tm_min);
    out->wSecond = static_cast<uint16_t>(in->tm_sec);
    // tm has no field below seconds.
    out->wMilliseconds = 0;
}

bool GetTempFileName(char* dir, char* prefix, unsigned /*unique*/, char* out)
{
    if (dir == nullptr || prefix == nullptr || out == nullptr)
        return false;
    char name[260];
    const int length = snprintf(name, sizeof name, "%s/%sXXXXXX", dir, prefix);
    // A result that fits is at least "/" plus the six X characters, so name[length - 6] is where
    // they start.
    if (length < 6 || length >= static_cast<int>(sizeof name))
        return false;  // cut short: the six letters to replace are gone
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return false;
        for (int i = 0; i < 6; ++i)
            name[length - 6 + i] = letters[random[i] % (sizeof letters - 1)];
        struct stat st;
        // lstat sees a dangling link as a present name, so only a name with nothing at all there
        // is taken; the file itself is not created here.
        if (lstat(name, &st) != 0 && errno == ENOENT) {
            // out must have room for length + 1 bytes, at most the 260 of name.
            memcpy(out, name, static_cast<size_t>(length) + 1);
            return true;
        }
    }
    return false;
}

bool CreateNewGUID(char* out, unsigned size)
{
    if (out == nullptr || size == 0)
        return false;
    srand(static_cast<unsigned>(time(nullptr)));
    unsigned r[9];
    for (int i = 1; i <= 8; ++i)
        r[i] = static_cast<unsigned>(rand());
    char text[40];
    snprintf(text, sizeof text, "%x%x-%x-%x-%x-%x%x%x", r[8], r[7], r[6], (r[5] & 0xfff) | 0x4000,
             r[4] % 0x3fff + 0x8000, r[3], r[2], r[1]);
    snprintf(out, size, "%s", text);
    return true;
}

unsigned RemoveDirectory(const char* path)
{
    if (path == nullptr || *path == '\0')
        return kFailed;
    // "link/" resolves through the link: without its trailing "/" the name itself is taken.
    return RemoveTreeAt(AT_FDCWD, kxio::StripTrailingSlashes(path).c_str()) ? 0 : kFailed;
}

bool CopyFile(const char* src, const char* dst)
{
    if (src == nullptr || dst == nullptr)
        return false;
    kxio::UniqueFd in(open(src, O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return false;
    // O_TRUNC empties an existing dst before any byte is copied, so a later failure leaves it
    // partly written.
    kxio::UniqueFd out = kxio::OpenNoFollow(dst, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out.Valid())
        return false;
    // Success needs both the whole copy and a successful out.Reset().
    return kxio::CopyToEnd(in.Get(), out.Get()) && out.Reset();
}

}  // extern "C"

void SysTimeToTime64(const tagSYSTEMTIME& in, long& out)
{
    tm t{};
    t.tm_year = in.wYear - 1900;
    t.tm_mon = in.wMonth - 1;
    t.tm_mday = in.wDay;
    t.tm_hour = in.wHour;
    t.tm_min = in.wMinute;
    t.tm_sec = in.wSecond;
    // timegm normalises fields that are out of range, e.g. day 32 of month 1 becomes day 1 of
    // month 2; wDayOfWeek and wMilliseconds play no part.
    const time_t seconds = timegm(&t);
    out = seconds == static_cast<time_t>(-1) ? 0 : static_cast<long>(seconds);
}
