// A download object for tests that answers from scripts and records every call.
#include "tests/support/scripted_inetfetch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace uctest {

namespace {

// A null string shows as "(null)"; the same text is the script key, so a null URL looks up the
// "(null)" script.
std::string Text(const char* s) { return s ? s : "(null)"; }

// Handles are counter values cast to pointers and are never dereferenced.
void* AsHandle(uintptr_t id) { return reinterpret_cast<void*>(id); }

}  // namespace

// Replaces every earlier setting of the URL with a fresh script; the returned reference stays
// valid because map nodes do not move.
ScriptedInetFetch::Script& ScriptedInetFetch::Serve(const std::string& url, const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Script& script = m_scripts[url];
    script = Script{};
    script.body = body;
    return script;
}

// Unlike Serve, keeps an existing script, or creates an empty one.
ScriptedInetFetch::Script& ScriptedInetFetch::At(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scripts[url];
}

std::vector<std::string> ScriptedInetFetch::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Filters a copy, so the lock is not held during the loop.
std::vector<std::string> ScriptedInetFetch::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& call : Calls())
        if (call.compare(0, prefix.size(), prefix) == 0)
            out.push_back(call);
    return out;
}

void ScriptedInetFetch::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

// True once a read is parked at its blockAtRead index; false when the wait times out.
bool ScriptedInetFetch::WaitUntilBlocked(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return m_blocked; });
}

// Once set, a later read reaching its blockAtRead index waits only while m_released stays false.
void ScriptedInetFetch::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

void ScriptedInetFetch::Record(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(line);
    }
    // The callback runs outside the lock, so it can call Calls or Release on this object.
    if (onCall)
        onCall(line);
}

bool ScriptedInetFetch::SetLogPath(const char* folder, unsigned* pdwError)
{
    Record("SetLogPath " + Text(folder));
    logPath = Text(folder);
    if (pdwError)
        *pdwError = setLogPathResult ? INET_ERR_SUCCESS : INET_ERR_INVALID_PARAM;
    return setLogPathResult;
}

bool ScriptedInetFetch::SetProductPath(const char* folder, unsigned* pdwError)
{
    Record("SetProductPath " + Text(folder));
    productPath = Text(folder);
    if (pdwError)
        *pdwError = setProductPathResult ? INET_ERR_SUCCESS : INET_ERR_INVALID_PARAM;
    return setProductPathResult;
}

// The call is recorded before the lookup, and failConnection applies only to a URL that has a
// script; unlike SetLogPath, pdwError must not be null.
bool ScriptedInetFetch::OpenInternetConnection(const char* url, bool usePreconfig, bool useProxy,
                                               const char* proxyServer, unsigned short proxyPort,
                                               const char* user, const char* password,
                                               bool useTimeout, unsigned connectTimeoutMs,
                                               unsigned sendTimeoutMs, unsigned receiveTimeoutMs,
                                               void** connection, unsigned* pdwError)
{
    (void)usePreconfig;
    (void)user;
    (void)password;
    (void)connectTimeoutMs;
    (void)sendTimeoutMs;
    (void)receiveTimeoutMs;
    Record("OpenInternetConnection " + Text(url) + " proxy=" + (useProxy ? "1" : "0") + " " +
           Text(proxyServer) + ":" + std::to_string(proxyPort) +
           " timeout=" + (useTimeout ? "1" : "0"));
    *pdwError = INET_ERR_SUCCESS;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(Text(url));
    if (it != m_scripts.end() && it->second.failConnection) {
        *pdwError = INET_ERR_DISSECT_URL;
        return false;
    }
    *connection = AsHandle(m_nextHandle++);
    return true;
}

bool ScriptedInetFetch::CloseInternetConnection(void* connection, unsigned* pdwError)
{
    (void)connection;
    Record("CloseInternetConnection");
    *pdwError = INET_ERR_SUCCESS;
    return true;
}

bool ScriptedInetFetch::OpenInternetFile(void* connection, const char* fileUrl, bool isHttps,
                                         const char* user, const char* password, bool checkResume,
                                         void** file, unsigned* pdwError)
{
    (void)connection;
    Record("OpenInternetFile " + Text(fileUrl) + " https=" + (isHttps ? "1" : "0") +
           " resume=" + (checkResume ? "1" : "0") + " user=" + Text(user) +
           " password=" + Text(password));
    *pdwError = INET_ERR_SUCCESS;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(Text(fileUrl));
    // A URL without a script fails to open; the handle remembers the script's key for later reads.
    if (it == m_scripts.end() || it->second.failOpen) {
        *pdwError = INET_ERR_FILE_OPERATION;
        return false;
    }
    uintptr_t id = m_nextHandle++;
    m_files[id].url = it->first;
    *file = AsHandle(id);
    return true;
}

