// Byte ciphers with a one-byte key (files.lst records) and a keyed variant whose
// key bytes repeat over the buffer. Exported (C linkage) for other programs.
#pragma once

#include <cstdint>

// The keyed cipher's default key "Mirva" (no terminating zero) and its length.
extern const uint8_t g_carrbyDefaultKeyBuffer[5];
extern const uint32_t g_cdwcbDefaultKeyBuffer;

extern "C" {
// out may be in. out = (key*key + in) ^ (key & 31), modulo 256.
__attribute__((visibility("default"))) bool EncryptBuffer(const uint8_t* in, uint8_t* out,
                                                          uint32_t length, uint8_t key);
__attribute__((visibility("default"))) bool DecryptBuffer(const uint8_t* in, uint8_t* out,
                                                          uint32_t length, uint8_t key);
// Byte i uses key byte i modulo keyLength; a null key selects the default key.
__attribute__((visibility("default"))) bool EncryptBufferEx(const uint8_t* in, uint8_t* out,
                                                            uint32_t length, const uint8_t* key,
                                                            uint32_t keyLength);
__attribute__((visibility("default"))) bool DecryptBufferEx(const uint8_t* in, uint8_t* out,
                                                            uint32_t length, const uint8_t* key,
                                                            uint32_t keyLength);
}
