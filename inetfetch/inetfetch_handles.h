// Owners of the handles that an INetFetch hands out: each closes its handle through the
// same interface when it goes. A download declared after its connection is closed first.
#pragma once

#include "inetfetch/inetfetch_iface.h"

template <bool (INetFetch::*CloseHandle)(void*, unsigned*)>
class INetFetchHandle {
public:
    explicit INetFetchHandle(INetFetch* fetch) : m_fetch(fetch) {}
    ~INetFetchHandle() { Close(); }
    INetFetchHandle(const INetFetchHandle&) = delete;
    INetFetchHandle& operator=(const INetFetchHandle&) = delete;

    // For the out pointer of the Open operation.
    void** Out() { return &m_handle; }
    void* Get() const { return m_handle; }
    // Closes now, when open; `code` receives the close's code when given.
    void Close(unsigned* code = nullptr)
    {
        if (!m_handle)
            return;
        unsigned ignored = 0;
        (m_fetch->*CloseHandle)(m_handle, code ? code : &ignored);
        m_handle = nullptr;
    }

private:
    INetFetch* m_fetch;
    void* m_handle = nullptr;
};

using InetConnectionHandle = INetFetchHandle<&INetFetch::CloseInternetConnection>;
using InetDownloadHandle = INetFetchHandle<&INetFetch::CloseInternetFile>;
