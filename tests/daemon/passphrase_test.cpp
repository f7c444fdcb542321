// The passphrase: the derivation against Python's own PBKDF2 over the build's material,
// GenerateNEBPassphrase's buffer contract, and a derivation the crypto library refuses.
#include "daemon/passphrase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/daemon/daemon_harness.h"

namespace {

TEST(Passphrase, MatchesAnIndependentDerivation) {
    const std::string expected = uctest::PythonPassphrase();
    ASSERT_EQ(expected.size(), 44u);
    EXPECT_EQ(GetNEBPassphrase(), expected);
    EXPECT_EQ(GetNEBPassphrase(), expected);  // derived anew, the same each time
}

struct BufferCase {
    const char* name;
    int capacity;
    int64_t result;
    int sizeAfter;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class PassphraseBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(PassphraseBuffer, ResultSizeAndBytes) {
    const BufferCase& c = GetParam();
    const std::string expected = GetNEBPassphrase();
    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);  // beyond the capacity nothing may change
    int size = c.capacity;
    EXPECT_EQ(GenerateNEBPassphrase(buffer, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    for (int i = 0; i < static_cast<int>(sizeof buffer); ++i) {
        char want = 'x';
        if (c.result == 0 && i < c.capacity) want = i < 44 ? expected[i] : '\0';
        ASSERT_EQ(buffer[i], want) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassphraseBuffer,
    ::testing::Values(BufferCase{"NoRoomForTheTerminator", 44, 1, 44},
                      BufferCase{"Empty", 0, 1, 0},
                      BufferCase{"Exact", 45, 0, 45},
                      BufferCase{"RestZeroed", 100, 0, 45}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST(Passphrase, TwoCallsGiveTheSameText) {
    char first[100], second[100];
    int firstSize = sizeof first, secondSize = sizeof second;
    ASSERT_EQ(GenerateNEBPassphrase(first, &firstSize), 0);
    ASSERT_EQ(GenerateNEBPassphrase(second, &secondSize), 0);
    EXPECT_STREQ(first, second);
    EXPECT_EQ(std::strlen(first), 44u);
    EXPECT_EQ(first[43], '=');
}

// A crypto configuration that offers no PBKDF2. The derivation fails (non-zero, buffer and size untouched, never an
// empty passphrase) and a line on standard error says why without giving any secret.
// OpenSSL reads its configuration once per process, so the check runs in a fresh process
// of this program with OPENSSL_CONF set.
constexpr char kRefusingChild[] = "UC_PASSPHRASE_REFUSING_CHILD";

TEST(Passphrase, RefusedDerivationIsAFailure) {
    if (std::getenv(kRefusingChild) != nullptr) {
        char buffer[100];
        std::memset(buffer, 'x', sizeof buffer);
        int size = sizeof buffer;
        EXPECT_NE(GenerateNEBPassphrase(buffer, &size), 0);
        EXPECT_EQ(size, static_cast<int>(sizeof buffer));
        for (size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << "byte " << i;
        return;
    }
    const std::string passphrase = GetNEBPassphrase();
    ASSERT_EQ(passphrase.size(), 44u);
    uctest::TempDir dir;
    const std::string config = uctest::WriteRefusingCryptoConfig(dir.path());
    const int status = uctest::Run(
        "OPENSSL_CONF='" + config + "' " + kRefusingChild +
        "=1 /proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=Passphrase.RefusedDerivationIsAFailure >'" + (dir / "out.txt") +
        "' 2>'" + (dir / "err.txt") + "'");
    const std::string out = uctest::ReadFile(dir / "out.txt");
    const std::string err = uctest::ReadFile(dir / "err.txt");
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    EXPECT_NE(err.find("Passphrase derivation refused by the crypto library"), std::string::npos) << err;
    EXPECT_EQ((out + err).find(passphrase), std::string::npos);
}

}  // namespace
