// CBlowFish: the 64-bit block cipher with 16 rounds, used in ECB mode with big-endian
// halves and 1 to 8 padding bytes (each holding their count) for the options file.
// An object is used by one thread at a time.
#pragma once

#include <cstdint>

struct SBlock {
    SBlock(unsigned l = 0, unsigned r = 0) : m_uil(l), m_uir(r) {}
    unsigned m_uil;  // left half
    unsigned m_uir;  // right half
};

bool BytesToBlock(const unsigned char* bytes, SBlock& block);
bool BlockToBytes(const SBlock& block, unsigned char* bytes);
inline unsigned char ExtractByte(unsigned value) { return static_cast<unsigned char>(value & 0xFF); }

class CBlowFish {
public:
    CBlowFish();
    ~CBlowFish();  // wipes the key schedule
    CBlowFish(const CBlowFish&) = delete;
    CBlowFish& operator=(const CBlowFish&) = delete;

    // Keys of 1 to 72 bytes; a null key or length 0 does nothing.
    void SetKey(unsigned char* key, unsigned length);
    void Encrypt(SBlock& block);
    void Decrypt(SBlock& block);
    // The padded length: the next multiple of 8 above n.
    static unsigned GetOutputLength(unsigned n) { return n - n % 8 + 8; }

    // In place, n a non-zero multiple of 8. Encrypt adds no padding; Decrypt checks the last
    // byte (1 to 8) and writes a NUL where the padding starts.
    bool Encrypt(unsigned char* buffer, unsigned n);
    bool Decrypt(unsigned char* buffer, unsigned n);
    // Pads and enciphers. A null out asks for the size; otherwise *outLength is out's
    // capacity, which must hold GetOutputLength(n) bytes.
    bool Encrypt(const unsigned char* in, unsigned n, unsigned char* out, unsigned* outLength);
    // Deciphers n bytes (a non-zero multiple of 8, n <= outMax) into out, checks the last
    // byte (1 to 8) and writes a NUL where the padding starts.
    bool Decrypt(const unsigned char* in, unsigned n, unsigned char* out, unsigned outMax);

    unsigned Blowfish_Function(unsigned x) const;

private:
    void Rounds(SBlock& block, bool decrypt) const;
    void Blocks(const unsigned char* in, unsigned char* out, unsigned n, bool decrypt);

    uint32_t m_auiP[18];
    uint32_t m_auiS[4][256];
};
