// The test of a definition header against the installed product, the version-number
// rule and the dated names of incremental definition files.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/updtengine.h"

namespace {

// kSameDate carries the installed date's clock values in the definition-date layout. The "one
// second older" and "one second newer" cases show the engine treats the two as equal.
const tagKXSYSTEMTIME kInstalledDate = {2024, 3, 4, 14, 8, 5, 9, 0};
const tagKXDEFDATE kSameDate = {2024, 3, 14, 8, 5, 9};

// The base header passes every test against the engine set up in HeaderTestsInTheirOrder. It
// carries the type-5 signature, its range 2.0–2.9 covers the installed 2.5, and its zeroed
// compatibility ids are accepted with checks on, as the "fitting header" case shows.
tagDEF_HEADER BaseHeader()
{
    tagDEF_HEADER h{};
    h.dwSignature = 0xDEDF;
    h.byFromMajorVer = 2;
    h.byFromMinorVer = 0;
    h.byToMajorVer = 2;
    h.byToMinorVer = 9;
    h.stDefDate = kSameDate;
    return h;
}

// Values are truncated to uint8_t, the width of the header fields.
void Range(tagDEF_HEADER& h, int fromMajor, int fromMinor, int toMajor, int toMinor)
{
    h.byFromMajorVer = static_cast<uint8_t>(fromMajor);
    h.byFromMinorVer = static_cast<uint8_t>(fromMinor);
    h.byToMajorVer = static_cast<uint8_t>(toMajor);
    h.byToMinorVer = static_cast<uint8_t>(toMinor);
}

void Ids(tagDEF_HEADER& h, uint16_t product, uint16_t language, uint8_t platform,
         uint8_t architecture)
{
    h.stCompatibility = tagCOMPATIBILITY_INFO{product, language, platform, architecture};
}

}  // namespace

