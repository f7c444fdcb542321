// The library's folders: the product folder, the download temp folder with the unique
// names of partial downloads in it, and the running program's own folder.
#include "inetfetch/folders.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/safe_io.h"
#include "inetfetch/inet_common.h"

namespace inetfetch {

// Copies the product folder set through SetProductPath, or "./" when that is empty. It fails on a
// null or zero-sized buffer, and when the text does not fit, in which case CopyText leaves the
// buffer empty.
bool GetKXPath(char* buffer, unsigned size)
{
    if (!buffer || size == 0)
        return false;
    return CopyText(buffer, size, g_szProductPath[0] ? g_szProductPath : "./");
}

// Each call rebuilds the path and makes sure the folder exists, so every caller that builds on it
// (MetadataPath, CleanDownTempEx, GetMyUniqueFileName) gets a folder that was just checked.
bool GetDowntempPath(char* buffer, unsigned size)
{
    CKXLogger log = InetLogger("GetDowntempPath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!buffer || size == 0) {
        log.WriteToLog(kLogError, "Invalid i/p parameters received, so returning.");
        return false;
    }
    bool fits;
    // A configured folder is used as it stands, with a "/" added only when it lacks one: "/var/dl"
    // becomes "/var/dl/", while "/var/dl/" stays as it is. length is at least 1 here because the
    // first character is non-zero, so length - 1 cannot wrap.
    if (g_szDownTempPath[0]) {
        size_t length = strlen(g_szDownTempPath);
        fits = kxio::JoinPath(buffer, size, g_szDownTempPath,
                              g_szDownTempPath[length - 1] == '/' ? "" : "/");
        log.WriteToLog(kLogTrace, "DowntTempPath: (%s)", buffer);
    } else {
        char product[kPathSize];
        if (!GetKXPath(product, sizeof(product))) {
            log.WriteToLog(kLogError, "GetKXPath failed, so returning.");
            return false;
        }
        log.WriteToLog(kLogTrace, "DowntTempPath: (%s)", product);
        // With no configured folder, the temp folder is the subfolder "downtemp/" of the product
        // folder: a product folder of "./" gives "./downtemp/".
        fits = kxio::JoinPath(buffer, size, product, "downtemp/");
        log.WriteToLog(kLogTrace, "DowntTempPath after StringCchPrintf: (%s)", buffer);
    }
    if (!fits) {
        log.WriteToLog(kLogError, "Download temp path does not fit its buffer.");
        return false;
    }
    log.WriteToLog(kLogTrace, "DownTempPath before CreateDirectory (%s).", buffer);
    // Only the last folder level is created, so a missing parent makes mkdir fail with ENOENT. An
    // existing name (EEXIST) passes on to the lstat check below, which also rejects a plain file
    // that has that name.
    if (mkdir(buffer, 0755) != 0 && errno != EEXIST) {
        log.WriteToLog(kLogError, "Directory creation failed. Error: (%u).",
                       static_cast<unsigned>(errno));
        return false;
    }
    // An existing name must be a real folder: through a link, the wipes and the partial
    // files would land in whatever folder it points to.
    const std::string folder = kxio::StripTrailingSlashes(buffer);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        log.WriteToLog(kLogError, "Download temp path is not a folder.");
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

bool GetSysTime(tagINET_SYSTEMTIME* out)
{
    CKXLogger log = InetLogger("GetSysTime");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!out) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        log.WriteToLog(kLogError, "time returned error %d.", errno);
        return false;
    }
    if (!LocalInetTime(now, out)) {
        log.WriteToLog(kLogError, "localtime returned NULL.");
        return false;
    }
    // A temporary name is stamped with the time down to the second; a random number in
    // place of the milliseconds keeps the names of one second apart. The generator is
    // reseeded with its own next number, then drawn once.
    srand(static_cast<unsigned>(rand()));
    // The mask keeps the full range 0..65535, so this field is not limited to 999. In the file
    // name it therefore takes two to five digits, because %02d only sets a minimum width.
    out->wMilliseconds = static_cast<uint16_t>(rand() & 0xFFFF);
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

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
    // Makes up to 10 tries, 1 ms apart. Each try builds prefix + HHMMSS + random + suffix: prefix
    // "dl", time 09:05:07, random 42 and suffix ".tmp" give "dl09050742.tmp".
    for (int attempt = 0; attempt < 10; ++attempt) {
        tagINET_SYSTEMTIME now{};
        if (GetSysTime(&now)) {
            char name[kPathSize];
            char path[kPathSize];
            snprintf(name, sizeof(name), "%s%02d%02d%02d%02d%s", prefix, now.wHour, now.wMinute,
                     now.wSecond, now.wMilliseconds, suffix);
            log.WriteToLog(kLogTrace, "Temporary File Name Generated: (%s)", name);
            struct stat st;
            // A name is taken only when lstat reports it absent (ENOENT). Any other lstat result,
            // or a joined path too long for the buffer, sends the loop to its next try. out
            // receives the bare name, not the joined path. If the name does not fit out, the
            // search ends with false instead of trying again.
            if (kxio::JoinPath(path, sizeof(path), folder, name) && lstat(path, &st) != 0 &&
                errno == ENOENT) {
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

bool CPGetModulePath(char* buffer, unsigned size)
{
    CKXLogger log = InetLogger("CPGetModulePath");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!buffer || size == 0) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    char link[64];
    // /proc/<pid>/exe is a link to the running program's file, so reading the link gives that
    // file's path.
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
    // readlink writes no terminating zero. Zeroing the whole buffer first and reading at most size
    // - 1 bytes leaves the text terminated.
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
    // Cutting after the last "/" keeps the folder with its trailing slash: "/opt/app/bin/tool"
    // becomes "/opt/app/bin/".
    slash[1] = '\0';
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

}  // namespace inetfetch
