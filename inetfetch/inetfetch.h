// Cinetfetch, the one implementation of INetFetch, and the frame that every operation
// with a code pointer follows. The object holds no data: all state is library-wide.
#pragma once

#include <new>

#include "inetfetch/inet_common.h"
#include "inetfetch/inetfetch_iface.h"

class Cinetfetch : public INetFetch {
public:
    ~Cinetfetch() override = default;
    bool SetLogPath(const char* folder, unsigned* pdwError) override;
    bool SetProductPath(const char* folder, unsigned* pdwError) override;
    bool OpenInternetConnection(const char* url, bool usePreconfig, bool useProxy,
                                const char* proxyServer, unsigned short proxyPort, const char* user,
                                const char* password, bool useTimeout, unsigned connectTimeoutMs,
                                unsigned sendTimeoutMs, unsigned receiveTimeoutMs, void** connection,
                                unsigned* pdwError) override;
    bool CloseInternetConnection(void* connection, unsigned* pdwError) override;
    bool OpenInternetFile(void* connection, const char* fileUrl, bool isHttps, const char* user,
                          const char* password, bool checkResume, void** file,
                          unsigned* pdwError) override;
    bool CloseInternetFile(void* file, unsigned* pdwError) override;
    bool ReadInternetFile(void* file, void* buffer, unsigned bytesToRead, unsigned* bytesRead,
                          unsigned* pdwError) override;
    bool GetFileSize(void* file, unsigned* size, unsigned* pdwError) override;
    bool GetFileTime(void* file, tagINET_SYSTEMTIME* time, unsigned* pdwError) override;
    void CleanDownloadTemp() override;
    void DeleteSpecificFileFromDownloadTemp(const char* serverUrl, const char* fileName) override;
    bool DownloadFile(const char* url, const char* destinationFile, bool usePreconfig,
                      bool checkResume, const char* proxyServer, unsigned short proxyPort,
                      const char* user, const char* password, unsigned* pdwError) override;
    long InternetGetLastError() override;
};

namespace inetfetch {

// Sets the library's default log file when none is set yet.
void SetLogFilePath();

// The frame of an operation with a code pointer: "Enter." (unless unlogged), the code
// pointer test, code 0, the work, "Exit." after success. The work logs its own failure,
// writes its code and returns false. No exception leaves the library.
template <class Work>
bool RunOperation(const char* name, bool logged, unsigned* pdwError, Work&& work)
{
    CKXLogger log = InetLogger(name);
    if (logged)
        log.WriteToLog(kLogTrace, "Enter.");
    if (!pdwError) {
        if (logged)
            log.WriteToLog(kLogError, "pdwError is NULL.");
        return false;
    }
    *pdwError = INET_ERR_SUCCESS;
    try {
        if (!work(log, *pdwError))
            return false;
    } catch (const std::bad_alloc&) {
        log.WriteToLog(kLogError, "Exception: out of memory.");
        *pdwError = INET_ERR_NO_MEMORY;
        return false;
    } catch (...) {
        log.WriteToLog(kLogError, "Exception.");
        *pdwError = INET_ERR_FILE_OPERATION;
        return false;
    }
    if (logged)
        log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Writes a failure code and gives false, for `return Fail(code, ...)`.
inline bool Fail(unsigned& code, unsigned value)
{
    code = value;
    return false;
}

}  // namespace inetfetch
