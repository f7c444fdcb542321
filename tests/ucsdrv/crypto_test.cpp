// Blowfish against the published vectors, its padding, the Base64 decoder's table, the
// text wrappers and the options key's unwrapping with the build's settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ucsdrv/ucsdrv_test_support.h"
#include "ucsdrv/platform/base64.h"
#include "ucsdrv/platform/blowfish.h"
#include "ucsdrv/platform/key_wrap.h"

namespace {

// Parses the text two digits at a time into bytes, so "4EF9" gives {0x4E, 0xF9}; a lone trailing
// digit is dropped because the loop needs i + 1 < size, and a pair that is not hex makes
// std::stoul throw.
std::vector<unsigned char> Hex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Writes each byte as two uppercase digits, high nibble first (0x4E gives "4E"), so the result
// compares directly with the uppercase strings in kVectors.
std::string ToHex(const unsigned char* bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// The classic variable-key ECB set, the zero key and block first.
const char* const kVectors[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// Each row is key, plain block and expected cipher block; the same SBlock is enciphered and then
// deciphered in place, so the second check proves decryption restores the plain block. The trace
// names a failing row by its key.
TEST(Blowfish, PublishedVectorsBothWays)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v[0]);
        std::vector<unsigned char> key = Hex(v[0]), block = Hex(v[1]);
        CBlowFish cipher;
        // SetKey takes the key length in bytes; every key in the table is 8 bytes.
        cipher.SetKey(key.data(), static_cast<unsigned>(key.size()));
        SBlock b;
        ASSERT_TRUE(BytesToBlock(block.data(), b));
        cipher.Encrypt(b);
        unsigned char out[8];
        ASSERT_TRUE(BlockToBytes(b, out));
        EXPECT_EQ(ToHex(out, 8), v[2]);
        cipher.Decrypt(b);
        BlockToBytes(b, out);
        EXPECT_EQ(ToHex(out, 8), v[1]);
    }
}

// ExtractByte keeps only the low 8 bits, so 0x12345678 gives 0x78.
TEST(Blowfish, BlockConversionsRefuseNull)
{
    SBlock b(1, 2);
    EXPECT_FALSE(BytesToBlock(nullptr, b));
    EXPECT_FALSE(BlockToBytes(b, nullptr));
    EXPECT_EQ(ExtractByte(0x12345678u), 0x78);
}

// Gives each test a cipher keyed once in SetUp; Raw uses the in-place Encrypt overload, which adds
// no padding, so a test can choose the final plain byte freely and see how Decrypt judges it.
class Padding : public testing::Test {
protected:
    // sizeof m_key is 11, and subtracting one leaves the terminator out, so the key is the ten
    // characters "padding-ky".
    void SetUp() override { m_cipher.SetKey(m_key, sizeof m_key - 1); }
    // The cipher text of `plain` (a multiple of 8 long) without padding added.
    std::vector<unsigned char> Raw(std::vector<unsigned char> plain)
    {
        // plain is taken by value, so the caller's vector stays unchanged; EXPECT is used because
        // a function returning a value cannot hold an ASSERT.
        EXPECT_TRUE(m_cipher.Encrypt(plain.data(), static_cast<unsigned>(plain.size())));
        return plain;
    }
    unsigned char m_key[11] = "padding-ky";
    CBlowFish m_cipher;
};

// The last plain byte is read as the pad count: 1 to 8 are accepted and 0, 9 and 0xFF refused.
// With last 5, Decrypt must write a NUL at out[11] and leave the 11 letters "abcdefghijk" before
// it.
TEST_F(Padding, DecryptChecksTheLastByteAndTerminatesTheText)
{
    struct Case {
        unsigned char last;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {5, true}, {8, true}, {9, false}, {0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.last});
        std::vector<unsigned char> plain = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                            'i', 'j', 'k', 'l', 'm', 'n', 'o', c.last};
        std::vector<unsigned char> cipher = Raw(plain);
        unsigned char out[16];
        // Filling with 0xEE means the NUL checked below can only have been written by Decrypt.
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(m_cipher.Decrypt(cipher.data(), 16, out, 16), c.ok);
        if (c.ok) {
            EXPECT_EQ(out[16 - c.last], 0);
            // The std::string built from out stops at the first NUL, so this also proves no
            // earlier byte was zeroed.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), std::string("abcdefghijklmnop", 16 - c.last));
        }
    }
}

