// The update check and the definition-file fetch from a local update folder written
// by the fixture builder: what a changed and an unchanged master index lead to, and
// the failure codes of every stage.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/check/check_support.h"

using checktest::FilesIn;
using checktest::SelectedNames;
using uctest::TempDir;

namespace {

using checktest::kIncrementalNodes;
using checktest::kTree;
const char kIndexDir[] = "source/index/00000002/";

// Sets an environment switch of the stand-ins for the scope.
struct EnvSwitch {
    EnvSwitch(const std::string& name, const std::string& value) : m_name(name)
    {
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvSwitch() { unsetenv(m_name.c_str()); }
    std::string m_name;
};

// Records the progress calls; optionally acts on one.
struct Progress {
    std::vector<std::pair<int, std::string>> calls;
    std::function<void(const std::string&)> action;

    static void Callback(enumUPDATE_PROGRESS_CONTEXT_ID id, const std::string& text, void* context)
    {
        auto* self = static_cast<Progress*>(context);
        self->calls.emplace_back(static_cast<int>(id), text);
        if (self->action)
            self->action(text);
    }
};

// A scratch copy of the base tree, with an engine initialised on it.
struct LocalCheck {
    explicit LocalCheck(const TempDir& tree)
    {
        checktest::CopyTree(tree, dir);
        checktest::UseLogFolder(engine, dir);
    }
    bool Init()
    {
        uint32_t err = 0;
        return engine.InitUpdateFromLocalPath(dir / "product", dir / "source", &err,
                                              &Progress::Callback, &progress);
    }
    std::string Livetemp() const { return dir / "product/livetemp/"; }

