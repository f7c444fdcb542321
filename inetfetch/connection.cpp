// Connections (open and close) and the check whether a server accepts byte ranges.
#include "inetfetch/connection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "inetfetch/inetfetch.h"
#include "inetfetch/url_path.h"

using namespace inetfetch;

namespace {

constexpr long kDefaultTimeoutMs = 120000;

long TimeoutOrDefault(unsigned value) { return value ? static_cast<long>(value) : kDefaultTimeoutMs; }

}  // namespace

bool Cinetfetch::OpenInternetConnection(const char* url, bool usePreconfig, bool useProxy,
                                        const char* proxyServer, unsigned short proxyPort,
                                        const char* user, const char* password, bool useTimeout,
                                        unsigned connectTimeoutMs, unsigned sendTimeoutMs,
                                        unsigned receiveTimeoutMs, void** connection,
                                        unsigned* pdwError)
{
    return RunOperation("OpenInternetConnection", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        // An empty user name is no user: empty credentials would be a failed login at a
        // proxy that checks them, with every request.
        if (user && user[0] == '\0')
            user = nullptr;
        if (!connection || !url || url[0] == '\0' || strlen(url) >= kUrlSize) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        if (useProxy) {
            if (!proxyServer || proxyServer[0] == '\0') {
                log.WriteToLog(kLogError, "Invalid param for proxy.");
                return Fail(code, INET_ERR_INVALID_PARAM);
            }
            if (user && !password) {
                log.WriteToLog(kLogError, "Username non NULL but password NULL.");
                return Fail(code, INET_ERR_INVALID_PARAM);
            }
        }
        log.WriteToLog(kLogTrace, "URL: (%s), Preconfig: (%u), Proxy: (%u), Timeout: (%u), "
                       "Connect timeout: (%u), Send timeout: (%u), Receive timeout: (%u)",
                       SafeUrl(url).c_str(), usePreconfig, useProxy, useTimeout, connectTimeoutMs,
                       sendTimeoutMs, receiveTimeoutMs);
        if (useProxy)
            log.WriteToLog(kLogTrace, "Proxy server: (%s), Proxy port: (%u), Proxy user: (%s)",
                           SafeUrl(proxyServer).c_str(), proxyPort, user ? user : "");

        char host[kHostSize];
        char path[kUrlSize];
        char scheme[kSchemeSize];
        unsigned short port = 0;
        if (!DissectURL(url, host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme), &port)) {
            log.WriteToLog(kLogError, "DissectURL returned FALSE.");
            return Fail(code, INET_ERR_DISSECT_URL);
        }

        EnumConnectOption option = CONNECT_OPTION_DIRECT;
        char proxyText[270] = "";
        if (useProxy) {
            option = CONNECT_OPTION_USE_PROXY;
            int n = proxyPort ? snprintf(proxyText, sizeof(proxyText), "%s:%d", proxyServer, proxyPort)
                              : snprintf(proxyText, sizeof(proxyText), "%s", proxyServer);
            if (n < 0 || static_cast<size_t>(n) >= sizeof(proxyText)) {
                log.WriteToLog(kLogError, "Invalid param for proxy.");
                return Fail(code, INET_ERR_INVALID_PARAM);
            }
            log.WriteToLog(kLogTrace, "Before opening the internet libary with Proxy.");
        } else if (usePreconfig) {
            option = CONNECT_OPTION_PRECONFIG;
            log.WriteToLog(kLogTrace, "Before opening the internet libary using Preconfig connection.");
        } else {
            log.WriteToLog(kLogTrace, "Before opening the internet libary without Preconfig connection.");
        }
        if (!InitCurl()) {
            log.WriteToLog(kLogError, "InternetOpen failed error: %u", static_cast<unsigned>(INET_ERR_TRANSFER));
            return Fail(code, INET_ERR_TRANSFER);
        }

        long connectMs = 0, sendMs = 0, receiveMs = 0;
        if (useTimeout) {
            log.WriteToLog(kLogTrace, "Before calling InternetSetOption for Connect timeout.");
            connectMs = TimeoutOrDefault(connectTimeoutMs);
            log.WriteToLog(kLogTrace, "Before calling InternetSetOption for Send timeout.");
            sendMs = TimeoutOrDefault(sendTimeoutMs);
            log.WriteToLog(kLogTrace, "Before calling InternetSetOption for Recv timeout.");
            receiveMs = TimeoutOrDefault(receiveTimeoutMs);
        }
        char credentials[260] = "";
        if (user) {
            log.WriteToLog(kLogTrace, "Before calling Connect with proxy username.");
            // Cut to the field's width, as the record of the credentials has always been.
            snprintf(credentials, sizeof(credentials), "%s:%s", user, password ? password : "");
        } else {
            log.WriteToLog(kLogTrace, "No proxy username and paswword.");
        }

        auto* context = new (std::nothrow) tagINETCONNECTION_CONTEXT();
        if (!context) {
            log.WriteToLog(kLogError, "Connection context alloc failed.");
            DeinitCurl();
            return Fail(code, INET_ERR_NO_MEMORY);
        }
        CopyText(context->szHostName, sizeof(context->szHostName), host);
        CopyText(context->szCompleteURL, sizeof(context->szCompleteURL), url);
        CopyText(context->szUserAgent, sizeof(context->szUserAgent), "inetfetch");
        context->ConnectOption = option;
        CopyText(context->szProxyServer, sizeof(context->szProxyServer), proxyText);
        context->bHasPassword = user ? 1 : 0;
        memcpy(context->szProxyCredentials, credentials, sizeof(credentials));
        context->bUseTimeout = useTimeout ? 1 : 0;
        context->lConnectTimeout = connectMs;
        context->lSendTimeout = sendMs;
        context->lReceiveTimeout = receiveMs;
        *connection = context;
        return true;
    });
}