TEST_F(Padding, DecryptRefusesBadLengthsAndSmallOutput)
{
    // Sixteen bytes of value 4 end in a valid pad count, so each refusal below comes from a length
    // or pointer argument, not from the padding.
    std::vector<unsigned char> cipher = Raw(std::vector<unsigned char>(16, 4));
    unsigned char out[24];
    EXPECT_FALSE(m_cipher.Decrypt(cipher.data(), 12, out, 24));  // not a multiple of 8
    EXPECT_FALSE(m_cipher.Decrypt(cipher.data(), 0, out, 24));
    // An output of 15 bytes is refused while 16 is accepted below.
    EXPECT_FALSE(m_cipher.Decrypt(cipher.data(), 16, out, 15));
    EXPECT_FALSE(m_cipher.Decrypt(nullptr, 16, out, 24));
    EXPECT_FALSE(m_cipher.Decrypt(cipher.data(), 16, nullptr, 24));
    EXPECT_FALSE(m_cipher.Decrypt(cipher.data(), 12));
    EXPECT_TRUE(m_cipher.Decrypt(cipher.data(), 16, out, 16));
}

// GetOutputLength rounds up to the next multiple of 8 and always adds at least one byte, so an
// 8-byte input needs a whole extra block: 0 gives 8, 7 gives 8, 8 gives 16.
TEST_F(Padding, EncryptPadsOneToEightBytes)
{
    EXPECT_EQ(CBlowFish::GetOutputLength(0), 8u);
    EXPECT_EQ(CBlowFish::GetOutputLength(7), 8u);
    EXPECT_EQ(CBlowFish::GetOutputLength(8), 16u);
    const unsigned char plain[] = "12345678";
    unsigned size = 0;
    // A null output with a size pointer only reports the needed size, here 16.
    ASSERT_TRUE(m_cipher.Encrypt(plain, 8, nullptr, &size));
    EXPECT_EQ(size, 16u);
    unsigned char out[16];
    unsigned small = 15;
    EXPECT_FALSE(m_cipher.Encrypt(plain, 8, out, &small));
    ASSERT_TRUE(m_cipher.Encrypt(plain, 8, out, &size));
    unsigned char back[16];
    ASSERT_TRUE(m_cipher.Decrypt(out, 16, back, 16));
    EXPECT_STREQ(reinterpret_cast<char*>(back), "12345678");
    // This overload refuses a zero length even though GetOutputLength(0) is 8.
    EXPECT_FALSE(m_cipher.Encrypt(plain, 0, out, &size));
    EXPECT_FALSE(m_cipher.Encrypt(plain, 8, out, nullptr));
}