    TempDir dir;
    Progress progress;
    CKXUpdtengine engine;
};

// Built once per test program; each case works on a copy.
const TempDir& BaseTree()
{
    static TempDir tree;
    static const bool built = (checktest::BuildTree(tree, kTree), true);
    (void)built;
    return tree;
}

}  // namespace

TEST(UpdateCheckLocal, ChangedMasterIndexLeadsToIndexFilesAndApplicableDefinitions)
{
    EnvSwitch nodes("DELTAUPD_NODES_0000001c", kIncrementalNodes);
    LocalCheck check(BaseTree());
    ASSERT_TRUE(check.Init());
    bool upToDate = true;
    uint32_t err = 0;
    ASSERT_TRUE(check.engine.CheckForUpdates(&upToDate, &err)) << err;
    EXPECT_FALSE(upToDate);
    EXPECT_EQ(check.engine.m_dwNewMasterIndex, 2u);
    // Every index version is fetched; index files only for the changed types.
    EXPECT_EQ(FilesIn(check.Livetemp()),
              (std::vector<std::string>{"0000001a_index.bin", "0000001a_index.dat",
                                        "0000001b_index.bin", "0000001c_index.bin",
                                        "0000001c_index.dat", "master.bin"}));
    EXPECT_EQ(SelectedNames(check.engine, 0x1a), std::vector<std::string>{"new.dat"});
    EXPECT_EQ(SelectedNames(check.engine, 0x1b), std::vector<std::string>{});
    EXPECT_EQ(SelectedNames(check.engine, 0x1c),
              std::vector<std::string>{"inc_20240202_000000.dat"});
    ASSERT_FALSE(check.progress.calls.empty());
    EXPECT_EQ(check.progress.calls.front(),
              std::make_pair(2, check.dir / "source/master.bin"));
    EXPECT_EQ(check.progress.calls[1],
              std::make_pair(2, check.dir / "source/index/00000002/0000001a_index.bin"));

    ASSERT_TRUE(check.engine.GetApplicableUpdates(&upToDate, &err)) << err;
    EXPECT_FALSE(upToDate);
    for (CLorvexUpdateTypeEx& type : check.engine.m_lstUpdateTypes)
        for (uint32_t i = 0; i < type.GetDefinitionFileCount(); ++i) {
            CDefFileEx* def = type.GetDefFileObject(i);
            EXPECT_EQ(def->m_bIsPresent, 1u) << def->m_szDefFileName;
            EXPECT_EQ(std::string(def->m_szLocalFilePath),
                      check.Livetemp() + def->m_szDefFileName);
            EXPECT_EQ(uctest::ReadFile(def->m_szLocalFilePath),
                      uctest::ReadFile(check.dir / "source/def/" +
                                       (type.GetUpdateId() == 0x1a ? "0000001a/" : "0000001c/") +
                                       def->m_szDefFileName));
        }
}

TEST(UpdateCheckLocal, UnchangedMasterIndexIsUpToDateWithoutAnyIndexFile)
{
    LocalCheck check(BaseTree());
    checktest::Fixture({"u32", check.dir / "source/master.bin", "1"});
    ASSERT_TRUE(check.Init());
    bool upToDate = false;
    uint32_t err = 0;
    ASSERT_TRUE(check.engine.CheckForUpdates(&upToDate, &err)) << err;
    EXPECT_TRUE(upToDate);
    EXPECT_EQ(FilesIn(check.Livetemp()), std::vector<std::string>{"master.bin"});
    EXPECT_EQ(check.progress.calls.size(), 1u);
}

TEST(UpdateCheckLocal, UnchangedIndexVersionsAreUpToDateWithoutAnyIndexFile)
{
    LocalCheck check(BaseTree());
    for (const char* type : {"1a", "1c"})
        checktest::Fixture({"u32", check.dir / kIndexDir + "000000" + type + "_index.bin", "1"});
    ASSERT_TRUE(check.Init());
    bool upToDate = false;
    uint32_t err = 0;
    ASSERT_TRUE(check.engine.CheckForUpdates(&upToDate, &err)) << err;
    EXPECT_TRUE(upToDate);
    for (const std::string& name : FilesIn(check.Livetemp()))
        EXPECT_EQ(name.find("index.dat"), std::string::npos) << name;
}

namespace {

// One failing row: prepare the copy, optionally act after Init and between the
// check and the fetch, then expect the code of the stage that fails.
struct FailureCase {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    uint32_t code;
    bool atFetch = false;  // the check passes and GetApplicableUpdates fails
    std::function<void(LocalCheck&)> afterInit = nullptr;
    std::function<void(LocalCheck&)> beforeFetch = nullptr;
    const char* nodes = kIncrementalNodes;
    const char* listResult = "1";  // the incremental library's answer
};

void RunFailureTable(const std::vector<FailureCase>& cases)
{
    // Every row's files are written first, by one run of the fixture builder.
    std::vector<std::unique_ptr<LocalCheck>> checks;
    {
        checktest::FixtureBatch batch;
        for (const FailureCase& c : cases) {
            checks.push_back(std::make_unique<LocalCheck>(BaseTree()));
            if (c.prepare)
                c.prepare(checks.back()->dir);
        }
    }
    for (size_t row = 0; row < cases.size(); ++row) {
        const FailureCase& c = cases[row];
        LocalCheck& check = *checks[row];
        SCOPED_TRACE(c.name);
        EnvSwitch nodes("DELTAUPD_NODES_0000001c", c.nodes);
        EnvSwitch result("DELTAUPD_RESULT", c.listResult);
        ASSERT_TRUE(check.Init());
        if (c.afterInit)
            c.afterInit(check);
        bool upToDate = false;
        uint32_t err = 0;
        bool checked = check.engine.CheckForUpdates(&upToDate, &err);
        if (!c.atFetch) {
            EXPECT_FALSE(checked);
            EXPECT_EQ(err, c.code);
            EXPECT_EQ(check.engine.m_dwLastError, c.code);
            continue;
        }
        ASSERT_TRUE(checked) << err;
        if (c.beforeFetch)
            c.beforeFetch(check);
        EXPECT_FALSE(check.engine.GetApplicableUpdates(&upToDate, &err));
        EXPECT_EQ(err, c.code);
    }
}

std::function<void(const TempDir&)> Remove(const std::string& path)
{
    return [path](const TempDir& d) { ASSERT_EQ(unlink((d / path).c_str()), 0); };
}

std::function<void(const TempDir&)> Write(const std::string& path, const std::string& bytes)
{
    return [path, bytes](const TempDir& d) { uctest::WriteFile(d / path, bytes); };
}

// Replaces the new index file of type 0x1a by one holding the given entries.
std::function<void(const TempDir&)> NewIndex(const std::string& spec)
{
    return [spec](const TempDir& d) {
        checktest::Fixture({"index", "--spec", spec, d / kIndexDir + "0000001a_index.dat"});
    };
}

std::function<void(LocalCheck&)> FolderAt(const std::string& name)
{
    return [name](LocalCheck& c) { ASSERT_EQ(mkdir((c.Livetemp() + name).c_str(), 0755), 0); };
}

// Rewrites the source's new.dat with another header (its index entry stays).
std::function<void(const TempDir&)> NewDef(const std::string& spec)
{
    return [spec](const TempDir& d) {
        checktest::Fixture({"def-file", "--spec", spec, d / "source/def/0000001a/new.dat"});
    };
}

std::function<void(const TempDir&)> Both(std::function<void(const TempDir&)> a,
                                         std::function<void(const TempDir&)> b)
{
    return [a, b](const TempDir& d) {
        a(d);
        b(d);
    };
}

const char kInRange[] = R"("from": [5, 0], "to": [5, 9], "date": "2024-02-01 00:00:00")";

std::string Entry(const std::string& extra)
{
    return std::string(R"({"signature": "type2", "entries": [{"frequency": "d", )") + kInRange +
           ", " + extra + "}]}";
}

}  // namespace

TEST(UpdateCheckLocal, FailuresOfTheCheckStages)
{
    RunFailureTable({
        {"master.bin missing in the source", Remove("source/master.bin"), 5001},
        {"index version missing", Remove(std::string(kIndexDir) + "0000001a_index.bin"), 5002},
        {"index file missing", Remove(std::string(kIndexDir) + "0000001a_index.dat"), 5003},
        {"master.bin cannot be copied", nullptr, 5005, false, FolderAt("master.bin")},
        {"index version cannot be copied", nullptr, 5006, false, FolderAt("0000001a_index.bin")},
        {"index file cannot be copied", nullptr, 5007, false, FolderAt("0000001a_index.dat")},
        {"master.bin of 3 bytes", Write("source/master.bin", "abc"), 6001},
        {"index version of 8 bytes", Write(std::string(kIndexDir) + "0000001a_index.bin", "12345678"),
         6002},
        {"index file with another type's signature",
         NewIndex(R"({"signature": "type3", "entries": [{"name": "x.dat"}]})"), 6003},
        {"index file with a bad checksum",
         NewIndex(R"({"signature": "type2", "entries": [{"name": "x.dat"}], "checksum_delta": 1})"),
         6003},
    });
}

TEST(UpdateCheckLocal, FailuresOfTheSelection)
{
    auto withIds = [](const char* ids) {
        return Both(NewIndex(Entry(std::string(R"("name": "x.dat", "compat": )") + ids)),
                    [](const TempDir& d) {
                        checktest::Fixture({"enupinfo", "--compat", "5,1,2,1",
                                      d / "product/enupinfo.dat"});
                    });
    };
    RunFailureTable({
        {"a major entry, even out of range",
         NewIndex(R"({"signature": "type2", "entries": [{"frequency": "j", "from": [6, 0],
                     "to": [6, 9], "name": "major.dat"}]})"),
         6003},
        {"257 entries",
         NewIndex(std::string(R"({"signature": "type2", "repeat": 257, "entries": [{)") +
                  kInRange + R"(, "name": "x.dat"}]})"),
         6003},
        {"other product", withIds("[9, 0, 0, 0]"), 7001},
        {"other language", withIds("[0, 9, 0, 0]"), 7002},
        {"other platform", withIds("[0, 0, 1, 0]"), 7003},
        {"other architecture", withIds("[0, 0, 0, 9]"), 7004},
        {"entry name that names a folder", NewIndex(Entry(R"("name": "a/b.dat")")), 1006},
        {"incremental name that names a folder", nullptr, 1006, false, nullptr, nullptr,
         "sub/inc.dat,0,1,20240202000000"},
        {"incremental library missing", Remove("product/deltaupd.so"), 8001},
        {"incremental list refused", nullptr, 8002, false, nullptr, nullptr, kIncrementalNodes,
         "0"},
    });
}

