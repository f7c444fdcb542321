// Byte ciphers with a one-byte key and a keyed variant.
#include "engine/buffer_cipher.h"

const uint8_t g_carrbyDefaultKeyBuffer[5] = {'M', 'i', 'r', 'v', 'a'};
const uint32_t g_cdwcbDefaultKeyBuffer = sizeof g_carrbyDefaultKeyBuffer;

namespace {

// Adds key squared, then XORs with the key's low five bits, all modulo 256. Key 3 on byte 65: 9 +
// 65 = 74, and 74 ^ 3 = 73.
inline uint8_t EncryptByte(uint8_t in, uint8_t key)
{
    return static_cast<uint8_t>((key * key + in) ^ (key & 31));
}

// Undoes EncryptByte in reverse order: XOR first, then subtract key squared modulo 256. Byte 73
// with key 3: 73 ^ 3 = 74, and 74 - 9 = 65.
inline uint8_t DecryptByte(uint8_t in, uint8_t key)
{
    return static_cast<uint8_t>((in ^ (key & 31)) - key * key);
}

// Shared loop of the keyed variants; byte i uses key[i % keyLength], so with a 5-byte key byte 7
// uses key byte 2.
template <uint8_t (*Cipher)(uint8_t, uint8_t)>
bool CipherWithKey(const uint8_t* in, uint8_t* out, uint32_t length, const uint8_t* key,
                   uint32_t keyLength)
{
    if (!in || !out)
        return false;
    // A null key replaces keyLength too, so the caller's length is ignored; only a non-null key
    // with length 0 fails.
    if (!key) {
        key = g_carrbyDefaultKeyBuffer;
        keyLength = g_cdwcbDefaultKeyBuffer;
    }
    if (keyLength == 0)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        out[i] = Cipher(in[i], key[i % keyLength]);
    return true;
}

}  // namespace

extern "C" {

bool EncryptBuffer(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t key)
{
    if (!in || !out)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        out[i] = EncryptByte(in[i], key);
    return true;
}

bool DecryptBuffer(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t key)
{
    if (!in || !out)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        out[i] = DecryptByte(in[i], key);
    return true;
}

bool EncryptBufferEx(const uint8_t* in, uint8_t* out, uint32_t length, const uint8_t* key,
                     uint32_t keyLength)
{
    return CipherWithKey<EncryptByte>(in, out, length, key, keyLength);
}

bool DecryptBufferEx(const uint8_t* in, uint8_t* out, uint32_t length, const uint8_t* key,
                     uint32_t keyLength)
{
    return CipherWithKey<DecryptByte>(in, out, length, key, keyLength);
}

}  // extern "C"
