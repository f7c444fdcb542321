// GenerateNEBPassphrase: the passphrase into the caller's buffer.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "daemon/passphrase.h"

extern "C" int64_t GenerateNEBPassphrase(char* buffer, int* size) {
    std::string text = GetNEBPassphrase();
    const size_t n = text.size();
    int64_t result = 1;
    // An empty text is a refused derivation: a failure, the buffer untouched.
    if (n != 0 && buffer != nullptr && size != nullptr && *size >= 0 &&
        static_cast<size_t>(*size) >= n + 1) {
        std::memset(buffer, 0, static_cast<size_t>(*size));
        std::memcpy(buffer, text.c_str(), n + 1);
        *size = static_cast<int>(n + 1);
        result = 0;
    }
    OPENSSL_cleanse(&text[0], text.size());  // the working copy, on every path
    return result;
}
