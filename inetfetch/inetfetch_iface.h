// The download library's face to the engine: the INetFetch interface (slot order is
// part of the contract), its C factory pair, result codes and the time record.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct tagINET_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
#pragma pack(pop)
static_assert(sizeof(tagINET_SYSTEMTIME) == 16, "tagINET_SYSTEMTIME layout");

enum enumINET_ERROR_CODE : unsigned {
    INET_ERR_SUCCESS = 0,
    INET_ERR_INVALID_PARAM = 1,
    INET_ERR_NO_MEMORY = 2,
    INET_ERR_DISSECT_URL = 3,
    INET_ERR_FILE_OPERATION = 4,
    INET_ERR_DEST_WRITE = 5,
    INET_ERR_TRANSFER = 6,
    INET_ERR_OPEN_CONNECTION = 7,
    INET_ERR_OPEN_FILE = 8,
    INET_ERR_UNEXPECTED_STATE = 9,
};

class INetFetch {
public:
    virtual ~INetFetch() = 0;
    virtual bool SetLogPath(const char* folder, unsigned* pdwError) = 0;
    virtual bool SetProductPath(const char* folder, unsigned* pdwError) = 0;
    virtual bool OpenInternetConnection(const char* url, bool usePreconfig, bool useProxy,
                                        const char* proxyServer, unsigned short proxyPort,
                                        const char* user, const char* password, bool useTimeout,
                                        unsigned connectTimeoutMs, unsigned sendTimeoutMs,
                                        unsigned receiveTimeoutMs, void** connection,
                                        unsigned* pdwError) = 0;
    virtual bool CloseInternetConnection(void* connection, unsigned* pdwError) = 0;
    virtual bool OpenInternetFile(void* connection, const char* fileUrl, bool isHttps,
                                  const char* user, const char* password, bool checkResume,
                                  void** file, unsigned* pdwError) = 0;
    virtual bool CloseInternetFile(void* file, unsigned* pdwError) = 0;
    virtual bool ReadInternetFile(void* file, void* buffer, unsigned bytesToRead,
                                  unsigned* bytesRead, unsigned* pdwError) = 0;
    virtual bool GetFileSize(void* file, unsigned* size, unsigned* pdwError) = 0;
    virtual bool GetFileTime(void* file, tagINET_SYSTEMTIME* time, unsigned* pdwError) = 0;
    virtual void CleanDownloadTemp() = 0;
    virtual void DeleteSpecificFileFromDownloadTemp(const char* serverUrl, const char* fileName) = 0;
    virtual bool DownloadFile(const char* url, const char* destinationFile, bool usePreconfig,
                              bool checkResume, const char* proxyServer, unsigned short proxyPort,
                              const char* user, const char* password, unsigned* pdwError) = 0;
    virtual long InternetGetLastError() = 0;
};

inline INetFetch::~INetFetch() {}

extern "C" {
typedef bool (*PFN_InitINetFetchInstance)(INetFetch** ppOut, unsigned* pdwError);
typedef void (*PFN_DeinitINetFetchInstance)(INetFetch* p, unsigned* pdwError);
// Optional beside the factory pair: true ends every transfer of the library that is in
// progress (a read blocked on a stalled server returns within about a second, failed)
// and every later one, until called with false. Partial copies stay resumable.
typedef void (*PFN_StopINetFetchTransfers)(bool stop);
__attribute__((visibility("default"))) void StopINetFetchTransfers(bool stop);
__attribute__((visibility("default"))) bool InitINetFetchInstance(INetFetch** ppOut,
                                                                  unsigned* pdwError);
__attribute__((visibility("default"))) void DeinitINetFetchInstance(INetFetch* p,
                                                                    unsigned* pdwError);
}
