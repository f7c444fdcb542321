// Table-driven CRC-32 (IEEE 802.3, reflected) with raw-register and standard forms.
#pragma once

#include <cstdint>

class CKXCrc32 {
public:
    CKXCrc32();

    void GenerateCrc32Table();
    // Register after the data, not inverted (seeded with 0xFFFFFFFF).
    bool GetBuffCrc32(const uint8_t* data, int length, uint32_t* out) const;
    // Continues the caller's register in place: no seeding, no inversion.
    bool GetBuffCrc32Ex(const uint8_t* data, int length, uint32_t* crc) const;
    // Standard CRC-32 (seeded and inverted).
    bool GetStringCrc32(const char* text, uint32_t* out) const;
    bool GetFileCrc32open(const char* path, uint32_t* out) const;
    bool GetFileCrc32fopen(const char* path, uint32_t* out) const;
    // Continues the register over a descriptor from its position to the end;
    // false on a read error (the file checksum helpers share it).
    bool CrcToEnd(int fd, uint32_t* crc) const;

    uint32_t m_table[256];
};
