// MD5: RFC 1321 vectors and agreement with OpenSSL over lengths and update splits.
#include "engine/md5.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Writes the 16 digest bytes as 32 lowercase hex digits, high nibble first.
std::string Hex(const uint8_t* d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string OpenSslMd5(const uint8_t* p, size_t n)
{
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest computes the reference MD5 in a single call.
    EVP_Digest(p, n, d, &len, EVP_md5(), nullptr);
    return Hex(d);
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one generator
    // output.
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

TEST(Md5, Rfc1321TestSuite)
{
    struct Vector {
        const char* text;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    CMd5 md5;
    for (const Vector& v : vectors) {
        uint8_t digest[16];
        // A non-null pointer even for the empty text: the buffer form refuses null.
        ASSERT_TRUE(md5.CalculateMD5(reinterpret_cast<const uint8_t*>(v.text),
                                     static_cast<uint32_t>(strlen(v.text)), digest));
        EXPECT_EQ(Hex(digest), v.digest) << v.text;
    }
}

TEST(Md5, AgreesWithOpenSslOverLengthsAndSplits)
{
    auto data = RandomBytes(300000, 3);
    CMd5 md5;
    // 55 bytes still leave room for the padding byte and the 8-byte length in one 64-byte block,
    // while 56 need a second block; 119 to 121 probe the same edge one block later, and 63 to 65
    // and 127 to 129 probe block ends.
    const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129,
                              1000, 4096, 65537, 300000};
    for (size_t length : lengths) {
        std::string expected = OpenSslMd5(data.data(), length);
        uint8_t digest[16];
        ASSERT_TRUE(md5.CalculateMD5(data.data(), static_cast<uint32_t>(length), digest));
        EXPECT_EQ(Hex(digest), expected) << length;
        // Uneven update pieces cross the block boundary at every offset.
        for (size_t piece : {1, 7, 63, 64, 65, 1000}) {
            tagCONTEXT_MD5 context;
            // The context is zeroed before InitMD5, so leftover stack bytes cannot affect the
            // result.
            memset(&context, 0, sizeof context);
            ASSERT_TRUE(md5.InitMD5(&context));
            for (size_t at = 0; at < length; at += piece) {
                // The last piece is shorter when the length is not a multiple of the piece size.
                size_t n = std::min(piece, length - at);
                ASSERT_TRUE(md5.UpdateMD5(&context, data.data() + at, static_cast<uint32_t>(n)));
            }
            // count holds the message length in bits as two 32-bit words: 300000 bytes is 2400000
            // bits, so the high word stays 0 for every length here.
            EXPECT_EQ(context.count[0], static_cast<uint32_t>(length * 8));
            EXPECT_EQ(context.count[1], 0u);
            ASSERT_TRUE(md5.FinalMD5(&context));
            EXPECT_EQ(Hex(context.digest), expected) << length << " in pieces of " << piece;
        }
    }
}

TEST(Md5, FileFormsAndValidation)
{
    uctest::TempDir dir;
    CMd5 md5;
    // An empty file, one of 1024 bytes, one a byte longer and a large one.
    for (size_t length : {size_t{0}, size_t{1024}, size_t{1025}, size_t{100000}}) {
        auto data = RandomBytes(length, static_cast<uint32_t>(length) + 9);
        std::string path = dir / ("f" + std::to_string(length));
        uctest::WriteFile(path, std::string(data.begin(), data.end()));
        uint8_t digest[16];
        ASSERT_TRUE(md5.CalculateMD5(path.c_str(), digest));
        EXPECT_EQ(Hex(digest), OpenSslMd5(data.data(), length));
        uint8_t wrapped[16];
        ASSERT_TRUE(CalculateMD5WrapperA(path.c_str(), wrapped));
        EXPECT_EQ(memcmp(wrapped, digest, 16), 0);

        // Starts at -1 so the test can see that ValidateMD5 wrote the flag.
        int matches = -1;
        EXPECT_TRUE(md5.ValidateMD5(path.c_str(), digest, &matches));
        EXPECT_EQ(matches, 1);
        // Flipping one bit makes the digest differ; the call still succeeds and reports the
        // mismatch through matches.
        digest[15] ^= 1;
        EXPECT_TRUE(md5.ValidateMD5(path.c_str(), digest, &matches));
        EXPECT_EQ(matches, 0);
        // The buffer form refuses a null pointer, and an empty vector's data() may be null, so
        // this form is tried only when there are bytes.
        if (length > 0) {
            EXPECT_TRUE(md5.ValidateMD5(data.data(), static_cast<uint32_t>(length), digest, &matches));
            EXPECT_EQ(matches, 0);
            // Flipping the bit back restores the true digest.
            digest[15] ^= 1;
            EXPECT_TRUE(md5.ValidateMD5(data.data(), static_cast<uint32_t>(length), digest, &matches));
            EXPECT_EQ(matches, 1);
        }
    }
}

TEST(Md5, NullArgumentsMissingFilesAndReadErrorsFail)
{
    uctest::TempDir dir;
    CMd5 md5;
    uint8_t digest[16] = {};
    const uint8_t byte = 0;
    // 7 is neither 0 nor 1, so the final check shows that no failing call wrote matches.
    int matches = 7;
    tagCONTEXT_MD5 context{};
    // A null data pointer fails even with a length of 0.
    EXPECT_FALSE(md5.UpdateMD5(&context, nullptr, 0));
    EXPECT_FALSE(md5.UpdateMD5(nullptr, &byte, 1));
    EXPECT_FALSE(md5.InitMD5(nullptr));
    EXPECT_FALSE(md5.FinalMD5(nullptr));
    EXPECT_FALSE(md5.CalculateMD5(static_cast<const uint8_t*>(nullptr), 0, digest));
    EXPECT_FALSE(md5.CalculateMD5(&byte, 1, nullptr));
    EXPECT_FALSE(md5.ValidateMD5(&byte, 1, nullptr, &matches));
    EXPECT_FALSE(md5.ValidateMD5(&byte, 1, digest, nullptr));
    std::string missing = dir / "missing";
    EXPECT_FALSE(md5.CalculateMD5(missing.c_str(), digest));
    EXPECT_FALSE(md5.ValidateMD5(missing.c_str(), digest, &matches));
    EXPECT_FALSE(CalculateMD5WrapperA(missing.c_str(), digest));
    EXPECT_FALSE(CalculateMD5WrapperA(nullptr, digest));
    // A folder opens read-only but cannot be read: a failure, not the digest of nothing.
    EXPECT_FALSE(md5.CalculateMD5(dir.path().c_str(), digest));
    EXPECT_EQ(matches, 7);
}

}  // namespace
