// Text wrappers over Blowfish and Base64, and the options key's wrapping: edke wraps a key
// text under the build's wrapping key, edkd unwraps it.
#pragma once

#include <string>

// Blowfish under the key text, then Base64 without line breaks; an empty text gives "".
bool EncryptData(const char* key, char* plain, std::string& out);
bool DecryptData(const char* key, char* text, std::string& out);

// *outLength on entry: the capacity of out (text and terminator); on success the length
// of the wrapped text.
bool edke(const char* keyText, char* out, unsigned long* outLength);
// Unwraps length characters of Base64 text into out (outSize bytes, terminator included);
// false when the text does not decode, decipher or fit.
bool edkd(const char* text, unsigned long length, unsigned char* out, unsigned long outSize);