// The standard encoding, written here apart from the coder under test.
std::string StandardBase64(const std::string& bytes)
{
    // Packs up to three bytes into v, first byte highest, and emits four 6-bit letters, with '='
    // for positions past the input; "M" (0x4D) gives v 0x4D0000, letters 19 and 16, so "TQ==".
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        text += letters[v >> 18];
        text += letters[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? letters[(v >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? letters[v & 63] : '=';
    }
    return text;
}

// Produces (i * 37 + 11) mod 256 for each position, so 0 gives 11 and 1 gives 48; because 37 is
// odd, the first 256 bytes are all different, which keeps misplaced output from matching by
// chance.
std::string Bytes(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    return bytes;
}

// Splits the text into pieces of `every` characters joined by CRLF, adding one after the last
// piece only when atEnd is set. The 200 bytes of kLong become 268 letters, so at 76 they form
// lines of 76, 76, 76 and 40.
std::string WithBreaks(const std::string& text, size_t every, bool atEnd)
{
    std::string broken;
    for (size_t i = 0; i < text.size(); i += every) {
        if (i > 0)
            broken += "\r\n";
        broken += text.substr(i, every);
    }
    return atEnd ? broken + "\r\n" : broken;
}

struct DecodeCase {
    const char* name;
    std::string text;
    bool ok;
    std::string bytes;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, Table)
{
    const DecodeCase& c = GetParam();
    // The buffer is 16 bytes larger than the expected output and filled with 0x55, so the
    // terminator check cannot pass on a leftover zero.
    std::vector<char> out(c.bytes.size() + 16, '\x55');
    // On entry the buffer size; on success Decode leaves the decoded byte count here, which the
    // comparison below relies on.
    unsigned long length = out.size();
    Base64 coder;
    ASSERT_EQ(coder.Decode(c.text.data(), c.text.size(), out.data(), &length), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(std::string(out.data(), length), c.bytes);
    EXPECT_EQ(out[length], '\0');
}

// kLong is defined before kLongText in this file, so it is initialized first and the encoding sees
// all 200 bytes.
const std::string kLong = Bytes(200);
const std::string kLongText = StandardBase64(kLong);

// The lambda names each instance after the case's name field, so every name must be unique and a
// valid test name.
INSTANTIATE_TEST_SUITE_P(Cases, Decode, testing::Values(
    DecodeCase{"Plain", "TWFu", true, "Man"},
    DecodeCase{"Padded", "TWE=", true, "Ma"},
    DecodeCase{"PaddedTwice", "TQ==", true, "M"},
    DecodeCase{"UnpaddedTailOfThree", "TWFuTWE", true, "ManMa"},
    DecodeCase{"UnpaddedTailOfTwo", "TWFuTQ", true, "ManM"},
    DecodeCase{"LoneLastLetterIsIgnored", "TWFuT", true, "Man"},
    DecodeCase{"LineBreaksEvery76", WithBreaks(kLongText, 76, true), true, kLong},
    DecodeCase{"LineBreaksEvery76NoFinalBreak", WithBreaks(kLongText, 76, false), true, kLong},
    DecodeCase{"LineBreakElsewhereEndsTheText", "TWFu\r\nTWFu", true, "Man"},
    DecodeCase{"LineBreakAtTheStart", "\r\nTWFu", true, "Man"},
    DecodeCase{"UrlLettersReadAsZero", "-_-_", true, std::string(3, '\0')},
    DecodeCase{"OutsideTheAlphabetReadsAsZero", "TW*u", true, "M`."},
    DecodeCase{"NulBeforeTheEndReadsAsZero", std::string("TW\0u", 4), true, "M`."},
    DecodeCase{"ByteFFEndsTheText", "TWFu\xff" "ABC", true, "Man"},
    DecodeCase{"Empty", "", false, ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Three decoded bytes need a fourth byte for the NUL, so a length of 3 is refused and 4 is
// accepted, after which length holds 3.
TEST(Base64Coder, DecodeNeedsRoomForTheTerminator)
{
    Base64 coder;
    char out[4];
    unsigned long length = 3;
    EXPECT_FALSE(coder.Decode("TWFu", 4, out, &length));
    length = 4;
    EXPECT_TRUE(coder.Decode("TWFu", 4, out, &length));
    EXPECT_EQ(length, 3u);
    EXPECT_FALSE(coder.Decode(nullptr, 4, out, &length));
}

TEST(Base64Coder, EncodeWritesTheStandardAlphabetAndRoundTrips)
{
    Base64 coder;
    for (int n = 1; n <= 260; ++n) {
        SCOPED_TRACE(n);
        const std::string bytes = Bytes(n);
        for (unsigned char breaks : {0, 1}) {
            // The buffer has room for the letters, a CRLF for each line, counting one line more
            // than the whole 57-byte groups, and the NUL; 57 bytes fill one 76-letter line.
            std::vector<char> text(coder.getEncodeLength(n) + 2 * (n / 57 + 1) + 1);
            unsigned long length = text.size();
            ASSERT_TRUE(coder.Encode(bytes.data(), n, text.data(), &length, breaks));
            const std::string written(text.data(), length);
            // With breaks set, lines hold 76 letters and there is no CRLF after the last one.
            EXPECT_EQ(written, breaks ? WithBreaks(StandardBase64(bytes), 76, false) : StandardBase64(bytes));
            std::vector<char> back(n + 1);
            unsigned long count = back.size();
            // Decoding the broken text must give back the same n bytes; back has one extra byte
            // for the NUL.
            ASSERT_TRUE(coder.Decode(text.data(), length, back.data(), &count));
            EXPECT_EQ(std::string(back.data(), count), bytes);
        }
    }
    char small[4];
    unsigned long length = sizeof small;
    EXPECT_FALSE(coder.Encode("abc", 3, small, &length, 0));  // four letters and a NUL
    // Four bytes leave one over a whole group of three, which the standard encoding pads with two
    // '='; eight letters hold at most six bytes.
    EXPECT_EQ(coder.getNumberOfPaddingChars(4), 2);
    EXPECT_EQ(coder.getDecodeLength(8), 6);
}

TEST(TextWrappers, EncryptDataAndDecryptDataRoundTrip)
{
    std::string plain = "{\"inetmode\": true, \"urllist\": [\"http://127.0.0.1/~_-?\"]}";
    // The cuts straddle the block size: 7 characters take one pad byte, 8 take a whole block of
    // padding and 9 spill into a second block.
    for (size_t cut : {plain.size(), size_t{1}, size_t{7}, size_t{8}, size_t{9}}) {
        std::string text = plain.substr(0, cut), cipher, back;
        ASSERT_TRUE(EncryptData("text-key", text.data(), cipher));
        ASSERT_TRUE(DecryptData("text-key", cipher.data(), back));
        EXPECT_EQ(back, text);
    }
    // An empty text succeeds and clears out, replacing "old"; a null key is refused.
    std::string out = "old";
    char empty[] = "";
    EXPECT_TRUE(EncryptData("k", empty, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(EncryptData(nullptr, empty, out));
    char damaged[] = "AAAAAAAAAAA=";  // 8 bytes that do not decipher to valid padding
    EXPECT_FALSE(DecryptData("text-key", damaged, out));
}

TEST(KeyWrap, TheConfiguredWrappedKeyUnwrapsToTheConfiguredOptionsKey)
{
    // The wrapped key must unwrap into a 16-byte buffer holding the options key and its NUL, and
    // wrapping that key again must reproduce the same 24 characters, so wrapping gives the same
    // text each time.
    const std::string wrapped = ucsdrvtest::BuildSetting("wrapped_key");
    const std::string key = ucsdrvtest::BuildSetting("options_key");
    ASSERT_EQ(wrapped.size(), 24u);
    unsigned char out[16];
    ASSERT_TRUE(edkd(wrapped.data(), wrapped.size(), out, sizeof out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), key);

    char rewrapped[32];
    unsigned long length = sizeof rewrapped;
    ASSERT_TRUE(edke(key.c_str(), rewrapped, &length));
    EXPECT_EQ(std::string(rewrapped, length), wrapped);
}

TEST(KeyWrap, EdkdRefusesWhatDoesNotFitOrDecipher)
{
    // A key of 16 characters wraps into 24 bytes (32 letters): more than a 16-byte output.
    char wrapped[64];
    unsigned long length = sizeof wrapped;
    ASSERT_TRUE(edke("sixteen-chars-ok", wrapped, &length));
    ASSERT_EQ(length, 32u);
    unsigned char out[17];
    // Filling with 'x' lets the test see that a refused edkd writes nothing, not even at out[0] or
    // at out[16], just past the 16 bytes it was given.
    memset(out, 'x', sizeof out);
    EXPECT_FALSE(edkd(wrapped, length, out, 16));
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(out[16], 'x');

    unsigned char big[24];
    // A 24-byte buffer holds the 16 characters and their NUL, so the same text unwraps there.
    ASSERT_TRUE(edkd(wrapped, length, big, sizeof big));
    EXPECT_STREQ(reinterpret_cast<char*>(big), "sixteen-chars-ok");

    EXPECT_FALSE(edkd("AAAAAAAAAAAAAAAAAAAAAA==", 24, out, 16));  // bad padding
    EXPECT_FALSE(edkd("AAAAAAAAAAAAAAAA", 12, out, 16));          // 9 bytes: not whole blocks
    EXPECT_FALSE(edkd(nullptr, 24, out, 16));
    // A zero input length and a zero output size are both refused.
    EXPECT_FALSE(edkd(wrapped, 0, out, 16));
    EXPECT_FALSE(edkd(wrapped, length, out, 0));
    unsigned long tooSmall = 32;  // the text fits, its terminator does not
    EXPECT_FALSE(edke("sixteen-chars-ok", wrapped, &tooSmall));
}

}  // namespace
