// Blowfish in ECB mode with big-endian halves, and its padding.
#include "ucsdrv/platform/blowfish.h"

#include <string.h>

#include <vector>

namespace {

// The first 18 words seed the P-array and the next 1024 fill the four S-boxes. They are copied in
// the constructor and again at each SetKey.
const uint32_t kPiWords[18 + 4 * 256] = {
#include "ucsdrv/platform/blowfish_pi.inc"
};

// Deciphered in place: the padding's last byte must be 1 to 8; a NUL ends the text there.
bool StripPadding(unsigned char* plain, unsigned n)
{
    // Every caller passes an n of at least 8, so n - d stays in range: with n 16 and a last byte
    // of 3, plain[13] becomes the NUL.
    const unsigned d = plain[n - 1];
    if (d < 1 || d > 8)
        return false;
    plain[n - d] = 0;
    return true;
}

}  // namespace

bool BytesToBlock(const unsigned char* bytes, SBlock& block)
{
    if (bytes == nullptr)
        return false;
    // Big-endian: the first byte becomes the high byte of the left half.
    block.m_uil = (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) | (unsigned{bytes[2]} << 8) | bytes[3];
    block.m_uir = (unsigned{bytes[4]} << 24) | (unsigned{bytes[5]} << 16) | (unsigned{bytes[6]} << 8) | bytes[7];
    return true;
}

bool BlockToBytes(const SBlock& block, unsigned char* bytes)
{
    if (bytes == nullptr)
        return false;
    for (int i = 0; i < 4; ++i) {
        bytes[i] = ExtractByte(block.m_uil >> (24 - 8 * i));
        bytes[4 + i] = ExtractByte(block.m_uir >> (24 - 8 * i));
    }
    return true;
}

CBlowFish::CBlowFish()
{
    memcpy(m_auiP, kPiWords, sizeof m_auiP);
    memcpy(m_auiS, kPiWords + 18, sizeof m_auiS);
}

CBlowFish::~CBlowFish()
{
    // explicit_bzero is not dropped by the optimiser, unlike a memset of memory that is about to
    // go.
    explicit_bzero(m_auiP, sizeof m_auiP);
    explicit_bzero(m_auiS, sizeof m_auiS);
}

void CBlowFish::SetKey(unsigned char* key, unsigned length)
{
    if (key == nullptr || length == 0)
        return;
    // Starting again from the initial words means a second SetKey does not build on the previous
    // key's schedule.
    memcpy(m_auiP, kPiWords, sizeof m_auiP);
    memcpy(m_auiS, kPiWords + 18, sizeof m_auiS);
    unsigned pos = 0;
    for (uint32_t& word : m_auiP) {
        uint32_t keyWord = 0;
        // The key bytes repeat cyclically across the 18 words: with a 5-byte key, word 0 takes
        // bytes 0 to 3 and word 1 takes bytes 4, 0, 1 and 2.
        for (int i = 0; i < 4; ++i, pos = (pos + 1) % length)
            keyWord = (keyWord << 8) | key[pos];
        word ^= keyWord;
    }
    SBlock block(0, 0);
    // One block, starting at zero, is enciphered again and again under the schedule as it stands,
    // and each result replaces the next two words. That makes 9 encryptions for the P-array, then
    // 512 for the S-boxes, in this order.
    for (int i = 0; i < 18; i += 2) {
        Encrypt(block);
        m_auiP[i] = block.m_uil;
        m_auiP[i + 1] = block.m_uir;
    }
    for (auto& box : m_auiS) {
        for (int i = 0; i < 256; i += 2) {
            Encrypt(block);
            box[i] = block.m_uil;
            box[i + 1] = block.m_uir;
        }
    }
}

unsigned CBlowFish::Blowfish_Function(unsigned x) const
{
    return ((m_auiS[0][x >> 24] + m_auiS[1][(x >> 16) & 0xFF]) ^ m_auiS[2][(x >> 8) & 0xFF]) +
           m_auiS[3][x & 0xFF];
}

void CBlowFish::Rounds(SBlock& block, bool decrypt) const
{
    // Deciphering runs the same rounds with the P-array reversed, so p(16) and p(17) become P[1]
    // and P[0].
    auto p = [&](int i) { return decrypt ? m_auiP[17 - i] : m_auiP[i]; };
    uint32_t left = block.m_uil, right = block.m_uir;
    // Each pass does two rounds, so the halves never need swapping inside the loop. The final
    // assignments cross them and apply the last two words.
    for (int i = 0; i < 16; i += 2) {
        left ^= p(i);
        right ^= p(i + 1) ^ Blowfish_Function(left);
        left ^= Blowfish_Function(right);
    }
    block.m_uil = right ^ p(17);
    block.m_uir = left ^ p(16);
}

void CBlowFish::Encrypt(SBlock& block) { Rounds(block, false); }
void CBlowFish::Decrypt(SBlock& block) { Rounds(block, true); }

void CBlowFish::Blocks(const unsigned char* in, unsigned char* out, unsigned n, bool decrypt)
{
    // Each block is read before it is written, so in and out may be the same buffer.
    for (unsigned i = 0; i < n; i += 8) {
        SBlock block;
        BytesToBlock(in + i, block);
        Rounds(block, decrypt);
        BlockToBytes(block, out + i);
    }
}

bool CBlowFish::Encrypt(unsigned char* buffer, unsigned n)
{
    if (buffer == nullptr || n == 0 || n % 8 != 0)
        return false;
    Blocks(buffer, buffer, n, false);
    return true;
}

bool CBlowFish::Decrypt(unsigned char* buffer, unsigned n)
{
    if (buffer == nullptr || n == 0 || n % 8 != 0)
        return false;
    Blocks(buffer, buffer, n, true);
    // The buffer stays deciphered even when the padding check then fails.
    return StripPadding(buffer, n);
}

bool CBlowFish::Encrypt(const unsigned char* in, unsigned n, unsigned char* out, unsigned* outLength)
{
    if (in == nullptr || outLength == nullptr || n == 0)
        return false;
    const unsigned padded = GetOutputLength(n);
    if (padded < n)
        return false;  // n within 8 of the 32-bit limit
    if (out == nullptr) {
        *outLength = padded;
        return true;
    }
    if (*outLength < padded)
        return false;
    // The vector starts filled with the padding count, and the data is copied over its front. An n
    // of 13 gives padded 16 with bytes 13 to 15 equal to 3; a multiple of 8 gets a whole extra
    // block of 8s.
    std::vector<unsigned char> work(padded, static_cast<unsigned char>(padded - n));
    memcpy(work.data(), in, n);
    Encrypt(work.data(), padded);
    memcpy(out, work.data(), padded);
    // The plaintext copy is wiped before the vector frees it.
    explicit_bzero(work.data(), work.size());
    return true;
}

bool CBlowFish::Decrypt(const unsigned char* in, unsigned n, unsigned char* out, unsigned outMax)
{
    if (in == nullptr || out == nullptr || n == 0 || n % 8 != 0 || outMax < n)
        return false;
    Blocks(in, out, n, true);
    return StripPadding(out, n);
}
