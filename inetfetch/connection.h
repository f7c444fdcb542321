// A connection: the URL, proxy, credentials and time-outs that every file opened on it
// uses, and the check whether a server accepts byte ranges.
#pragma once

#include <atomic>
#include <cstdint>

#include "inetfetch/transfer.h"

namespace inetfetch {

struct tagINETCONNECTION_CONTEXT {
    char szHostName[2048];
    char szCompleteURL[2048];
    char szUserAgent[260];
    EnumConnectOption ConnectOption;
    char szProxyServer[270];
    uint8_t bHasPassword;
    char szProxyCredentials[260];
    uint8_t bUseTimeout;
    long lConnectTimeout;
    long lSendTimeout;
    long lReceiveTimeout;
};

// Asks the server (a header request on the easy handle) whether it takes byte ranges.
// The header callback stays installed on the handle for its later requests.
bool IsServerSupportingRandomAccess(void* easyHandle, std::atomic<uint8_t>* supported);

}  // namespace inetfetch