TEST(UpdateCheckLocal, FailuresOfTheDefinitionFetch)
{
    const std::string header = R"("frequency": "d", )";
    RunFailureTable({
        {"definition file missing", Remove("source/def/0000001a/new.dat"), 5004, true},
        {"definition file cannot be copied", nullptr, 5008, true, nullptr, FolderAt("new.dat")},
        {"bad checksum", NewDef("{" + header + kInRange + R"(, "checksum": 1})"), 6004, true},
        {"date differs from the incremental list",
         [](const TempDir& d) {
             checktest::Fixture({"def-file", "--spec", std::string("{") + kInRange + "}",
                           d / "source/def/0000001c/abcdefghij_20240101_000000.dat"});
         },
         6005, true, nullptr, nullptr, "abcdefghij_20240101_000000.dat,0,1,20240303000000"},
        {"definitions older than the installed ones",
         NewDef("{" + header + R"("from": [5, 0], "to": [5, 9], "date": "2023-06-01 00:00:00"})"),
         6007, true},
        {"range from above to",
         NewDef("{" + header + R"("from": [6, 0], "to": [5, 0], "date": "2024-02-01 00:00:00"})"),
         6008, true},
        {"range above the installed version",
         NewDef("{" + header + R"("from": [5, 5], "to": [5, 9], "date": "2024-02-01 00:00:00"})"),
         6009, true},
        {"range below the installed version",
         NewDef("{" + header + R"("from": [5, 0], "to": [5, 1], "date": "2024-02-01 00:00:00"})"),
         6010, true},
        {"header for another product",
         Both(NewDef("{" + header + kInRange + R"(, "compat": [9, 0, 0, 0]})"),
              [](const TempDir& d) {
                  checktest::Fixture({"enupinfo", "--compat", "5,1,2,1", d / "product/enupinfo.dat"});
              }),
         7001, true},
    });
}

