// The update client's passphrase for the agent infrastructure's services: PBKDF2 with
// HMAC-SHA-256 over material given with the build, written as standard Base64.
#pragma once

#include <cstdint>
#include <string>

// Derives the passphrase anew on every call: 44 Base64 characters, or an empty text (and
// a line on standard error) when the crypto library refuses the derivation.
std::string GetNEBPassphrase();

// On entry *size is the capacity of buffer. 0: buffer holds the passphrase and its NUL,
// the rest of the capacity zeroed, *size = 45. 1: buffer too small or the derivation
// refused, nothing changed.
extern "C" int64_t GenerateNEBPassphrase(char* buffer, int* size);
