// Table-driven CRC-32 (IEEE 802.3, reflected) with raw-register and standard forms.
#include "common/kx_crc32.h"

#include <fcntl.h>
#include <unistd.h>

#include <immintrin.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/safe_io.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kSlices = 16;

using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

// Table 0 is the classic one-byte table; table k advances a byte by k further
// zero bytes, so sixteen bytes are folded into the register per step with the
// same result as sixteen one-byte steps.
constexpr SliceTables MakeSliceTables()
{
    SliceTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < kSlices; ++k)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr SliceTables kTables = MakeSliceTables();

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);  // the engine runs on little-endian x86-64
    return v;
}

// Compiled for processors with carry-less multiplication; called only on them.
#define KX_CLMUL __attribute__((target("pclmul,sse4.1")))

KX_CLMUL inline __m128i Load128(const uint8_t* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x times the two halves of k, added to the next 16 bytes.
KX_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Carry-less multiplication folding (PCLMULQDQ) of the register over n bytes,
// n a multiple of 16 and at least 64: four 128-bit lanes are folded forward 64
// bytes at a time, merged, and reduced to 32 bits by a Barrett step. The
// constants are powers of x modulo the reflected polynomial.
KX_CLMUL uint32_t FoldClmul(uint32_t r, const uint8_t* p, size_t n)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x1 = Fold(x1, k1k2, Load128(p));
        x2 = Fold(x2, k1k2, Load128(p + 16));
        x3 = Fold(x3, k1k2, Load128(p + 32));
        x4 = Fold(x4, k1k2, Load128(p + 48));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16)
        x1 = Fold(x1, k3k4, Load128(p));

    // 128 -> 64 bits (appending 32 zero bits), then 64 -> 32 bits.
    __m128i t = _mm_clmulepi64_si128(k3k4, x1, 0x01);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), t);
    t = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool HaveClmul()
{
    __builtin_cpu_init();  // may run before the library's other constructors
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

const bool kHaveClmul = HaveClmul();

uint32_t Advance(uint32_t r, const uint8_t* p, size_t n)
{
    if (kHaveClmul && n >= 64) {
        size_t whole = n & ~size_t{15};
        r = FoldClmul(r, p, whole);
        p += whole;
        n -= whole;
    }
    while (n >= kSlices) {
        uint32_t a = Load32(p) ^ r;
        uint32_t b = Load32(p + 4);
        uint32_t c = Load32(p + 8);
        uint32_t d = Load32(p + 12);
        r = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
            kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^
            kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF] ^
            kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
            kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^
            kTables[0][d >> 24];
        p += kSlices;
        n -= kSlices;
    }
    while (n-- > 0)
        r = kTables[0][(r ^ *p++) & 0xFF] ^ (r >> 8);
    return r;
}

constexpr size_t kFileBlock = 16 * 1024;

}  // namespace

CKXCrc32::CKXCrc32() { GenerateCrc32Table(); }

void CKXCrc32::GenerateCrc32Table()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        m_table[n] = c;
    }
}

bool CKXCrc32::GetBuffCrc32(const uint8_t* data, int length, uint32_t* out) const
{
    if (!data || !out)
        return false;
    *out = length > 0 ? Advance(0xFFFFFFFFu, data, static_cast<size_t>(length)) : 0xFFFFFFFFu;
    return true;
}

bool CKXCrc32::GetBuffCrc32Ex(const uint8_t* data, int length, uint32_t* crc) const
{
    if (!data || !crc)
        return false;
    if (length > 0)
        *crc = Advance(*crc, data, static_cast<size_t>(length));
    return true;
}

bool CKXCrc32::GetStringCrc32(const char* text, uint32_t* out) const
{
    if (!text || !out)
        return false;
    *out = ~Advance(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text), strlen(text));
    return true;
}

bool CKXCrc32::GetFileCrc32open(const char* path, uint32_t* out) const
{
    if (!path || !out)
        return false;
    kxio::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        return false;
    uint32_t r = 0xFFFFFFFFu;
    if (!CrcToEnd(file.Get(), &r))
        return false;
    *out = ~r;
    return true;
}

bool CKXCrc32::GetFileCrc32fopen(const char* path, uint32_t* out) const
{
    if (!path || !out)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "rbe"), fclose);
    if (!file)
        return false;
    uint8_t buffer[kFileBlock];
    uint32_t r = 0xFFFFFFFFu;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0)
        r = Advance(r, buffer, n);
    if (ferror(file.get()))
        return false;
    *out = ~r;
    return true;
}

bool CKXCrc32::CrcToEnd(int fd, uint32_t* crc) const
{
    uint8_t buffer[kFileBlock];
    for (;;) {
        ssize_t n = kxio::ReadSome(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        *crc = Advance(*crc, buffer, static_cast<size_t>(n));
    }
}
