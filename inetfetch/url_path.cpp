// URL splitting, the download temp folder with its unique names, and the library's one
// way to open, write and delete files.
#include "inetfetch/url_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inetfetch/inet_common.h"
#include "inetfetch/transfer.h"

namespace inetfetch {

// Self-move does nothing; otherwise the descriptor is taken from other, which is left at -1, and
// Reset closes the one this object held before.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

// Gives the descriptor to the caller without closing it and leaves this object empty, so its
// destructor will not close it later.
int UniqueFd::Release()
{
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

// A held descriptor is closed only when it is not -1; Reset() with the default argument just
// closes and empties.
void UniqueFd::Reset(int fd)
{
    if (m_fd != -1)
        close(m_fd);
    m_fd = fd;
}

// O_NOFOLLOW makes open fail when the final name is a symbolic link, and O_CLOEXEC closes the
// descriptor across exec. On creation, open also reduces mode by the process umask, so fchmod sets
// the exact mode whenever O_CREAT was asked for.
int SafeOpen(const char* path, int flags, mode_t mode)
{
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // An existing file opened for re-creation keeps its old mode unless it is set here.
    if (fd != -1 && (flags & O_CREAT) && fchmod(fd, mode) != 0) {
        // close may overwrite errno, so the fchmod failure reason is saved and restored for the
        // caller.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Each write may take fewer bytes than asked, so the pointer and count advance by what it took;
// for 10 bytes with a write of 4, the next call writes the last 6. EINTR retries the same chunk,
// and a return of 0 counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A result below length means the end of the file came first, and 0 means an empty file. On an
// error, -1 is returned even if some bytes were already read.
ssize_t ReadFull(int fd, void* data, size_t length)
{
    char* p = static_cast<char*>(data);
    size_t total = 0;
    while (total < length) {
        ssize_t n = read(fd, p + total, length - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

// A null text copies as an empty string. A text that does not fit leaves the field empty and
// returns false, never a cut-off copy: with size 5, "abcd" fits and "abcde" fails.
bool CopyText(char* field, size_t size, const char* text)
{
    if (!field || size == 0)
        return false;
    size_t length = text ? strlen(text) : 0;
    if (length >= size) {
        field[0] = '\0';
        return false;
    }
    memcpy(field, text ? text : "", length + 1);
    return true;
}

// snprintf returns the full length it needed, so n >= size means the result was cut. For example,
// "/tmp/" plus "abcde" needs 11 bytes and fails in a 10-byte buffer, leaving out empty. No
// separator is added, so folder must end with its own "/".
bool JoinPath(char* out, size_t size, const char* folder, const char* name)
{
    int n = snprintf(out, size, "%s%s", folder, name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0)
            out[0] = '\0';
        return false;
    }
    return true;
}

SafeUrl::SafeUrl(const char* url)
{
    m_text[0] = '\0';
    if (!url)
        return;
    const char* authority = strstr(url, "://");
    authority = authority ? authority + 3 : url;
    size_t authorityLength = strcspn(authority, "/?#");
    // The last "@" of the authority ends the user-info; a password may hold an "@" too.
    const char* at = nullptr;
    // Only an "@" before the first "/", "?" or "#" counts, so an "@" in the path or query stays in
    // place.
    for (const char* p = authority; p < authority + authorityLength; ++p)
        if (*p == '@')
            at = p;
    std::string safe(url, static_cast<size_t>(authority - url));
    safe += at ? at + 1 : authority;
    snprintf(m_text, sizeof(m_text), "%s", safe.c_str());
}

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port)
{
    CKXLogger log = InetLogger("DissectURL");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!url || !host || !path || !scheme || hostSize == 0 || pathSize == 0 || schemeSize == 0) {
        log.WriteToLog(kLogError, "Invalid input parameters received, so returning.");
        return false;
    }
    const char* separator = strstr(url, "://");
    if (!separator) {
        log.WriteToLog(kLogError, "Scheme separator :// not found.");
        return false;
    }
    const char* hostStart = separator + 3;
    const char* slash = strchr(hostStart, '/');
    if (!slash) {
        log.WriteToLog(kLogError, "File path separator / not found.");
        return false;
    }
    std::string schemeText(url, static_cast<size_t>(separator - url));
    std::string hostText(hostStart, static_cast<size_t>(slash - hostStart));
    std::string portText = "0";
    size_t colon = hostText.find(':');
    if (colon != std::string::npos) {
        portText = hostText.substr(colon + 1);
        hostText.resize(colon);
    } else {
        log.WriteToLog(kLogError, "Port not found but that is okay.");
    }
    if (!CopyText(scheme, schemeSize, schemeText.c_str()) ||
        !CopyText(host, hostSize, hostText.c_str()) || !CopyText(path, pathSize, slash)) {
        log.WriteToLog(kLogError, "URL part does not fit its buffer.");
        return false;
    }
    // The port pointer is optional; with null, the port text is parsed for nothing.
    if (port)
        *port = static_cast<unsigned short>(atoi(portText.c_str()));
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

bool SplitURL(char* url, char* fileName, unsigned fileNameSize)
{
    CKXLogger log = InetLogger("SplitURL");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!url || url[0] == '\0' || !fileName || fileNameSize == 0) {
        log.WriteToLog(kLogError, "Invalid i/p parameters received, so returning.");
        return false;
    }
    char* slash = strrchr(url, '/');
    if (!slash) {
        log.WriteToLog(kLogError, "_tcsrchr failed.");
        return false;
    }
    if (!CopyText(fileName, fileNameSize, slash + 1)) {
        log.WriteToLog(kLogError, "File name does not fit its buffer.");
        return false;
    }
    slash[1] = '\0';
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize)
{
    CKXLogger log = InetLogger("GetPathsFromInternetFilePath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!fileUrl || !url || !fileName || !inetFile) {
        log.WriteToLog(kLogError, "Error: Invalid Params");
        return false;
    }
    log.WriteToLog(kLogTrace, "File Name(%s)", SafeUrl(fileUrl).c_str());
    size_t length = strlen(fileUrl);
    // Eight characters or fewer leave nothing behind position 8 to take a server path from.
    if (length <= 8) {
        log.WriteToLog(kLogError, "URL Length < 8.\tURL Length:(%u)", static_cast<unsigned>(length));
        return false;
    }
    if (!CopyText(url, urlSize, fileUrl)) {
        log.WriteToLog(kLogError, "URL does not fit its buffer.");
        return false;
    }
    // Position 8 is the first character behind "https://".
    const char* slash = strchr(fileUrl + 8, '/');
    std::string onServer = slash ? std::string(slash) : "/" + std::string(fileUrl + 8);
    if (!CopyText(inetFile, inetFileSize, onServer.c_str())) {
        log.WriteToLog(kLogError, "Server path does not fit its buffer.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Inet FileName(%s)", inetFile);
    if (!SplitURL(url, fileName, fileNameSize)) {
        log.WriteToLog(kLogError, "SplitURL failed.");
        return false;
    }
    log.WriteToLog(kLogTrace, "URL(%s)", SafeUrl(url).c_str());
    log.WriteToLog(kLogTrace, "FileName(%s)", fileName);
    log.WriteToLog(kLogTrace, "InternetFile(%s)", inetFile);
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// The product path is used as a folder prefix, and JoinPath appends directly to it, so the default
// "./" leads to "./downtemp/".
bool GetKXPath(char* buffer, unsigned size)
{
    if (!buffer || size == 0)
        return false;
    return CopyText(buffer, size, g_szProductPath[0] ? g_szProductPath : "./");
}

// A configured folder gets a trailing "/" only when it lacks one; it is non-empty here, so length
// - 1 is a valid index. For example, "/var/tmp/dl" becomes "/var/tmp/dl/". Otherwise "downtemp/"
// under the product path is used. The folder is created with 0755 less the umask, and an existing
// one is accepted only after the lstat check below.
bool GetDowntempPath(char* buffer, unsigned size)
{
    CKXLogger log = InetLogger("GetDowntempPath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!buffer || size == 0) {
        log.WriteToLog(kLogError, "Invalid i/p parameters received, so returning.");
        return false;
    }
    bool fits;
    if (g_szDownTempPath[0]) {
        size_t length = strlen(g_szDownTempPath);
        fits = JoinPath(buffer, size, g_szDownTempPath, g_szDownTempPath[length - 1] == '/' ? "" : "/");
        log.WriteToLog(kLogTrace, "DowntTempPath: (%s)", buffer);
    } else {
        char product[kPathSize];
        if (!GetKXPath(product, sizeof(product))) {
            log.WriteToLog(kLogError, "GetKXPath failed, so returning.");
            return false;
        }
        log.WriteToLog(kLogTrace, "DowntTempPath: (%s)", product);
        fits = JoinPath(buffer, size, product, "downtemp/");
        log.WriteToLog(kLogTrace, "DowntTempPath after StringCchPrintf: (%s)", buffer);
    }
    if (!fits) {
        log.WriteToLog(kLogError, "Download temp path does not fit its buffer.");
        return false;
    }
    log.WriteToLog(kLogTrace, "DownTempPath before CreateDirectory (%s).", buffer);
    if (mkdir(buffer, 0755) != 0 && errno != EEXIST) {
        log.WriteToLog(kLogError, "Directory creation failed. Error: (%u).", static_cast<unsigned>(errno));
        return false;
    }
    // An existing name must be a real folder: through a link, the wipes and the partial
    // files would land in whatever folder it points to.
    std::string folder(buffer);
    // lstat on a name ending in "/" would resolve a link to a folder, so the trailing slashes are
    // removed first; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log.WriteToLog(kLogError, "Download temp path is not a folder.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// The name is prefix, then hour, minute, second and milliseconds each printed at least two digits
// wide, then suffix. For example, "dl" at 14:05:09 and 37 ms with ".tmp" gives "dl14050937.tmp",
// and 370 ms gives "dl140509370.tmp". Up to 10 tries are made, 1 ms apart, and out gets only the
// name, not the folder.
bool GetMyUniqueFileName(const char* prefix, const char* suffix, unsigned size, char* out)
{
    CKXLogger log = InetLogger("GetMyUniqueFileName");
    log.WriteToLog(kLogTrace, "Enter.");
    char folder[kPathSize];
    if (!prefix || !suffix || !out || size == 0) {
        log.WriteToLog(kLogError, "Invalid input parameters, so returning.");
        return false;
    }
    if (!GetDowntempPath(folder, sizeof(folder))) {
        log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
        return false;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        tagINET_SYSTEMTIME now{};
        if (GetSysTime(&now)) {
            char name[kPathSize];
            char path[kPathSize];
            snprintf(name, sizeof(name), "%s%02d%02d%02d%02d%s", prefix, now.wHour, now.wMinute,
                     now.wSecond, now.wMilliseconds, suffix);
            log.WriteToLog(kLogTrace, "Temporary File Name Generated: (%s)", name);
            struct stat st;
            // A name is taken only when lstat reports ENOENT. An existing entry, a link, any other
            // lstat error or a path too long for the buffer moves on to the next try.
            if (JoinPath(path, sizeof(path), folder, name) && lstat(path, &st) != 0 &&
                errno == ENOENT) {
                // A name too long for out stops the search, because later names have the same
                // shape.
                if (!CopyText(out, size, name))
                    break;
                log.WriteToLog(kLogTrace, "Exit");
                return true;
            }
        }
        usleep(1000);
    }
    log.WriteToLog(kLogTrace, "Exit");
    return false;
}

// Removes the entry itself, never a link's target. Read-only files first get mode 0600, and a link
// is unlinked as it stands without a mode change. A folder fails at unlink.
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
    std::string name(path);
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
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
        log.WriteToLog(kLogError, "_tunlink failed,\tError Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// For example, at position 100 in a 4096-byte file this returns 4096 and leaves the position at
// 100. A descriptor that cannot seek, such as a pipe, gives -1.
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

// Reads the /proc/<pid>/exe link, so it works only where /proc exists. readlink writes no
// terminating zero, so the buffer is zeroed first and at most size - 1 bytes are read. The result
// keeps its trailing "/": for example, "/opt/app/bin/tool" becomes "/opt/app/bin/".
bool CPGetModulePath(char* buffer, unsigned size)
{
    CKXLogger log = InetLogger("CPGetModulePath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!buffer || size == 0) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
    memset(buffer, 0, size);
    if (readlink(link, buffer, size - 1) < 0) {
        log.WriteToLog(kLogError, "readlink failed for /proc. Error: (%d).", errno);
        return false;
    }
    char* slash = strrchr(buffer, '/');
    if (!slash) {
        log.WriteToLog(kLogError, "Path separator not found.");
        return false;
    }
    slash[1] = '\0';
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

}  // namespace inetfetch
