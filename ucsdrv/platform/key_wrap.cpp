// EncryptData, DecryptData, edke and edkd. The wrapping key comes from the build settings
// and never appears in the source.
#include "ucsdrv/platform/key_wrap.h"

#include <string.h>

#include <vector>

#include "ucsdrv/platform/base64.h"
#include "ucsdrv/platform/blowfish.h"
#include "uc_build_settings.h"

namespace {

// A zero-filled working buffer, wiped when it goes: it holds key or plaintext bytes.
class Scratch {
public:
    explicit Scratch(size_t size) : m_bytes(size, 0) {}
    // The wipe runs on every return path, failures included, because the destructor does it.
    ~Scratch() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    unsigned char* bytes() { return m_bytes.data(); }
    char* text() { return reinterpret_cast<char*>(m_bytes.data()); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

void KeyWithWrappingKey(CBlowFish& cipher)
{
    // The local copy is wiped as soon as SetKey has derived the schedule from it.
    unsigned char wrapKey[] = UC_OPTIONS_WRAP_KEY_BYTES;
    cipher.SetKey(wrapKey, sizeof wrapKey);
    explicit_bzero(wrapKey, sizeof wrapKey);
}

// Pads and enciphers length bytes, then writes the Base64 text (no line breaks) into out.
bool EncipherToText(CBlowFish& cipher, const char* plain, unsigned length, char* out,
                    unsigned long* outLength)
{
    unsigned size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain);
    // The first call, with a null out, only asks for the padded size, so the scratch below is
    // sized exactly.
    if (!cipher.Encrypt(in, length, nullptr, &size))
        return false;
    Scratch cipherText(size);
    if (!cipher.Encrypt(in, length, cipherText.bytes(), &size))
        return false;
    Base64 coder;
    // With lineBreaks 0 the text is one line. out gets the text and a NUL, and *outLength gets the
    // text's length.
    return coder.Encode(cipherText.text(), size, out, outLength, 0);
}

}  // namespace

bool EncryptData(const char* key, char* plain, std::string& out)
{
    if (key == nullptr || plain == nullptr)
        return false;
    if (*plain == '\0') {
        out.clear();
        return true;
    }
    CBlowFish cipher;
    cipher.SetKey(reinterpret_cast<unsigned char*>(const_cast<char*>(key)), strlen(key));
    const size_t length = strlen(plain);
    // The limit keeps the cast to unsigned exact and leaves room for up to 8 padding bytes without
    // wrapping.
    if (length > 0x7FFFFFF0u)
        return false;
    // Room for the Base64 of the padded bytes plus a NUL: 13 bytes pad to 16, which encode to 24
    // letters, and 16 * 4 / 3 + 4 is 25.
    Scratch text(CBlowFish::GetOutputLength(length) * 4 / 3 + 4);
    unsigned long textLength = text.size();
    if (!EncipherToText(cipher, plain, static_cast<unsigned>(length), text.text(), &textLength))
        return false;
    out.assign(text.text(), textLength);
    return true;
}

bool DecryptData(const char* key, char* text, std::string& out)
{
    if (key == nullptr || text == nullptr)
        return false;
    if (*text == '\0') {
        out.clear();
        return true;
    }
    CBlowFish cipher;
    cipher.SetKey(reinterpret_cast<unsigned char*>(const_cast<char*>(key)), strlen(key));
    const size_t length = strlen(text);
    // Every 4 letters give at most 3 bytes, and the extra 2 cover the decoder's terminator: 24
    // letters give a size of 20 here.
    Scratch decoded(length * 3 / 4 + 2);
    unsigned long count = decoded.size();
    Base64 coder;
    // The cipher takes an unsigned count, so a larger decoded count is refused.
    if (!coder.Decode(text, length, decoded.text(), &count) || count > 0xFFFFFFFFu)
        return false;
    Scratch plain(count);
    const auto n = static_cast<unsigned>(count);
    // Decrypt refuses a count that is 0 or not a multiple of 8. On success it has written a NUL
    // where the padding starts.
    if (!cipher.Decrypt(decoded.bytes(), n, plain.bytes(), n))
        return false;
    // strnlen stops at that NUL, or earlier at a NUL inside the plaintext.
    out.assign(plain.text(), strnlen(plain.text(), plain.size()));
    return true;
}

bool edke(const char* keyText, char* out, unsigned long* outLength)
{
    if (keyText == nullptr || out == nullptr || outLength == nullptr || *outLength == 0)
        return false;
    const size_t length = strlen(keyText);
    if (length > 0x7FFFFFF0u)
        return false;
    CBlowFish cipher;
    KeyWithWrappingKey(cipher);
    return EncipherToText(cipher, keyText, static_cast<unsigned>(length), out, outLength);
}

bool edkd(const char* text, unsigned long length, unsigned char* out, unsigned long outSize)
{
    // Capping outSize keeps outSize + 1 and the casts to unsigned below exact.
    if (text == nullptr || out == nullptr || length == 0 || outSize == 0 || outSize > 0xFFFFFFFEu)
        return false;
    // Room for the decoded bytes plus the decoder's terminator: a text that decodes to more
    // than outSize bytes is refused here, before anything reaches out.
    Scratch decoded(outSize + 1);
    unsigned long count = decoded.size();
    Base64 coder;
    if (!coder.Decode(text, length, decoded.text(), &count))
        return false;
    CBlowFish cipher;
    KeyWithWrappingKey(cipher);
    // The decoded count must be a non-zero multiple of 8 and is at most outSize. On success out
    // ends with a NUL where the padding started.
    return cipher.Decrypt(decoded.bytes(), static_cast<unsigned>(count), out,
                          static_cast<unsigned>(outSize));
}
