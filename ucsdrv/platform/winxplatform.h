// Win32-style primitives on POSIX, exported by the service library, and GetModulePath, the
// running executable's folder (in the daemon's process the install folder). Only
// GetModulePath is used by the system; the rest is offered with the same set of operations.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#define WINX_EXPORT __attribute__((visibility("default")))

// Win32 numbering of the layer's last error.
#define WINX_ERROR_SUCCESS 0u
#define WINX_ERROR_GENERAL 1u
#define WINX_ERROR_INVALID_TYPE 38u
#define WINX_ERROR_ALREADY_EXISTS 183u
#define WINX_INFINITE 0xFFFFFFFFu
#define WINX_WAIT_OBJECT_0 0u
#define WINX_WAIT_TIMEOUT 258u
#define WINX_WAIT_FAILED 0xFFFFFFFFu

// Eight 16-bit fields: year, month, day of week, day, hour, minute, second, milliseconds.
struct tagSYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(tagSYSTEMTIME) == 16, "eight 16-bit fields");

extern "C" {
// The folder of the running executable with a trailing "/"; false when it does not fit.
WINX_EXPORT bool GetModulePath(char* buf, unsigned size);

WINX_EXPORT extern uint32_t g_dwLastError;
WINX_EXPORT void SetLastError(unsigned code);

// Events on POSIX named semaphores (created 0600), signalled while the count is above 0.
// Names are cut to 14 characters; every event behaves as a manual-reset event.
WINX_EXPORT void* CreateEvent(void* attributes, int manualReset, int initialState, const char* name);
WINX_EXPORT void* OpenEvent(unsigned access, int inherit, const char* name);
WINX_EXPORT bool SetEvent(void* handle);
WINX_EXPORT bool ResetEvent(void* handle);
// 0 when signalled (the wait does not consume it), 258 on time-out, 0xFFFFFFFF on failure;
// a thread handle gives 0 at once.
WINX_EXPORT unsigned WaitForSingleObject(void* handle, unsigned ms);
WINX_EXPORT unsigned WaitForMultipleObjects(unsigned count, void** handles, int waitAll, unsigned ms);
// Starts start(arg) on a detached thread; the handle only names it.
WINX_EXPORT void* _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                                 unsigned initFlag, unsigned* threadId);
WINX_EXPORT bool CloseHandle(void* handle);

// value in radix 2 to 36; 0, or EINVAL for bad arguments, ERANGE when buf is too small.
WINX_EXPORT int itoa_s(int value, char* buf, unsigned size, int radix);
// itoa_s into at most 20 wide characters of out, terminator included.
WINX_EXPORT wchar_t* _itow(int value, wchar_t* out, int radix);
// UTF-16 to UTF-8. outSize 0 asks for the size (terminator included); otherwise the bytes
// written, terminator included, or 0 when the text is bad or out too small.
WINX_EXPORT int WideCharToMultiByte(unsigned codePage, unsigned flags, const unsigned short* text, int length,
                                   char* out, int outSize, const char* defaultChar, int* usedDefault);
// UTF-8 up to its NUL to UTF-16, at most outMax units with the terminator; the units
// written without the terminator, 0 for bad text.
WINX_EXPORT int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* text, int length,
                                   unsigned short* out, int outMax);

WINX_EXPORT bool GetAppPath(char* buf, int size);
WINX_EXPORT void TmToSystemTime(const tm* in, tagSYSTEMTIME* out);
// A name "<dir>/<prefix>XXXXXX" with the X replaced so that nothing exists there yet.
WINX_EXPORT bool GetTempFileName(char* dir, char* prefix, unsigned unique, char* out);
WINX_EXPORT bool CreateNewGUID(char* out, unsigned size);
// Removes a directory tree without following links; 0, or (unsigned)-1 on failure.
WINX_EXPORT unsigned RemoveDirectory(const char* path);
// Copies src over dst (created 0644, an existing file truncated, a link at dst refused);
// false on any read or write error.
WINX_EXPORT bool CopyFile(const char* src, const char* dst);
}

WINX_EXPORT bool ConvertWideCharToUTF8(const unsigned short* text, std::string& out);
WINX_EXPORT bool ConvertUTF8ToWideChar(std::string text, std::wstring& out, int size);
// Read as UTC; 0 when the time cannot be represented.
WINX_EXPORT void SysTimeToTime64(const tagSYSTEMTIME& in, long& out);
