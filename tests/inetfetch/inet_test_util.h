// Shared pieces of the download-library tests: a library object on a private product
// folder, a fetch driven the way the engine drives it, and server-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inetfetch/inet_common.h"
#include "inetfetch/inetfetch_iface.h"
#include "tests/servers/test_servers.h"
#include "tests/support/test_support.h"

namespace inettest {

// Deterministic content that differs at every offset that matters to the check blocks.
inline std::string Content(size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

// One download object on a private product folder, with its log there too.
class LibraryOnFolder {
public:
    LibraryOnFolder()
    {
        unsigned code = 99;
        EXPECT_TRUE(InitINetFetchInstance(&m_fetch, &code));
        EXPECT_TRUE(m_fetch->SetProductPath((m_product.path() + "/").c_str(), &code));
        EXPECT_TRUE(m_fetch->SetLogPath((m_product.path() + "/").c_str(), &code));
        g_szDownTempPath[0] = '\0';
    }
    ~LibraryOnFolder()
    {
        unsigned code = 0;
        DeinitINetFetchInstance(m_fetch, &code);
    }
    INetFetch* operator->() const { return m_fetch; }
    INetFetch* get() const { return m_fetch; }
    std::string downtemp() const { return m_product.path() + "/downtemp/"; }
    std::string log() const { return uctest::ReadFile(m_product.path() + "/inetfetch.log"); }
    const std::string& product() const { return m_product.path(); }

private:
    uctest::TempDir m_product;
    INetFetch* m_fetch = nullptr;
};

struct Proxy {
    const char* server = nullptr;
    unsigned short port = 0;
    const char* user = nullptr;
    const char* password = nullptr;
};

struct FetchResult {
    bool connected = false;
    bool opened = false;
    bool complete = false;  // every announced byte arrived
    unsigned code = 0;      // the code of the step that failed
    unsigned size = 0;      // what GetFileSize said
    std::string data;
};

// Connection, open, size, reads of `chunk` bytes until the end or the known size, close:
// the way the engine fetches a file. timeoutMs not 0: the connection's connect, send and
// receive time-outs.
inline FetchResult Fetch(INetFetch* fetch, const std::string& url, bool resume,
                         const Proxy& proxy = {}, unsigned chunk = 16384, unsigned timeoutMs = 0)
{
    FetchResult r;
    void* connection = nullptr;
    bool useProxy = proxy.server != nullptr;
    r.connected = fetch->OpenInternetConnection(url.c_str(), false, useProxy, proxy.server,
                                                proxy.port, proxy.user, proxy.password,
                                                timeoutMs != 0, timeoutMs, timeoutMs, timeoutMs,
                                                &connection, &r.code);
    if (!r.connected)
        return r;
    void* file = nullptr;
    bool https = url.compare(0, 8, "https://") == 0;
    r.opened = fetch->OpenInternetFile(connection, url.c_str(), https, nullptr, nullptr, resume,
                                       &file, &r.code);
    if (r.opened) {
        unsigned code = 0;
        bool sized = fetch->GetFileSize(file, &r.size, &code);
        std::vector<char> buffer(chunk);
        for (;;) {
            unsigned got = 0;
            if (!fetch->ReadInternetFile(file, buffer.data(), chunk, &got, &r.code))
                break;
            if (got == 0) {
                r.complete = !sized || r.data.size() == r.size;
                break;
            }
            r.data.append(buffer.data(), got);
            if (sized && r.data.size() >= r.size) {
                r.complete = r.data.size() == r.size;
                break;
            }
        }
        fetch->CloseInternetFile(file, &code);
    }
    unsigned code = 0;
    fetch->CloseInternetConnection(connection, &code);
    return r;
}

inline std::vector<uctest::AccessEntry> Gets(const std::vector<uctest::AccessEntry>& log)
{
    std::vector<uctest::AccessEntry> gets;
    for (const auto& e : log)
        if (e.method == "GET")
            gets.push_back(e);
    return gets;
}

inline std::string RangeFrom(uint64_t start, uint64_t size)
{
    return "bytes=" + std::to_string(start) + "-" + std::to_string(size - 1);
}

// "file: piece" for every piece in every file below the folder, or in a file's name.
inline std::string Holding(const std::string& folder, const std::vector<std::string>& pieces)
{
    std::string found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        const std::string text = entry.is_regular_file() ? uctest::ReadFile(entry.path()) : "";
        for (const std::string& piece : pieces) {
            if (text.find(piece) != std::string::npos ||
                entry.path().filename().string().find(piece) != std::string::npos)
                found += entry.path().string() + ": " + piece + "\n";
        }
    }
    return found;
}

}  // namespace inettest
