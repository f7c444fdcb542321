// A connection: the URL, proxy, credentials and time-outs that every file opened on it
// uses.
#pragma once

#include <cstdint>
#include <memory>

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

// Frees a connection context: its count of libcurl's global use ends and its credentials
// are wiped.
struct ConnectionFree {
    void operator()(tagINETCONNECTION_CONTEXT* context) const;
};
using ConnectionOwner = std::unique_ptr<tagINETCONNECTION_CONTEXT, ConnectionFree>;

}  // namespace inetfetch
