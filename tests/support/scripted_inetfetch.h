// A download object for tests: serves scripted bytes per URL through INetFetch, fails
// chosen steps, announces chosen sizes, can hold a read until the test releases it,
// and records every call in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "inetfetch/inetfetch_iface.h"

namespace uctest {

class ScriptedInetFetch : public INetFetch {
public:
    // What one URL answers. A URL without a script fails OpenInternetFile.
    struct Script {
        std::string body;
        bool failConnection = false;  // OpenInternetConnection answers false
        bool failOpen = false;        // OpenInternetFile answers false
        bool failSize = false;        // GetFileSize answers false
        bool announce = true;         // size announced at all (else 0)
        long long announcedSize = -1; // announced size; -1 = the body's length
        int failReadAt = -1;          // the read with this 0-based number answers false
        int blockAtRead = -1;         // the read with this number waits for Release()
        unsigned chunk = 0;           // at most this many bytes per read; 0 = as asked
        int throwAtRead = -1;         // the read with this number throws std::runtime_error
    };

    ScriptedInetFetch() = default;
    ~ScriptedInetFetch() override = default;

    // Adds or replaces the script of a URL and returns it for further settings.
    Script& Serve(const std::string& url, const std::string& body);
    Script& At(const std::string& url);

    // Every call in order, as "Operation arg ..." lines.
    std::vector<std::string> Calls() const;
    // Calls whose line starts with the prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    void ClearCalls();

    // Waits (up to the given time) until a read is held; true when one is.
    bool WaitUntilBlocked(int milliseconds);
    // Lets a held read go on.
    void Release();

    // Called with each call line while the call runs (before it answers).
    std::function<void(const std::string&)> onCall;

    bool setProductPathResult = true;
    bool setLogPathResult = true;
    std::string productPath;
    std::string logPath;

    // INetFetch
    bool SetLogPath(const char* folder, unsigned* pdwError) override;
    bool SetProductPath(const char* folder, unsigned* pdwError) override;
    bool OpenInternetConnection(const char* url, bool usePreconfig, bool useProxy,
                                const char* proxyServer, unsigned short proxyPort,
                                const char* user, const char* password, bool useTimeout,
                                unsigned connectTimeoutMs, unsigned sendTimeoutMs,
                                unsigned receiveTimeoutMs, void** connection,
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

private:
    struct Handle {
        std::string url;
        size_t offset = 0;
        int reads = 0;
    };

    void Record(const std::string& line);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Script> m_scripts;
    std::vector<std::string> m_calls;
    bool m_blocked = false;
    bool m_released = false;
    uintptr_t m_nextHandle = 1;
    std::map<uintptr_t, Handle> m_files;
};

}  // namespace uctest