bool ScriptedInetFetch::CloseInternetFile(void* file, unsigned* pdwError)
{
    Record("CloseInternetFile");
    *pdwError = INET_ERR_SUCCESS;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.erase(reinterpret_cast<uintptr_t>(file));
    return true;
}

bool ScriptedInetFetch::ReadInternetFile(void* file, void* buffer, unsigned bytesToRead,
                                         unsigned* bytesRead, unsigned* pdwError)
{
    std::string url;
    int number = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // operator[] creates an entry for an unknown handle, whose empty URL then maps to an empty
        // script.
        Handle& handle = m_files[reinterpret_cast<uintptr_t>(file)];
        url = handle.url;
        number = handle.reads++;
    }
    Record("ReadInternetFile " + url);
    *pdwError = INET_ERR_SUCCESS;
    *bytesRead = 0;
    // The three scripted indexes are zero-based read numbers for this handle, checked in order
    // block, throw, fail; failReadAt 2 makes the third read fail.
    std::unique_lock<std::mutex> lock(m_mutex);
    Script& script = m_scripts[url];
    if (script.blockAtRead == number) {
        m_blocked = true;
        m_changed.notify_all();
        // The wait releases the lock, so Release and other calls proceed while this read is
        // parked.
        m_changed.wait(lock, [this] { return m_released; });
        m_blocked = false;
    }
    // The unique_lock is released as the exception unwinds.
    if (script.throwAtRead == number)
        throw std::runtime_error("scripted read failure");
    if (script.failReadAt == number) {
        *pdwError = INET_ERR_FILE_OPERATION;
        return false;
    }
    // Looked up again after the wait because CloseInternetFile may have erased the handle
    // meanwhile.
    Handle& handle = m_files[reinterpret_cast<uintptr_t>(file)];
    size_t left = script.body.size() - std::min(handle.offset, script.body.size());
    // With a 10-byte body, offset 4, bytesToRead 100 and chunk 3, count is 3 and the offset moves
    // to 7; past the end, count is 0.
    size_t count = std::min<size_t>(left, bytesToRead);
    if (script.chunk)
        count = std::min<size_t>(count, script.chunk);
    memcpy(buffer, script.body.data() + handle.offset, count);
    handle.offset += count;
    *bytesRead = static_cast<unsigned>(count);
    return true;
}

bool ScriptedInetFetch::GetFileSize(void* file, unsigned* size, unsigned* pdwError)
{
    Record("GetFileSize");
    *pdwError = INET_ERR_SUCCESS;
    *size = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const Script& script = m_scripts[m_files[reinterpret_cast<uintptr_t>(file)].url];
    if (script.failSize) {
        *pdwError = INET_ERR_FILE_OPERATION;
        return false;
    }
    // Without announce the size stays 0; a negative announcedSize announces the body length.
    if (script.announce)
        *size = script.announcedSize >= 0 ? static_cast<unsigned>(script.announcedSize)
                                          : static_cast<unsigned>(script.body.size());
    return true;
}

// Always fails with INET_ERR_FILE_OPERATION and fills no time.
bool ScriptedInetFetch::GetFileTime(void* file, tagINET_SYSTEMTIME* time, unsigned* pdwError)
{
    (void)file;
    (void)time;
    Record("GetFileTime");
    *pdwError = INET_ERR_FILE_OPERATION;
    return false;
}

void ScriptedInetFetch::CleanDownloadTemp() { Record("CleanDownloadTemp"); }

void ScriptedInetFetch::DeleteSpecificFileFromDownloadTemp(const char* serverUrl,
                                                           const char* fileName)
{
    Record("DeleteSpecificFileFromDownloadTemp " + Text(serverUrl) + " " + Text(fileName));
}

// Records the URL, then always fails with INET_ERR_OPEN_FILE without writing anything.
bool ScriptedInetFetch::DownloadFile(const char* url, const char* destinationFile,
                                     bool usePreconfig, bool checkResume, const char* proxyServer,
                                     unsigned short proxyPort, const char* user,
                                     const char* password, unsigned* pdwError)
{
    (void)destinationFile;
    (void)usePreconfig;
    (void)checkResume;
    (void)proxyServer;
    (void)proxyPort;
    (void)user;
    (void)password;
    Record("DownloadFile " + Text(url));
    *pdwError = INET_ERR_OPEN_FILE;
    return false;
}

long ScriptedInetFetch::InternetGetLastError() { return 0; }

}  // namespace uctest
