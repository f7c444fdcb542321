// Per-call log writer of the update and download libraries.
#include "common/kx_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/safe_io.h"

namespace {

constexpr size_t kFieldSize = 260;
constexpr size_t kMessageSize = 1024;

// Copies a text into a 260-byte field, cut to 259 characters.
void CopyField(char* field, const char* text) { snprintf(field, kFieldSize, "%s", text); }

// Holds the writer's mutex for one line.
class LineLock {
public:
    LineLock() : m_guard(CKXLogger::GetCSGuardObj()) { m_guard->Lock(); }
    ~LineLock() { m_guard->Unlock(); }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

private:
    CCriticalSectionGuard* m_guard;
};

// Writes the pieces of a line in one call, finishing short writes.
bool WriteLine(int fd, struct iovec* parts, int count)
{
    while (count > 0) {
        ssize_t n = writev(fd, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
}

}  // namespace

CKXLogger::CKXLogger(const char* functionName, uint32_t flags)
{
    SetLogVariables(nullptr, nullptr, functionName, flags);
}

CKXLogger::CKXLogger(const char* logFile, const char* appName, const char* functionName,
                     uint32_t flags)
{
    SetLogVariables(logFile, appName, functionName, flags);
}

void CKXLogger::SetLogVariables(const char* logFile, const char* appName, const char* functionName,
                                uint32_t flags)
{
    if (logFile) {
        CopyField(m_szLogFile, logFile);
    } else {
        // The default path is rewritten under the writer's lock when the host moves
        // the log (SetLogPath), possibly while another thread logs: read it so too.
        LineLock lock;
        CopyField(m_szLogFile, g_szLogFileName__ ? g_szLogFileName__ : "c:\\logs\\kxlog.log");
    }

    // A backup name that does not fit is left empty: no backup is made then,
    // rather than copying the log onto a cut name that may be the log itself.
    int n = snprintf(m_szBackupFile, kFieldSize, "%s%s", m_szLogFile, ".bak");
    if (n < 0 || static_cast<size_t>(n) >= kFieldSize)
        m_szBackupFile[0] = '\0';

    if (!appName)
        appName = g_szAppName__ ? g_szAppName__ : "UNKNOWN";
    CopyField(m_szAppName, appName);
    CopyField(m_szFunctionName, functionName ? functionName : "UNKNOWN");
    m_dwFlags = flags;
}

void CKXLogger::WriteToLog(uint32_t level, const char* format, ...)
{
    if (!format || !(level & g_dwCurrentTraceLevel__))
        return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0)
        return;
    WriteToFile(message);
}

void CKXLogger::WriteToLog(uint32_t level, uint32_t size, const char* format, ...)
{
    if (!format || size == 0 || !(level & g_dwCurrentTraceLevel__))
        return;
    char* message = static_cast<char*>(malloc(size));
    if (!message)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, size, format, args);
    va_end(args);
    if (n >= 0)
        WriteToFile(message);
    free(message);
}

void CKXLogger::WriteToFile(const char* message)
{
    if (!message)
        return;
    LineLock lock;

    kxio::UniqueFd file = kxio::OpenNoFollow(m_szLogFile, O_RDWR | O_CREAT, 0600);
    if (!file.Valid())
        return;
    off_t size = lseek(file.Get(), 0, SEEK_END);
    if (size < 0)
        return;

    if (g_dwMaxLogFileSizeInKBs__ != 0) {
        if (g_dwMaxLogFileSizeInKBs__ < 10)
            g_dwMaxLogFileSizeInKBs__ = 10;
        if (static_cast<uint64_t>(size) >=
            static_cast<uint64_t>(g_dwMaxLogFileSizeInKBs__) * 1024) {
            if (g_iRotateLogFile__ > 0)
                RotateLogFile(m_szLogFile, m_szBackupFile);
            file.Reset();
            file = kxio::OpenNoFollow(m_szLogFile, O_RDWR | O_TRUNC);
            if (!file.Valid())
                return;
        }
    }

    // The blocks of the line, each at most 260 bytes, written in one call.
    char timeBlock[kFieldSize] = "";
    char idBlock[kFieldSize] = "";
    struct iovec parts[6];
    int count = 0;

    if (m_dwFlags & (KXLOG_DATE | KXLOG_TIME)) {
        time_t now = time(nullptr);
        struct tm local;
        size_t used = 0;
        if (localtime_r(&now, &local)) {
            if (m_dwFlags & KXLOG_DATE)
                used += strftime(timeBlock, sizeof timeBlock, "%d-%m-%y ", &local);
            if (m_dwFlags & KXLOG_TIME)
                used += strftime(timeBlock + used, sizeof timeBlock - used, "%H:%M:%S ", &local);
        }
        if (used == 0)
            return;
        parts[count++] = {timeBlock, used};
    }

    if (m_dwFlags & (KXLOG_PROCESS_ID | KXLOG_SECOND_BLOCK | KXLOG_APP_NAME)) {
        size_t used = 0;
        if (m_dwFlags & KXLOG_PROCESS_ID) {
            int n = snprintf(idBlock, sizeof idBlock, "%05u ", static_cast<unsigned>(getpid()));
            used = n < 0 ? 0 : static_cast<size_t>(n);
        }
        if ((m_dwFlags & KXLOG_APP_NAME) && used < sizeof idBlock) {
            int n = snprintf(idBlock + used, sizeof idBlock - used, "%12s ", m_szAppName);
            if (n > 0)
                used += static_cast<size_t>(n);
        }
        if (used >= sizeof idBlock)
            used = sizeof idBlock - 1;
        if (used == 0) {
            // Flag 2 alone: the line ends after the time block.
            WriteLine(file.Get(), parts, count);
            return;
        }
        parts[count++] = {idBlock, used};
    }

    static char blank[] = " ";
    if (m_dwFlags & KXLOG_FUNCTION) {
        parts[count++] = {m_szFunctionName, strlen(m_szFunctionName)};
        parts[count++] = {blank, 1};
    }

    static char lineEnd[] = "\r\n";
    parts[count++] = {const_cast<char*>(message), strlen(message)};
    parts[count++] = {lineEnd, 2};
    WriteLine(file.Get(), parts, count);
}

void CKXLogger::RotateLogFile(const char* logFile, const char* backupFile)
{
    if (!logFile || !backupFile || !*backupFile)
        return;
    kxio::UniqueFd log = kxio::OpenNoFollow(logFile, O_RDONLY);
    if (!log.Valid())
        return;
    // The old backup goes first; a link placed at its name is removed, never followed.
    if (unlink(backupFile) != 0 && errno != ENOENT)
        return;
    kxio::UniqueFd backup = kxio::OpenNoFollow(backupFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!backup.Valid())
        return;
    if (!kxio::CopyToEnd(log.Get(), backup.Get()))
        return;  // an incomplete backup keeps 0600
    fchmod(backup.Get(), 0644);
}

CCriticalSectionGuard* CKXLogger::GetCSGuardObj()
{
    static CCriticalSectionGuard s_csGuardObj;
    return &s_csGuardObj;
}
