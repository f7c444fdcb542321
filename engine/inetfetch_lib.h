// The engine's binding of the download library "inetfetch.so" (its factory pair),
// and the https test of a URL.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "inetfetch/inetfetch_iface.h"

class CInetFetchLib {
public:
    CInetFetchLib() = default;
    ~CInetFetchLib();
    CInetFetchLib(const CInetFetchLib&) = delete;
    CInetFetchLib& operator=(const CInetFetchLib&) = delete;

    // Loads folder + "/" + "inetfetch.so" and finds its factory pair; refuses a
    // second load while one is loaded.
    bool LoadInetfetchLibrary(const std::string& folder);
    // Unloads and clears the fields; nothing when nothing is loaded.
    void UnloadInetfetchLibrary();
    // Hands the stop request on to the loaded library's transfers: `stop` is read under the
    // binding's lock, so a stop given at any time is never overwritten by an older value.
    // Safe from any thread; nothing when no library (or one without the export) is loaded.
    void PassStop(const std::atomic<bool>& stop);

    void* m_hInetFetchLib = nullptr;
    PFN_InitINetFetchInstance m_pfnInitINetFetchInstance = nullptr;
    PFN_DeinitINetFetchInstance m_pfnDeinitINetFetchInstance = nullptr;

private:
    // The optional stop export; guarded, since a stop comes from another thread than the
    // load and the unload.
    std::mutex m_stopLock;
    PFN_StopINetFetchTransfers m_pfnStopTransfers = nullptr;
};

// True when the URL is at least 8 characters long and starts with "https://",
// ignoring case.
bool IsHttpsProtocol(const std::string& url);
