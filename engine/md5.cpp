// MD5 digests of buffers and files (RFC 1321).
#include "engine/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "common/safe_io.h"

namespace {

// Every call passes a shift between 4 and 23, so neither x << s nor x >> (32 - s) shifts by 32 or
// more.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four auxiliary functions; G and I in forms with fewer operations and the
// same values (in G the two terms never share a bit, so OR equals ADD).
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it works only as a statement of its own, never as the body of an
// unbraced if or loop.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = Rotl((a), (s)) + (b)

// One 16-word block into the four chaining words.
void Transform(uint32_t* state, const uint32_t* x)
{
    // Works on copies of the four chaining words; state changes only through the additions at the
    // end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1 takes the words in order 0 to 15. Each step names the registers one place further
    // round (a,b,c,d then d,a,b,c), so each register is updated four times per round, with shifts
    // cycling 7, 12, 17, 22.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Round 2 takes word (1 + 5i) mod 16 at step i: 1, 6, 11, then 16 mod 16 = 0, and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round 3 takes word (5 + 3i) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The round results are added to the input words rather than stored over them, which chains
    // one block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Sixteen little-endian words of a 64-byte block (a plain copy on x86-64).
inline void TransformBytes(uint32_t* state, const uint8_t* block)
{
    uint32_t words[16];
    // memcpy rather than a cast lets the block come straight from unaligned caller data, as
    // UpdateMD5 passes it.
    memcpy(words, block, sizeof words);
    Transform(state, words);
}

// 16384 bytes, a whole number of 64-byte blocks.
constexpr size_t kFileBlock = 16 * 1024;

}  // namespace

// One-shot digest of a buffer of at most 2^32 - 1 bytes; a zero length with a non-null data
// pointer gives the digest of the empty message.
bool CMd5::CalculateMD5(const uint8_t* data, uint32_t length, uint8_t* digest)
{
    if (!data || !digest)
        return false;
    tagCONTEXT_MD5 context;
    memset(&context, 0, sizeof context);
    InitMD5(&context);
    if (!UpdateMD5(&context, data, length))
        return false;
    FinalMD5(&context);
    memcpy(digest, context.digest, sizeof context.digest);
    return true;
}

bool CMd5::CalculateMD5(const char* path, uint8_t* digest)
{
    if (!path || !digest)
        return false;
    // O_CLOEXEC keeps the descriptor from being inherited across exec; a freshly opened file is
    // read from its start.
    kxio::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    return file.Valid() && Md5OfDescriptor(file.Get(), digest);
}

// On any false return *matches is left unwritten; otherwise it is 1 for equal digests and 0 for
// different ones.
bool CMd5::ValidateMD5(const uint8_t* data, uint32_t length, const uint8_t* expected, int* matches)
{
    uint8_t digest[16];
    if (!data || !expected || !matches || !CalculateMD5(data, length, digest))
        return false;
    *matches = memcmp(digest, expected, sizeof digest) == 0 ? 1 : 0;
    return true;
}

bool CMd5::ValidateMD5(const char* path, const uint8_t* expected, int* matches)
{
    uint8_t digest[16];
    if (!path || !expected || !matches || !CalculateMD5(path, digest))
        return false;
    *matches = memcmp(digest, expected, sizeof digest) == 0 ? 1 : 0;
    return true;
}

// Sets the bit count to zero and the chaining words to the standard's fixed starting values;
// buffer and digest are not touched.
bool CMd5::InitMD5(tagCONTEXT_MD5* context)
{
    if (!context)
        return false;
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    return true;
}

bool CMd5::UpdateMD5(tagCONTEXT_MD5* context, const uint8_t* data, uint32_t length)
{
    if (!context || !data)
        return false;
    // Finds the bytes already waiting in the buffer from the bit count: after 70 bytes, count[0]
    // is 560, 560 >> 3 = 70, and 70 & 0x3F = 6.
    uint32_t fill = (context->count[0] >> 3) & 0x3F;
    // The 64-bit bit count is kept as two words. length << 3 loses the top three bits of length,
    // which length >> 29 later adds to the high word, and the comparison catches the carry out of
    // the low word. For example, length 0x20000000 gives bitsLow 0 and adds 1 to count[1].
    uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    if (context->count[0] < bitsLow)
        ++context->count[1];
    context->count[1] += length >> 29;

    if (fill > 0) {
        uint32_t take = 64 - fill;
        // With 6 bytes waiting, take is 58: a 40-byte update only joins the buffer, while a
        // 100-byte update completes the block, transforms it, and leaves 42 bytes to go on.
        if (length < take) {
            memcpy(context->buffer + fill, data, length);
            return true;
        }
        memcpy(context->buffer + fill, data, take);
        TransformBytes(context->state, context->buffer);
        data += take;
        length -= take;
    }
    // Whole blocks straight from the caller's data.
    for (; length >= 64; data += 64, length -= 64)
        TransformBytes(context->state, data);
    // The tail, under 64 bytes, is kept at the start of the buffer, where the next call's fill,
    // computed from the count, expects it.
    if (length > 0)
        memcpy(context->buffer, data, length);
    return true;
}

bool CMd5::FinalMD5(tagCONTEXT_MD5* context)
{
    if (!context)
        return false;
    // Only the first byte is 0x80; the rest are zero.
    static const uint8_t kPadding[64] = {0x80};
    // The count is copied before padding, since the padding and length updates below advance count
    // themselves.
    uint8_t bits[8];
    memcpy(bits, context->count, sizeof bits);  // two little-endian words, low first
    uint32_t fill = (context->count[0] >> 3) & 0x3F;
    // Pads so the length lands at 56 modulo 64 and the 8 count bytes finish the last block: fill 0
    // gives 56, fill 56 gives 64 (a whole extra block), and fill 60 gives 60.
    uint32_t padLength = fill < 56 ? 56 - fill : 120 - fill;
    UpdateMD5(context, kPadding, padLength);
    UpdateMD5(context, bits, sizeof bits);
    // The context is not reset afterwards; a new digest needs InitMD5 again.
    memcpy(context->digest, context->state, sizeof context->digest);
    return true;
}

// Runs one block on the given words only, without touching any count or buffer.
bool CMd5::TransformMD5(uint32_t* state, uint32_t* block)
{
    if (!state || !block)
        return false;
    Transform(state, block);
    return true;
}

// The context is zeroed and set up on each call, so the digest covers the descriptor from its
// current position. The loop stops on a zero read (end of file) and fails on a negative one.
bool Md5OfDescriptor(int fd, uint8_t* digest)
{
    if (fd < 0 || !digest)
        return false;
    CMd5 md5;
    tagCONTEXT_MD5 context;
    memset(&context, 0, sizeof context);
    md5.InitMD5(&context);
    uint8_t buffer[kFileBlock];
    for (;;) {
        ssize_t n = kxio::ReadSome(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0)
            return false;
        // n is at most 16384 here, so the cast to uint32_t keeps its value.
        md5.UpdateMD5(&context, buffer, static_cast<uint32_t>(n));
    }
    md5.FinalMD5(&context);
    memcpy(digest, context.digest, sizeof context.digest);
    return true;
}

// Null checks are left to CalculateMD5.
bool CalculateMD5WrapperA(const char* path, uint8_t* digest)
{
    CMd5 md5;
    return md5.CalculateMD5(path, digest);
}