bool Cinetfetch::CloseInternetConnection(void* connection, unsigned* pdwError)
{
    return RunOperation("CloseInternetConnection", true, pdwError, [&](CKXLogger& log, unsigned& code) {
        if (!connection) {
            log.WriteToLog(kLogError, "Invalid param.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        log.WriteToLog(kLogTrace, "Deinit curl library.");
        DeinitCurl();
        auto* context = static_cast<tagINETCONNECTION_CONTEXT*>(connection);
        // The credentials do not outlive the connection in freed memory.
        memset(context->szProxyCredentials, 0, sizeof(context->szProxyCredentials));
        delete context;
        return true;
    });
}

namespace inetfetch {

bool IsServerSupportingRandomAccess(void* easyHandle, std::atomic<uint8_t>* supported)
{
    CKXLogger log = InetLogger("IsServerSupportingRandomAccess");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!supported || !easyHandle) {
        log.WriteToLog(kLogError, "NULL i/p parameters received, so returning.");
        return false;
    }
    CURLcode rc = curl_easy_setopt(easyHandle, CURLOPT_NOBODY, 1L);
    if (rc != CURLE_OK) {
        log.WriteToLog(kLogError, "curl_easy_setopt failed for CURLOPT_NOBODY. Error: (%u).", static_cast<unsigned>(rc));
        return false;
    }
    rc = curl_easy_setopt(easyHandle, CURLOPT_HEADERDATA, supported);
    if (rc != CURLE_OK) {
        log.WriteToLog(kLogError, "curl_easy_setopt failed for CURLOPT_HEADERDATA. Error: (%u).", static_cast<unsigned>(rc));
        return false;
    }
    rc = curl_easy_setopt(easyHandle, CURLOPT_HEADERFUNCTION, CheckAcceptRange_Callback);
    if (rc != CURLE_OK) {
        log.WriteToLog(kLogError, "curl_easy_setopt failed for CURLOPT_HEADERFUNCTION. Error: (%u).", static_cast<unsigned>(rc));
        return false;
    }
    *supported = 0;
    rc = curl_easy_perform(easyHandle);
    if (rc != CURLE_OK) {
        RecordTransferError(easyHandle);
        log.WriteToLog(kLogError, "curl_easy_perform failed. Error: (%u).", static_cast<unsigned>(rc));
        return false;
    }
    log.WriteToLog(kLogTrace, "Random access supported:(%u [1:Y, 0:N]).", static_cast<unsigned>(supported->load()));
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

}  // namespace inetfetch
