// The 72-byte material of the passphrase, given with the build (never a literal in the
// source): the generated build-settings header holds it as a list of byte values.
#pragma once

#include <cstddef>
#include <cstring>

#include "uc_build_settings.h"

constexpr size_t kPassphraseMaterialSize = 72;
static_assert(UC_PASSPHRASE_MATERIAL_LENGTH == kPassphraseMaterialSize, "72 bytes of material");

inline void LoadPassphraseMaterial(unsigned char* out) {
    static const unsigned char material[] = UC_PASSPHRASE_MATERIAL_BYTES;
    static_assert(sizeof material == kPassphraseMaterialSize, "72 bytes of material");
    std::memcpy(out, material, sizeof material);
}
