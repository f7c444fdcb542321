// Per-call log writer of the update and download libraries: one line per call,
// the file opened and closed for every line under one library-wide mutex.
#pragma once

#include <cstdint>

#include "common/cs_guard.h"

// Writer globals; each library that carries the writer defines its own set.
extern "C" {
extern uint32_t g_dwCurrentTraceLevel__;
extern uint32_t g_dwMaxLogFileSizeInKBs__;
extern int32_t g_iRotateLogFile__;
extern char* g_szLogFileName__;
extern char* g_szAppName__;
}

// Field bits of a line, in the order the fields appear.
enum : uint32_t {
    KXLOG_PROCESS_ID = 1,
    KXLOG_SECOND_BLOCK = 2,
    KXLOG_DATE = 4,
    KXLOG_TIME = 8,
    KXLOG_APP_NAME = 16,
    KXLOG_FUNCTION = 32,
    KXLOG_ALL = 63,
};

// Levels used by the callers.
enum : uint32_t { KXLOG_ERROR = 1, KXLOG_ENTRY_EXIT = 2, KXLOG_INFO = 4 };

class CKXLogger {
public:
    CKXLogger(const char* functionName, uint32_t flags);
    CKXLogger(const char* logFile, const char* appName, const char* functionName, uint32_t flags);

    void SetLogVariables(const char* logFile, const char* appName, const char* functionName,
                         uint32_t flags);
    void WriteToLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void WriteToLog(uint32_t level, uint32_t size, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void WriteToFile(const char* message);
    static void RotateLogFile(const char* logFile, const char* backupFile);
    static CCriticalSectionGuard* GetCSGuardObj();

    char m_szLogFile[260];
    char m_szBackupFile[260];
    char m_szAppName[260];
    char m_szFunctionName[260];
    uint32_t m_dwFlags;
};
