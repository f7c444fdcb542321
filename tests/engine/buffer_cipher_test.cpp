// Buffer ciphers: the byte formula, round trips for every key, the default key.
#include "engine/buffer_cipher.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> AllBytes()
{
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

// Each case is checked in both directions with one-byte calls, and decryption with the same key
// must give back the plain byte.
TEST(BufferCipher, ByteFormulaValues)
{
    struct Case {
        uint8_t key, plain, cipher;
    };
    // (key*key + plain) ^ (key & 31), modulo 256, worked by hand.
    const Case cases[] = {
        {0, 0x41, 0x41}, {3, 0x10, 0x1A}, {255, 0xFE, 0xE0}, {16, 0x00, 0x10},
        {32, 0x7F, 0x7F}, {0x4D, 0x00, 0x24},
    };
    // For key 255: 255*255 = 65025, which is 1 modulo 256; 1 + 0xFE = 0xFF; 255 & 31 = 0x1F; 0xFF
    // ^ 0x1F = 0xE0. For key 0x4D: 77*77 = 5929, which is 0x29 modulo 256, and 0x29 ^ 0x0D = 0x24.
    for (const Case& c : cases) {
        uint8_t out = 0;
        EXPECT_TRUE(EncryptBuffer(&c.plain, &out, 1, c.key));
        EXPECT_EQ(out, c.cipher) << int(c.key);
        EXPECT_TRUE(DecryptBuffer(&c.cipher, &out, 1, c.key));
        EXPECT_EQ(out, c.plain) << int(c.key);
    }
}

// The same pointer is passed as input and output, so both directions must work in place; every one
// of the 256 keys is tried over all 256 byte values.
TEST(BufferCipher, EveryKeyRoundTripsInPlace)
{
    const auto plain = AllBytes();
    for (int key = 0; key < 256; ++key) {
        auto buffer = plain;
        ASSERT_TRUE(EncryptBuffer(buffer.data(), buffer.data(), 256, static_cast<uint8_t>(key)));
        ASSERT_TRUE(DecryptBuffer(buffer.data(), buffer.data(), 256, static_cast<uint8_t>(key)));
        EXPECT_EQ(buffer, plain) << key;
    }
}

// EncryptBufferEx with a three-byte key must match single-byte EncryptBuffer with key[i % 3] at
// position i: byte 0 uses 7, byte 1 uses 200, byte 2 uses 31, and byte 3 uses 7 again.
TEST(BufferCipher, KeyedFormsUseEachKeyByteInTurn)
{
    const auto plain = AllBytes();
    const uint8_t key[] = {7, 200, 31};
    std::vector<uint8_t> keyed(256), single(1);
    ASSERT_TRUE(EncryptBufferEx(plain.data(), keyed.data(), 256, key, 3));
    for (int i = 0; i < 256; ++i) {
        EncryptBuffer(&plain[i], single.data(), 1, key[i % 3]);
        EXPECT_EQ(keyed[i], single[0]) << i;
    }
    std::vector<uint8_t> back(256);
    ASSERT_TRUE(DecryptBufferEx(keyed.data(), back.data(), 256, key, 3));
    EXPECT_EQ(back, plain);
}

// A null key selects g_carrbyDefaultKeyBuffer whatever length is passed. A length of 0 on
// encryption and 99 on decryption both behave like passing the default bytes with length 5
// explicitly.
TEST(BufferCipher, NullKeySelectsTheDefaultKey)
{
    EXPECT_EQ(g_cdwcbDefaultKeyBuffer, 5u);
    EXPECT_EQ(memcmp(g_carrbyDefaultKeyBuffer, "Mirva", 5), 0);
    const auto plain = AllBytes();
    std::vector<uint8_t> viaDefault(256), viaExplicit(256), back(256);
    ASSERT_TRUE(EncryptBufferEx(plain.data(), viaDefault.data(), 256, nullptr, 0));
    ASSERT_TRUE(EncryptBufferEx(plain.data(), viaExplicit.data(), 256,
                                reinterpret_cast<const uint8_t*>("Mirva"), 5));
    EXPECT_EQ(viaDefault, viaExplicit);
    ASSERT_TRUE(DecryptBufferEx(viaDefault.data(), back.data(), 256, nullptr, 99));
    EXPECT_EQ(back, plain);
}

// Null input, null output, or a key length of zero with a real key is refused. The one output
// buffer keeps 9 in every byte across all six calls, so a refusal writes nothing. A null output is
// refused even when a null key would pick the default.
TEST(BufferCipher, RefusalsWriteNothing)
{
    uint8_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    const uint8_t key[] = {1};
    EXPECT_FALSE(EncryptBuffer(nullptr, out, 4, 1));
    EXPECT_FALSE(DecryptBuffer(in, nullptr, 4, 1));
    EXPECT_FALSE(EncryptBufferEx(in, out, 4, key, 0));
    EXPECT_FALSE(DecryptBufferEx(in, out, 4, key, 0));
    EXPECT_FALSE(EncryptBufferEx(nullptr, out, 4, key, 1));
    EXPECT_FALSE(DecryptBufferEx(in, nullptr, 4, nullptr, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string(4, '\x09'));
}

}  // namespace