// A standard exception is caught by the fetch phase, which records its text; any other
// kind passes the phase and is caught by the operation itself. Both end in 1004.
TEST(UpdateCheckLocal, ExceptionInAFetchGives1004)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* lastException;
        const char* logLine;
    };
    const Case cases[] = {
        {"standard", [] { throw std::runtime_error("host failed"); }, "host failed",
         "Error: Exception (host failed)"},
        {"other", [] { throw 7; }, "", "Error: Exception (unknown exception), Code(1004)"},
    };
    for (const Case& c : cases) {
        LocalCheck check(BaseTree());
        check.progress.action = [&c](const std::string&) { c.thrower(); };
        ASSERT_TRUE(check.Init()) << c.name;
        bool upToDate = false;
        uint32_t err = 0;
        EXPECT_FALSE(check.engine.CheckForUpdates(&upToDate, &err)) << c.name;
        EXPECT_EQ(err, 1004u) << c.name;
        EXPECT_EQ(check.engine.m_dwLastError, 1004u) << c.name;
        EXPECT_EQ(check.engine.m_strLastException, c.lastException) << c.name;
        const std::string log = uctest::ReadFile(check.dir / "logs/updtengine.log");
        EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << "\n" << log;
    }
}

TEST(UpdateCheckLocal, StopBetweenTwoTypesEndsTheCheckBeforeTheNextFetch)
{
    LocalCheck check(BaseTree());
    check.progress.action = [&check](const std::string& source) {
        if (source.find("0000001a_index.bin") != std::string::npos)
            check.engine.NotifyStopUpdate();
    };
    ASSERT_TRUE(check.Init());
    bool upToDate = false;
    uint32_t err = 0;
    EXPECT_FALSE(check.engine.CheckForUpdates(&upToDate, &err));
    EXPECT_EQ(err, 1001u);
    EXPECT_EQ(check.progress.calls.back().second,
              check.dir / "source/index/00000002/0000001a_index.bin");
}

TEST(UpdateCheckLocal, StagesRefuseMissingArguments)
{
    CKXUpdtengine engine;
    bool flag = false;
    uint32_t err = 1000;
    using Stage = bool (CKXUpdtengine::*)(bool*, uint32_t*);
    for (Stage stage : {&CKXUpdtengine::GetAndCheckMasterIndex,
                        &CKXUpdtengine::GetAndCheckIndexBinFiles,
                        &CKXUpdtengine::GetAndCheckIndexDatFiles,
                        &CKXUpdtengine::GetAndCheckDefinitionFiles, &CKXUpdtengine::GetDatFileNames}) {
        engine.m_dwLastError = 1000;
        EXPECT_FALSE((engine.*stage)(nullptr, &err));
        EXPECT_FALSE((engine.*stage)(&flag, nullptr));
        EXPECT_EQ(engine.m_dwLastError, 1002u);
        EXPECT_EQ(err, 1000u);
    }
}
