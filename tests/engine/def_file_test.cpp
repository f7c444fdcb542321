// Definition files: header and checksum checks, paths, header accessors, plug-in names.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/def_file.h"
#include "tests/engine/fixture_batch.h"
#include "tests/support/test_support.h"

using uctest::BuildFixture;
using uctest::TempDir;

namespace {

// Spec for a definition file holding only a raw payload of the given number of bytes, each 0x77.
std::string Payload(size_t bytes)
{
    return R"({"payload_hex":")" + std::string(bytes * 2, '7') + R"("})";
}

// Adds the given spec keys to a payload of the given number of bytes, each 0x33.
std::string WithPayload(const std::string& keys, size_t bytes)
{
    return "{" + keys + R"(,"payload_hex":")" + std::string(bytes * 2, '3') + R"("})";
}

struct HeaderCase {
    const char* name;
    std::string spec;
    bool ok;
};

// The fixture tool builds each spec, and ok says whether GetHeader accepts it. An empty payload
// must carry checksum 0, so an all-ones checksum over nothing is rejected. Payload sizes of 1024,
// 1025 and 2048 sit on and just past 1024-byte multiples, and the 200000-byte file is much larger.
const HeaderCase kHeaderCases[] = {
    {"archive type5", R"({"files":[{"name":"a.txt","text":"hello"}]})", true},
    {"archive type6", R"({"signature":"type6","files":[{"name":"a.txt","size":5000}]})", true},
    {"header only, sum 0", Payload(0), true},
    {"header only, sum all ones", R"({"payload_hex":"","checksum":"0xFFFFFFFF"})", false},
    {"one byte", Payload(1), true},
    {"one block", Payload(1024), true},
    {"block and a byte", Payload(1025), true},
    {"two blocks", Payload(2048), true},
    {"blocks over several reads", R"({"files":[{"name":"a.bin","size":200000}]})", true},
    {"checksum off by one", WithPayload(R"("checksum":"0x1")", 10), false},
    {"index signature", WithPayload(R"("signature":"0xDDDF")", 10), false},
    {"zero signature", WithPayload(R"("signature":0)", 10), false},
};

TEST(DefFile, GetHeaderEachCase)
{
    TempDir dir;
    formattest::FixtureBatch batch;
    for (const auto& c : kHeaderCases)
        batch.Add({"def-file", dir / formattest::CaseName(c.name), "--spec", c.spec});
    batch.Build();
    // Each case uses a new CDefFileEx. GetHeader must close its descriptor whether it accepts or
    // rejects, leaving m_fdDefFile at -1.
    for (const auto& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        CDefFileEx def(1, nullptr);
        EXPECT_EQ(def.GetHeader((dir / formattest::CaseName(c.name)).c_str()), c.ok);
        EXPECT_EQ(def.m_fdDefFile, -1);  // closed on every path
    }
}

TEST(DefFile, ShortOrMissingFileFails)
{
    TempDir dir;
    BuildFixture({"def-file", dir / "d.dat", "--spec", Payload(0)});
    const std::string whole = uctest::ReadFile(dir / "d.dat");
    // 55 bytes is one short of the 56-byte header, which the other tests show as the offset where
    // the payload starts.
    uctest::WriteFile(dir / "short.dat", whole.substr(0, 55));
    CDefFileEx def(1, nullptr);
    EXPECT_FALSE(def.GetHeader((dir / "short.dat").c_str()));
    EXPECT_FALSE(def.GetHeader((dir / "missing.dat").c_str()));
    EXPECT_FALSE(def.GetHeader(nullptr));
    EXPECT_FALSE(def.OpenFile(nullptr));
    // CloseFile with no open file reports failure.
    EXPECT_FALSE(def.CloseFile());
}

TEST(DefFile, ChecksumStartsAtCurrentPosition)
{
    TempDir dir;
    BuildFixture({"def-file", dir / "d.dat", "--spec", Payload(1025)});
    CDefFileEx def(1, nullptr);
    ASSERT_TRUE(def.OpenFile((dir / "d.dat").c_str()));
    tagDEF_HEADER header{};
    ASSERT_TRUE(def.ReadHeader(&header));
    // ReadHeader leaves the descriptor at 56, just past the header. CalculateChecksum covers the
    // bytes from there, must equal the stored dwChecksum, and must put the position back to 56.
    EXPECT_EQ(def.CalculateChecksum(), header.dwChecksum);
    EXPECT_EQ(lseek(def.m_fdDefFile, 0, SEEK_CUR), 56);  // restored
    EXPECT_TRUE(def.CloseFile());
}

TEST(DefFile, HeaderAccessors)
{
    TempDir dir;
    BuildFixture({"def-file", dir / "d.dat", "--spec",
                  R"({"frequency":"i","restart":7,"compat":[5,1,2,1],
                      "flags":{"before_exe":1,"before_show":2,"before_wait":1,"before_dll":0,
                               "after_exe":1,"after_show":1,"after_wait":255,"after_dll":1},
                      "before_dll_count":3,"after_dll_count":200,
                      "date":"2024-03-14 08:05:09","payload_hex":""})"});
    // Identifier 26 is 0x1a, which appears in the names below as the eight-digit lowercase hex
    // prefix 0000001a.
    CDefFileEx def(26, nullptr);
    ASSERT_TRUE(def.GetHeader((dir / "d.dat").c_str()));
    EXPECT_TRUE(def.IsBeforeUpgradeExePresent());
    EXPECT_FALSE(def.IsBeforeUpgradeShowWindow());  // 2 is not set
    EXPECT_TRUE(def.IsBeforeUpgradeWaitForCompletion());
    EXPECT_FALSE(def.IsBeforeUpgradeDllPresent());
    EXPECT_TRUE(def.IsAfterUpgradeExePresent());
    EXPECT_TRUE(def.IsAfterUpgradeShowWindow());
    // A wait value of 255 also reads as not set, so only a flag value of 1 counts.
    EXPECT_FALSE(def.IsAfterUpgradeWaitForCompletion());
    EXPECT_TRUE(def.IsAfterUpgradeDllPresent());
    EXPECT_EQ(def.GetBeforeUpgradeDllCount(), 3);
    EXPECT_EQ(def.GetAfterUpgradeDllCount(), 200);
    // A restart value of 7 with frequency 'i' reads as required; RestartCountsOnlyForPatchLetter
    // covers the other combinations.
    EXPECT_TRUE(def.IsRestartRequired());
    EXPECT_FALSE(def.IsOutBreakUpdate());
    EXPECT_EQ(+def.m_defHeader.stCompatibility.ProductId, 5);

    // The header date maps field by field. The day of week stays 0 although 14 March 2024 is a
    // Thursday, so it is not computed from the date.
    tagKXSYSTEMTIME date = def.GetVDBDate();
    EXPECT_EQ(+date.wYear, 2024);
    EXPECT_EQ(+date.wMonth, 3);
    EXPECT_EQ(+date.wDayOfWeek, 0);
    EXPECT_EQ(+date.wDay, 14);
    EXPECT_EQ(+date.wHour, 8);
    EXPECT_EQ(+date.wMinute, 5);
    EXPECT_EQ(+date.wSecond, 9);
    EXPECT_EQ(+date.wMilliseconds, 0);

    // A name is the hex identifier, an underscore and the frequency's word. The DLL form appends
    // the index and ".so"; the dylib form appends only ".so".
    EXPECT_EQ(def.GetAfterUpgradeExeName(), "0000001a_pstupfix");
    EXPECT_EQ(def.GetAfterUpgradeDllName(1), "0000001a_pstupfix1.so");
    EXPECT_EQ(def.GetAfterUpgradeDllName(2), "0000001a_pstupfix2.so");
    EXPECT_EQ(def.GetBeforeUpgradeDylibName(), "0000001a_preupfix.so");
}

// A restart counts only when the frequency is 'i' and the byte is nonzero. Any nonzero value, 1 or
// 255, counts, while 'h' with 1 does not.
TEST(DefFile, RestartCountsOnlyForPatchLetter)
{
    struct {
        char letter;
        uint8_t restart;
        bool expected;
    } cases[] = {{'i', 1, true}, {'i', 255, true}, {'i', 0, false}, {'h', 1, false}};
    for (const auto& c : cases) {
        CDefFileEx def(1, nullptr);
        def.m_defHeader.chUpdateFrequency = c.letter;
        def.m_defHeader.byRestartRequired = c.restart;
        EXPECT_EQ(def.IsRestartRequired(), c.expected) << c.letter << int(c.restart);
    }
}

// Frequencies 'd' and 'a' share the same words. The identifier 0xABCDEF12 appears in lowercase
// hex.
TEST(DefFile, PluginWordsByLetter)
{
    struct {
        char letter;
        const char* before;
        const char* after;
    } cases[] = {
        {'d', "preuphrs", "pstuphrs"}, {'a', "preuphrs", "pstuphrs"}, {'e', "preupday", "pstupday"},
        {'f', "preupwek", "pstupwek"}, {'g', "preupfnt", "pstupfnt"}, {'h', "preupmon", "pstupmon"},
        {'i', "preupfix", "pstupfix"},
    };
    for (const auto& c : cases) {
        CDefFileEx def(0xABCDEF12u, nullptr);
        def.m_defHeader.chUpdateFrequency = c.letter;
        const std::string id = "abcdef12_";
        EXPECT_EQ(def.GetBeforeUpgradeExeName(), id + c.before);
        EXPECT_EQ(def.GetBeforeUpgradeDllName(4), id + c.before + "4.so");
        EXPECT_EQ(def.GetBeforeUpgradeDylibName(), id + c.before + ".so");
        EXPECT_EQ(def.GetAfterUpgradeExeName(), id + c.after);
        EXPECT_EQ(def.GetAfterUpgradeDllName(4), id + c.after + "4.so");
        EXPECT_EQ(def.GetAfterUpgradeDylibName(), id + c.after + ".so");
    }
}

TEST(DefFile, NamesAndLocalPaths)
{
    // SetDefFilePath takes a bare name. It refuses any slash, ".", "..", null, or 1024 characters
    // or more; 1023 characters is the longest name accepted.
    CDefFileEx def(1, nullptr);
    for (const char* bad : {"a/b.dat", ".", "..", "/x"})
        EXPECT_FALSE(def.SetDefFilePath(bad)) << bad;
    EXPECT_FALSE(def.SetDefFilePath(nullptr));
    EXPECT_FALSE(def.SetDefFilePath(std::string(1024, 'n').c_str()));
    EXPECT_TRUE(def.SetDefFilePath(std::string(1023, 'n').c_str()));
    ASSERT_TRUE(def.SetDefFilePath("upd.dat"));

    // The local path is the folder joined to the name set above, with a slash added only when the
    // folder lacks one.
    ASSERT_TRUE(def.SetLocalFilePath("/p/livetemp/"));
    EXPECT_STREQ(def.m_szLocalFilePath, "/p/livetemp/upd.dat");
    ASSERT_TRUE(def.SetLocalFilePath("/p/livetemp"));
    EXPECT_STREQ(def.m_szLocalFilePath, "/p/livetemp/upd.dat");
    EXPECT_FALSE(def.SetLocalFilePath(""));
    EXPECT_FALSE(def.SetLocalFilePath(nullptr));
    EXPECT_FALSE(def.SetLocalFilePath(std::string(1024, 'f').c_str()));
    // Folder plus "/" plus name must stay below 1024 characters.
    EXPECT_FALSE(def.SetLocalFilePath(std::string(1016, 'f').c_str()));
    // The limit worked through: 1016 + 1 + 7 (for "upd.dat") = 1024, which is refused; 1015 + 1 +
    // 7 = 1023, which is accepted.
    EXPECT_TRUE(def.SetLocalFilePath(std::string(1015, 'f').c_str()));
}

TEST(DefFile, EncryptBufferXorsWithLowKeyByte)
{
    // This member EncryptBuffer XORs each byte with the key's low byte and returns the count. The
    // low byte of 0x16E is 0x6E, so 0x00 becomes 0x6E, 0x6E becomes 0x00, and 0x7F becomes 0x11.
    CDefFileEx def(1, nullptr);
    char buffer[] = {0x00, 0x6E, 0x7F};
    EXPECT_EQ(def.EncryptBuffer(buffer, 0x16E, 3), 3);
    EXPECT_EQ(buffer[0], 0x6E);
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(buffer[2], 0x11);
}

TEST(DefFile, ArjFileIsPayloadWithKeyedStart)
{
    TempDir dir;
    formattest::FixtureBatch batch;
    batch.Add({"def-file", dir / "d.dat", "--spec", Payload(3000)});
    batch.Add({"def-file", dir / "small.dat", "--spec", Payload(89)});
    batch.Build();
    // The payload is everything after the 56-byte header.
    const std::string payload = uctest::ReadFile(dir / "d.dat").substr(56);
    CDefFileEx def(1, nullptr);
    // GetArjFile needs a file opened by OpenFile first.
    EXPECT_FALSE(def.GetArjFile((dir / "out.arj").c_str()));  // nothing open
    ASSERT_TRUE(def.OpenFile((dir / "d.dat").c_str()));
    ASSERT_TRUE(def.GetArjFile((dir / "out.arj").c_str()));
    const std::string arj = uctest::ReadFile(dir / "out.arj");
    ASSERT_EQ(arj.size(), payload.size());
    // Only the first 90 bytes are XORed with 0x6E; the rest is copied unchanged.
    for (size_t i = 0; i < 90; ++i)
        EXPECT_EQ(static_cast<char>(arj[i] ^ 0x6E), payload[i]);
    EXPECT_EQ(arj.substr(90), payload.substr(90));
    // The output file is created with mode 0600.
    EXPECT_EQ(uctest::ModeOf(dir / "out.arj"), 0600);

    // A payload shorter than 90 bytes fails.
    ASSERT_TRUE(def.OpenFile((dir / "small.dat").c_str()));
    // 89 bytes is one short of the 90 that the keyed start covers, so the call fails.
    EXPECT_FALSE(def.GetArjFile((dir / "small.arj").c_str()));
}

}  // namespace