// Each case builds a fresh engine and starts code at 1000, so the call must return true exactly
// when it leaves code at 1000.
TEST(DefApplicability, HeaderTestsInTheirOrder)
{
    struct Case {
        const char* name;
        uint32_t type;
        std::function<void(tagDEF_HEADER&)> header;
        bool solo;
        bool hasIndexDate;
        tagKXDEFDATE indexDate;
        int16_t installedMinor;
        bool checks;
        uint32_t code;  // 1000: applicable
    };
    auto none = [](tagDEF_HEADER&) {};
    // Differs from kSameDate only in its last field.
    const tagKXDEFDATE secondOff = {2024, 3, 14, 8, 5, 10};
    // Cases that break two rules show which rule is tested first. "index date one second off" also
    // has from above to, yet yields 6005. Ids(5, 1, 1, 2) mismatches both platform (7003) and
    // architecture, yet yields 7004. In the solo cases, a from above the installed version and an
    // older date are accepted, while from above to is still refused.
    const Case cases[] = {
        {"fitting header", 5, none, false, false, {}, 5, true, 1000},
        {"type 5 with the type-6 signature", 5, [](auto& h) { h.dwSignature = 0xDFDF; }, false,
         false, {}, 5, true, 6004},
        {"type 6 with its signature", 6, [](auto& h) { h.dwSignature = 0xDFDF; }, false, false, {},
         5, true, 1000},
        {"type 6 with the type-5 signature", 6, none, false, false, {}, 5, true, 6004},
        {"other type numbers skip the signature", 7, [](auto& h) { h.dwSignature = 0x1234; },
         false, false, {}, 5, true, 1000},
        {"platform 3 accepts platform 2", 5, [](auto& h) { Ids(h, 5, 1, 3, 1); }, false, false, {},
         5, true, 1000},
        {"platform 1 against 2", 5, [](auto& h) { Ids(h, 5, 1, 1, 0); }, false, false, {}, 5, true,
         7003},
        {"other product", 5, [](auto& h) { Ids(h, 6, 0, 0, 0); }, false, false, {}, 5, true, 7001},
        {"other language", 5, [](auto& h) { Ids(h, 0, 2, 0, 0); }, false, false, {}, 5, true, 7002},
        {"architecture tested before platform", 5, [](auto& h) { Ids(h, 5, 1, 1, 2); }, false,
         false, {}, 5, true, 7004},
        {"checks off accept any ids", 5, [](auto& h) { Ids(h, 9, 9, 9, 9); }, false, false, {}, 5,
         false, 1000},
        {"index date equal", 5, none, false, true, kSameDate, 5, true, 1000},
        {"index date one second off, before the version tests", 5,
         [](auto& h) { Range(h, 3, 0, 2, 0); }, false, true, secondOff, 5, true, 6005},
        {"from above to", 5, [](auto& h) { Range(h, 3, 0, 2, 0); }, false, false, {}, 5, true,
         6008},
        {"from above to, solo", 5, [](auto& h) { Range(h, 3, 0, 2, 0); }, true, false, {}, 5, true,
         6008},
        {"from above the installed version", 5, [](auto& h) { Range(h, 2, 6, 3, 0); }, false,
         false, {}, 5, true, 6009},
        {"from above the installed version, solo", 5, [](auto& h) { Range(h, 2, 6, 3, 0); }, true,
         false, {}, 5, true, 1000},
        {"to below the installed version", 5, [](auto& h) { Range(h, 1, 0, 2, 4); }, false, false,
         {}, 5, true, 6010},
        {"installed 2.10 reads as 2.1", 5, [](auto& h) { Range(h, 2, 2, 2, 9); }, false, false, {},
         10, true, 6009},
        {"definitions one second older", 5, [](auto& h) { h.stDefDate.bySecond = 8; }, false,
         false, {}, 5, true, 6007},
        {"definitions one second older, solo", 5, [](auto& h) { h.stDefDate.bySecond = 8; }, true,
         false, {}, 5, true, 1000},
        {"definitions one second newer", 5, [](auto& h) { h.stDefDate.bySecond = 10; }, false,
         false, {}, 5, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKXUpdtengine engine;
        // The installed version is 2.installedMinor. With minor 10 it reads as 2.1, so the header
        // from 2.2 in the "installed 2.10" case lies above it and gives 6009.
        engine.m_curVersionInfo = tagKXVERINFO{2, c.installedMinor, kInstalledDate};
        engine.m_bPerformCompatibilityChecks = c.checks;
        // Against these ids {5, 1, 2, 1}, the "platform 3 accepts platform 2" case passes, while a
        // header with platform 1 gives 7003.
        engine.m_compatibilityInfo = tagCOMPATIBILITY_INFO{5, 1, 2, 1};
        CDefFileEx def(0x10, &engine.m_curVersionInfo);
        def.m_bIsSolo = c.solo ? 1 : 0;
        def.m_bHasIndexDate = c.hasIndexDate ? 1 : 0;
        def.m_indexDate = c.indexDate;
        tagDEF_HEADER header = BaseHeader();
        c.header(header);
        uint32_t code = 1000;
        EXPECT_EQ(engine.IsDefApplicable(c.type, &def, header, &code), c.code == 1000);
        EXPECT_EQ(code, c.code);
    }
}

// A missing definition makes both calls fail without touching code, and sets m_dwLastError to
// 1002. The reset to 1000 between the calls shows that the second call sets it on its own.
TEST(DefApplicability, MissingArgumentsSetOnlyTheLastError)
{
    CKXUpdtengine engine;
    tagDEF_HEADER header = BaseHeader();
    uint32_t code = 1000;
    EXPECT_FALSE(engine.IsDefApplicable(5, nullptr, header, &code));
    EXPECT_EQ(code, 1000u);
    EXPECT_EQ(engine.m_dwLastError, 1002u);
    engine.m_dwLastError = 1000;
    EXPECT_FALSE(engine.CheckCompatibility(tagCOMPATIBILITY_INFO{}, nullptr));
    EXPECT_EQ(engine.m_dwLastError, 1002u);
}

// The minor is read as the digits after the point, with trailing zeros dropped: 25 gives 1.25,
// while 10 and 100 both give 1.1. So 1.3 ranks above 1.25, and 1.1 equals 1.10.
TEST(DefApplicability, VersionNumbersReadTheMinorAsDecimals)
{
    CKXUpdtengine engine;
    struct Case {
        uint16_t major, minor;
        float value;
    };
    const Case cases[] = {{1, 5, 1.5f}, {1, 25, 1.25f}, {1, 10, 1.1f}, {1, 100, 1.1f},
                          {1, 0, 1.0f}, {1, 1, 1.1f},   {2, 99, 2.99f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(engine.MakeFloatVersion(c.major, c.minor), c.value)
            << c.major << "." << c.minor;
    EXPECT_GT(engine.MakeFloatVersion(1, 3), engine.MakeFloatVersion(1, 25));
    EXPECT_GT(engine.MakeFloatVersion(2, 5), engine.MakeFloatVersion(2, 25));
    EXPECT_EQ(engine.MakeFloatVersion(1, 1), engine.MakeFloatVersion(1, 10));
}

// The suffix _YYYYMMDD_HHMMSS is inserted before the last ".dat", or ".dat" is appended after it
// when the name has none: {2024, 3, 14, 8, 5, 9} gives _20240314_080509. A name already ending in
// the same dated suffix comes back unchanged.
TEST(DefApplicability, DatedNamesOfIncrementalFiles)
{
    CKXUpdtengine engine;
    tagKXDEFDATE march = {2024, 3, 14, 8, 5, 9};
    tagKXDEFDATE newYear = {2024, 1, 1, 0, 0, 0};
    struct Case {
        std::string name;
        tagKXDEFDATE* date;
        std::string out;
    };
    const Case cases[] = {
        {"update.dat", &march, "update_20240314_080509.dat"},
        {"abcdefghij_20240101_000000.dat", &newYear, "abcdefghij_20240101_000000.dat"},
        {"abc.def.dat", &newYear, "abc.def_20240101_000000.dat"},
        {"noext", &newYear, "noext_20240101_000000.dat"},
        {std::string(29, 'a'), &newYear, std::string(29, 'a') + "_20240101_000000.dat"},
        {std::string(31, 'a'), &newYear, std::string(31, 'a') + "_20240101_000000.dat"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(engine.GetDefFileNameInTesselFormat(c.name.c_str(), *c.date, out)) << c.name;
        EXPECT_EQ(out, c.out);
    }
    // A null name and a 1024-character name are both refused and leave out untouched.
    std::string out = "unchanged";
    EXPECT_FALSE(engine.GetDefFileNameInTesselFormat(nullptr, march, out));
    EXPECT_FALSE(engine.GetDefFileNameInTesselFormat(std::string(1024, 'a').c_str(), march, out));
    EXPECT_EQ(out, "unchanged");
}
