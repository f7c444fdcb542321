// GetNEBPassphrase: the derivation. The key and its text are wiped before their memory
// is released, since they are the client's credential.
#include "daemon/passphrase.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>

#include "daemon/passphrase_material.h"

namespace {

constexpr size_t kPasswordOffset = 36;
constexpr size_t kPasswordLength = 36;
constexpr size_t kSaltOffset = 9;
constexpr size_t kSaltLength = 8;
constexpr int kIterations = 4096;
constexpr size_t kKeyLength = 32;
constexpr size_t kTextLength = 44;  // Base64 of 32 bytes, with one "="

static_assert(kPasswordOffset + kPasswordLength <= kPassphraseMaterialSize, "password slice");
static_assert(kSaltOffset + kSaltLength <= kPassphraseMaterialSize, "salt slice");
static_assert(4 * ((kKeyLength + 2) / 3) == kTextLength, "Base64 length");

// Holds secret bytes and wipes them when it goes.
template <size_t N>
struct SecretBytes {
    std::array<unsigned char, N> bytes{};
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

std::string GetNEBPassphrase() {
    SecretBytes<kPassphraseMaterialSize> material;
    LoadPassphraseMaterial(material.bytes.data());
    SecretBytes<kKeyLength> key;
    // The library refuses the derivation when its configuration offers no PBKDF2 (a
    // strict policy); the key would be zeros, so the answer is an empty text. The line
    // goes to standard error: the daemon derives before its logger is set up.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(material.bytes.data() + kPasswordOffset),
                          kPasswordLength, material.bytes.data() + kSaltOffset, kSaltLength,
                          kIterations, EVP_sha256(), kKeyLength, key.bytes.data()) != 1) {
        char reason[256];
        ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
        std::fprintf(stderr, "Passphrase derivation refused by the crypto library: %s\n", reason);
        ERR_clear_error();
        return std::string();
    }
    SecretBytes<kTextLength + 1> text;
    EVP_EncodeBlock(text.bytes.data(), key.bytes.data(), kKeyLength);
    return std::string(reinterpret_cast<const char*>(text.bytes.data()), kTextLength);
}
