// Whether a server accepts byte ranges: a header request whose header callback looks for
// "Accept-Ranges: bytes".
#include "inetfetch/range_support.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "inetfetch/inet_common.h"
#include "inetfetch/transfer.h"

namespace inetfetch {
namespace {

// Returns an upper-cased copy of text; each char goes through unsigned char so bytes above 127
// never reach toupper as negative values.
std::string upper_string(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

// Case-insensitive search by upper-casing both sides. Lengths stay the same, so the index found
// also holds for the original haystack; npos when absent.
size_t find_str_ci(const std::string& haystack, const std::string& needle)
{
    return upper_string(haystack).find(upper_string(needle));
}

}  // namespace

// Every path returns length, so libcurl never aborts the transfer over a line it ignores. The flag
// is only ever set to 1 here, never cleared.
size_t CheckAcceptRange_Callback(char* line, size_t size, size_t count, void* flag)
{
    CKXLogger log = InetLogger("CheckAcceptRange_Callback");
    log.WriteToLog(kLogTrace, "Enter.");
    size_t length = size * count;
    if (!line || !flag) {
        log.WriteToLog(kLogError, "Invalid param.");
        return length;
    }
    char text[1024];
    // Longer lines are skipped, which leaves room for the terminator written at text[length].
    if (length > sizeof(text) - 1) {
        log.WriteToLog(kLogError, "ntems greater than our buffer.");
        return length;
    }
    memcpy(text, line, length);
    text[length] = '\0';
    static const char kName[] = "accept-ranges:";
    // The name must open the line, in any case. For example, "ACCEPT-RANGES: bytes" passes this
    // check, and "Accept-Ranges: none" passes it too but fails the search below.
    if (strncasecmp(text, kName, sizeof(kName) - 1) != 0) {
        log.WriteToLog(kLogError, "accept-ranges string not found at the start of the line.");
        return length;
    }
    // Called from inside libcurl: no exception may leave it.
    bool found = false;
    try {
        std::string rest = upper_string(text + sizeof(kName) - 1);
        // "bytes" anywhere after the colon counts, so "none, bytes" sets the flag as well.
        found = find_str_ci(rest, upper_string("bytes")) != std::string::npos;
    } catch (...) {
        log.WriteToLog(kLogError, "Exception.");
        return length;
    }
    if (found)
        *static_cast<std::atomic<uint8_t>*>(flag) = 1;
    else
        log.WriteToLog(kLogError, "substring not found.");
    log.WriteToLog(kLogTrace, "Exit.");
    return length;
}

bool IsServerSupportingRandomAccess(void* easyHandle, std::atomic<uint8_t>* supported)
{
    CKXLogger log = InetLogger("IsServerSupportingRandomAccess");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!supported || !easyHandle) {
        log.WriteToLog(kLogError, "NULL i/p parameters received, so returning.");
        return false;
    }
    auto set = [&](CURLoption option, auto value, const char* failure) {
        return SetOption(log, easyHandle, option, value, failure);
    };
    // NOBODY makes this a header-only request. The options are set in order, and setup stops at
    // the first failure.
    if (!set(CURLOPT_NOBODY, 1L, "curl_easy_setopt failed for CURLOPT_NOBODY. Error: (%u).") ||
        !set(CURLOPT_HEADERDATA, supported,
             "curl_easy_setopt failed for CURLOPT_HEADERDATA. Error: (%u).") ||
        !set(CURLOPT_HEADERFUNCTION, CheckAcceptRange_Callback,
             "curl_easy_setopt failed for CURLOPT_HEADERFUNCTION. Error: (%u)."))
        return false;
    *supported = 0;
    // The flag was zeroed just before, so afterwards it is 1 only if a header seen during this
    // request matched. True means only that the request ran; the answer is in *supported.
    if (!PerformRequest(log, easyHandle, nullptr))
        return false;
    log.WriteToLog(kLogTrace, "Random access supported:(%u [1:Y, 0:N]).",
                   static_cast<unsigned>(supported->load()));
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

}  // namespace inetfetch
