// Connections: opening one records the URL, proxy, credentials and time-outs that every
// file opened on it uses, and holds one count of libcurl's global use until it is closed.
#include "inetfetch/connection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "inetfetch/inetfetch.h"
#include "inetfetch/url_parts.h"

using namespace inetfetch;

namespace inetfetch {

// Deleter for ConnectionOwner. It releases the libcurl use count, wipes the credentials, then
// frees the context. A null context returns at once, so an empty owner never gives back a count it
// did not take.
void ConnectionFree::operator()(tagINETCONNECTION_CONTEXT* context) const
{
    if (!context)
        return;
    // Gives back the count taken by InitCurl in OpenInternetConnection.
    DeinitCurl();
    // The credentials do not outlive the connection in freed memory.
    memset(context->szProxyCredentials, 0, sizeof(context->szProxyCredentials));
    // Pairs with the new (std::nothrow) in OpenInternetConnection.
    delete context;
}

}  // namespace inetfetch

namespace {

// 120000 ms, which is two minutes.
constexpr long kDefaultTimeoutMs = 120000;

// Zero means "use the default": TimeoutOrDefault(0) gives 120000, while TimeoutOrDefault(5000)
// gives 5000.
long TimeoutOrDefault(unsigned value)
{
    return value ? static_cast<long>(value) : kDefaultTimeoutMs;
}

// Proxy server and user/password are only checked when useProxy is set. A password without a user
// is accepted.
bool CheckConnectionArguments(CKXLogger& log, void** connection, const char* url, bool useProxy,
                              const char* proxyServer, const char* user, const char* password,
                              unsigned& code)
{
    // The null test on url comes before strlen, relying on short-circuit order. A URL must be
    // shorter than kUrlSize so that it fits in buffers of that size along with its terminator.
    if (!connection || !url || url[0] == '\0' || strlen(url) >= kUrlSize) {
        log.WriteToLog(kLogError, "Invalid param.");
        return Fail(code, INET_ERR_INVALID_PARAM);
    }
    if (useProxy) {
        if (!proxyServer || proxyServer[0] == '\0') {
            log.WriteToLog(kLogError, "Invalid param for proxy.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        // The caller has already turned an empty user name into null, so an empty user with a null
        // password passes this check.
        if (user && !password) {
            log.WriteToLog(kLogError, "Username non NULL but password NULL.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
    }
    return true;
}

// The host of the URL, the URL itself and the user agent. The URL is checked as given; the
// host kept for log lines is the one of its log form.
bool SetServer(CKXLogger& log, const char* url, const LoggedUrl& logged,
               tagINETCONNECTION_CONTEXT& settings, unsigned& code)
{
    char host[kHostSize];
    char path[kUrlSize];
    char scheme[kSchemeSize];
    unsigned short port = 0;
    // The host, path, scheme and port it fills in are used only to validate the URL. All of them
    // are thrown away afterwards.
    if (!DissectURL(url, host, sizeof(host), path, sizeof(path), scheme, sizeof(scheme), &port)) {
        log.WriteToLog(kLogError, "DissectURL returned FALSE.");
        return Fail(code, INET_ERR_DISSECT_URL);
    }
    CopyText(settings.szHostName, sizeof(settings.szHostName), logged.host.c_str());
    CopyText(settings.szCompleteURL, sizeof(settings.szCompleteURL), url);
    CopyText(settings.szUserAgent, sizeof(settings.szUserAgent), "inetfetch");
    return true;
}

// Direct, preconfigured or through a proxy, whose text is "server:port", or the server
// alone for port 0.
bool SetConnectOption(CKXLogger& log, bool usePreconfig, bool useProxy, const char* proxyServer,
                      unsigned short proxyPort, tagINETCONNECTION_CONTEXT& settings, unsigned& code)
{
    // The proxy text is written straight into the settings record.
    char* proxyText = settings.szProxyServer;
    const size_t size = sizeof(settings.szProxyServer);
    // A proxy takes precedence: with both useProxy and usePreconfig set, the connection uses the
    // proxy.
    if (useProxy) {
        settings.ConnectOption = CONNECT_OPTION_USE_PROXY;
        // For example, server "px" with port 8080 gives "px:8080", and with port 0 it gives just
        // "px".
        int n = proxyPort ? snprintf(proxyText, size, "%s:%d", proxyServer, proxyPort)
                          : snprintf(proxyText, size, "%s", proxyServer);
        // snprintf returns the length it needed, so a value of n at or above the field's 270 bytes
        // means the text did not fit. The call fails in that case instead of storing a cut proxy
        // name. A negative n means snprintf itself failed.
        if (n < 0 || static_cast<size_t>(n) >= size) {
            log.WriteToLog(kLogError, "Invalid param for proxy.");
            return Fail(code, INET_ERR_INVALID_PARAM);
        }
        log.WriteToLog(kLogTrace, "Before opening the internet libary with Proxy.");
    } else if (usePreconfig) {
        settings.ConnectOption = CONNECT_OPTION_PRECONFIG;
        log.WriteToLog(kLogTrace, "Before opening the internet libary using Preconfig connection.");
    } else {
        settings.ConnectOption = CONNECT_OPTION_DIRECT;
        log.WriteToLog(kLogTrace,
                       "Before opening the internet libary without Preconfig connection.");
    }
    return true;
}

void SetTimeouts(CKXLogger& log, bool useTimeout, unsigned connectMs, unsigned sendMs,
                 unsigned receiveMs, tagINETCONNECTION_CONTEXT& settings)
{
    settings.bUseTimeout = useTimeout ? 1 : 0;
    // With timeouts off, the three timeout fields keep the zero they got when settings was
    // value-initialised.
    if (!useTimeout)
        return;
    log.WriteToLog(kLogTrace, "Before calling InternetSetOption for Connect timeout.");
    settings.lConnectTimeout = TimeoutOrDefault(connectMs);
    log.WriteToLog(kLogTrace, "Before calling InternetSetOption for Send timeout.");
    settings.lSendTimeout = TimeoutOrDefault(sendMs);
    log.WriteToLog(kLogTrace, "Before calling InternetSetOption for Recv timeout.");
    settings.lReceiveTimeout = TimeoutOrDefault(receiveMs);
}

void SetCredentials(CKXLogger& log, const char* user, const char* password,
                    tagINETCONNECTION_CONTEXT& settings)
{
    // The flag follows whether a user was given, whatever the password is. It is stored as 0 or 1.
    settings.bHasPassword = user ? 1 : 0;
    if (!user) {
        log.WriteToLog(kLogTrace, "No proxy username and paswword.");
        return;
    }
    log.WriteToLog(kLogTrace, "Before calling Connect with proxy username.");
    // Cut to the field's width, as the record of the credentials has always been.
    snprintf(settings.szProxyCredentials, sizeof(settings.szProxyCredentials), "%s:%s", user,
             password ? password : "");
}

}  // namespace

// The order of steps matters. Every check that can fail without side effects runs before InitCurl,
// so those failure paths have no libcurl count to release. Only the allocation failure after
// InitCurl must call DeinitCurl itself. Once the context is allocated, it owns that count until
// CloseInternetConnection frees it.
bool Cinetfetch::OpenInternetConnection(const char* url, bool usePreconfig, bool useProxy,
                                        const char* proxyServer, unsigned short proxyPort,
                                        const char* user, const char* password, bool useTimeout,
                                        unsigned connectTimeoutMs, unsigned sendTimeoutMs,
                                        unsigned receiveTimeoutMs, void** connection,
                                        unsigned* pdwError)
{
    return RunOperation(
        "OpenInternetConnection", true, pdwError, [&](CKXLogger& log, unsigned& code) {
            // An empty user name is no user: empty credentials would be a failed login at a
            // proxy that checks them, with every request.
            if (user && user[0] == '\0')
                user = nullptr;
            if (!CheckConnectionArguments(log, connection, url, useProxy, proxyServer, user,
                                          password, code))
                return false;
            // Only the log form of the URL goes into log lines.
            const LoggedUrl logged(url);
            log.WriteToLog(kLogTrace,
                           "URL: (%s), Preconfig: (%u), Proxy: (%u), Timeout: (%u), "
                           "Connect timeout: (%u), Send timeout: (%u), Receive timeout: (%u)",
                           logged.text.c_str(), usePreconfig, useProxy, useTimeout,
                           connectTimeoutMs, sendTimeoutMs, receiveTimeoutMs);
            // The password is not among the values logged.
            if (useProxy)
                log.WriteToLog(kLogTrace, "Proxy server: (%s), Proxy port: (%u), Proxy user: (%s)",
                               SafeUrl(proxyServer).c_str(), proxyPort,
                               SafeUser(user).c_str());

            // Built here and copied into the context, which is allocated last.
            tagINETCONNECTION_CONTEXT settings{};
            // Because || short-circuits, SetConnectOption runs only when SetServer has succeeded.
            if (!SetServer(log, url, logged, settings, code) ||
                !SetConnectOption(log, usePreconfig, useProxy, proxyServer, proxyPort, settings,
                                  code))
                return false;
            // A failure here is reported as INET_ERR_TRANSFER.
            if (!InitCurl()) {
                log.WriteToLog(kLogError, "InternetOpen failed error: %u",
                               static_cast<unsigned>(INET_ERR_TRANSFER));
                return Fail(code, INET_ERR_TRANSFER);
            }
            SetTimeouts(log, useTimeout, connectTimeoutMs, sendTimeoutMs, receiveTimeoutMs,
                        settings);
            SetCredentials(log, user, password, settings);
            // With std::nothrow, a failed allocation gives null instead of throwing, which the
            // check below turns into INET_ERR_NO_MEMORY.
            auto* context = new (std::nothrow) tagINETCONNECTION_CONTEXT(settings);
            // The stack copy's credentials are wiped before the null check, so they are cleared on
            // both the success and the failure path.
            memset(settings.szProxyCredentials, 0, sizeof(settings.szProxyCredentials));
            if (!context) {
                log.WriteToLog(kLogError, "Connection context alloc failed.");
                // No context exists to own the count taken by InitCurl, so it is given back here.
                DeinitCurl();
                return Fail(code, INET_ERR_NO_MEMORY);
            }
            *connection = context;
            // *connection is written only on success. On any failure it is left as the caller
            // passed it.
            return true;
        });
}

bool Cinetfetch::CloseInternetConnection(void* connection, unsigned* pdwError)
{
    return RunOperation("CloseInternetConnection", true, pdwError,
                        [&](CKXLogger& log, unsigned& code) {
                            // A null handle is rejected before any ConnectionOwner is made from
                            // it.
                            if (!connection) {
                                log.WriteToLog(kLogError, "Invalid param.");
                                return Fail(code, INET_ERR_INVALID_PARAM);
                            }
                            // The owner's destructor runs ConnectionFree when the lambda returns,
                            // which releases the libcurl count, wipes the credentials and deletes
                            // the context. This log line is therefore written before the release
                            // itself happens.
                            ConnectionOwner context(
                                static_cast<tagINETCONNECTION_CONTEXT*>(connection));
                            log.WriteToLog(kLogTrace, "Deinit curl library.");
                            return true;
                        });
}
