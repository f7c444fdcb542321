// Whole update cycles from a local update folder through the shared engine, driven
// by the host program's driver: what the host is handed in each process context,
// what ends up in the product folder, and how each failure of the extraction and
// apply phases ends the cycle.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/host_driver.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/scripted_inetfetch.h"
#include "tests/support/test_support.h"

namespace {

using uctest::ReadFile;

// Every per-update name the tests build starts with this id: the _index.bin and _index.dat files,
// the def/<id> source folder, the DELTAUPD_NODES_ variable and the _preup/_pstup plug-in paths.
const char kId[] = "0000001a";  // update id 26

// Returns bare names, not paths, of the regular files directly in folder. lstat keeps symlinks,
// FIFOs and subfolders out, and "." and ".." drop out as directories. A folder that cannot be
// opened gives an empty set, so the emptiness checks on upgrade and livetemp also pass when that
// folder no longer exists.
std::set<std::string> RegularFiles(const std::string& folder)
{
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent* entry = readdir(dir)) {
        struct stat st;
        const std::string path = folder + "/" + entry->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.insert(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Value of "key": "value" in the builder's JSON summary.
std::string JsonString(const std::string& json, const std::string& key)
{
    // Takes the first place the quoted key appears anywhere in the text, then the first quote
    // after the next colon, with no escape handling. For {"k": "v"} and key k this gives v, and a
    // missing key gives "".
    const size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return "";
    const size_t open = json.find('"', json.find(':', at) + 1);
    const size_t close = json.find('"', open + 1);
    return json.substr(open + 1, close - open - 1);
}

// One product folder and update source, with two definition files of one update
// type: "upd_b" (5 January) listed before "upd_a" (3 January).
struct Tree {
    // Becomes the "type" of the single entry in "types". The value 1 also makes Build export the
    // DELTAUPD_NODES_ variable that the builder reports.
    int updateType = 2;
    // Both definitions get the same frequency letter and restart value, so one Tree describes a
    // single plug-in naming and restart behaviour.
    char frequency = 'd';
    int restart = 0;
    int flags = 1;  // bit 0 connection-check folder, bit 1 patch version
    // When false, neither archive lists scanver.cnf, which the failure table expects to end
    // extraction with 3004.
    bool scanverInArchive = true;
    // This text is pasted raw after upd_a's "files" array inside its object, so each use starts
    // with a comma.
    std::string defExtraA;  // more JSON keys of upd_a's definition
};

// Members are initialised in declaration order, so tmp comes first and the path members below can
// be built from it. Each test gets its own scratch folder with product, source, logs and the
// shared log file inside.
class ApplyCycle : public ::testing::Test {
public:
    uctest::TempDir tmp;
    std::string product = tmp / "product";
    std::string source = tmp / "source";
    std::string logs = tmp / "logs";
    std::string standinLog = tmp / "standin.log";
    // All environment changes go through SetEnv, so this object holds every variable a test sets.
    uctest::ScopedEnv env;

    void SetUp() override
    {
        // The log folder has to exist before any cycle, because Options hands it to the host as
        // the engine's log folder.
        mkdir(logs.c_str(), 0755);
        // The libraries the engine loads append their lines to this file, and Log() reads it back,
        // for example for the "mergeupd" checks.
        SetEnv("STANDIN_LOG", standinLog);
    }

    void SetEnv(const std::string& name, const std::string& value) { env.Set(name, value); }

    // Gives the path of a scanver.cnf fixture built under the scratch folder for these version
    // numbers and this date.
    std::string Scanver(int major, int minor, const std::string& date)
    {
        return uctest::ScanverFixture(tmp.path(), major, minor, date);
    }

    // upd_a carries the before-update flags with one library and upd_b the after-update flags with
    // two. With the executable added, the host should therefore see 1+1 = 2 before entries and 1+2
    // = 3 after entries. Both share the version range from 5.0 to 5.9.
    void Build(const Tree& t)
    {
        const std::string scanA = Scanver(7, 1, "2024-01-03 01:02:03");
        const std::string scanB = Scanver(9, 99, "2024-01-05 06:07:08");
        // Returns the scanver.cnf entry with its leading comma, or nothing, so it can be appended
        // to either "files" array.
        auto scan = [&](const std::string& file) {
            return t.scanverInArchive ? ", {\"name\": \"scanver.cnf\", \"file\": \"" + file + "\"}"
                                      : std::string();
        };
        const std::string common = "\"frequency\": \"" + std::string(1, t.frequency) +
                                   "\", \"restart\": " + std::to_string(t.restart) +
                                   ", \"from\": [5, 0], \"to\": [5, 9]";
        const std::string defB =
            "{\"name\": \"upd_b.dat\", \"header\": {" + common +
            ", \"date\": \"2024-01-05 00:00:00\", \"flags\": {\"after_exe\": 1, \"after_show\": 1,"
            " \"after_wait\": 1, \"after_dll\": 1}, \"after_dll_count\": 2},"
            " \"files\": [{\"name\": \"engine.bin\", \"text\": \"engine B\"}" + scan(scanB) + "]}";
        const std::string defA =
            "{\"name\": \"upd_a.dat\", \"header\": {" + common +
            ", \"date\": \"2024-01-03 00:00:00\", \"flags\": {\"before_exe\": 1, \"before_wait\": 1,"
            " \"before_dll\": 1}, \"before_dll_count\": 1},"
            " \"files\": [{\"name\": \"engine.bin\", \"text\": \"engine A\"},"
            " {\"name\": \"rules.db\", \"text\": \"rules A\"}" + scan(scanA) + "]" + t.defExtraA + "}";
        // The installed product is version 5.3 with master 1 and the source offers master 2. The
        // definitions are listed B before A, which lets the test check that extraction reorders
        // them by date.
        const std::string spec =
            "{\"installed\": {\"version\": [5, 3], \"date\": \"2024-01-01 00:00:00\", \"master\": 1},"
            " \"source\": {\"master\": 2},"
            " \"types\": [{\"id\": 26, \"type\": " + std::to_string(t.updateType) +
            ", \"folder\": \"\", \"flags\": " + std::to_string(t.flags) +
            ", \"installed_index_bin\": 1, \"new_index_bin\": 2, \"defs\": [" + defB + ", " + defA +
            "]}]}";
        // Builds the product and source folders from the spec and returns the builder's JSON
        // summary. The assert only checks that a "files" key is present, and prints the whole
        // summary when it is not.
        const std::string summary = uctest::FixtureOutput({"tree", "--spec", spec, "--product", product,
                                             "--source", source, "--standins", UC_STANDIN_DIR});
        ASSERT_NE(summary.find("\"files\""), std::string::npos) << summary;
        // Only type 1 exports the builder's value under DELTAUPD_NODES_<id>; every other type
        // leaves it unset.
        const std::string nodesKey = std::string("DELTAUPD_NODES_") + kId;
        if (t.updateType == 1)
            SetEnv(nodesKey, JsonString(summary, nodesKey));
    }

    // Only the engine library and the four folders are filled in. Tests change their own copy, for
    // example fetch, beforeStep, refuseContext or urls.
    uchost::HostOptions Options() const
    {
        uchost::HostOptions o;
        o.engineLibrary = std::string(UC_PRODUCT_DIR) + "/updtengine.so";
        o.productDir = product;
        o.sourceDir = source;
        o.logDir = logs;
        return o;
    }

    // The whole file is returned, so callers search it with find rather than match it line by
    // line.
    std::string Log() const { return ReadFile(standinLog); }
};

// What the host receives for each update type, and what the product folder then holds.
struct TypeCase {
    int updateType;
    char frequency;
    int restart;
    int flags;
    bool restartExpected;
    const char* word;  // plug-in name part of the frequency
};

// gtest finds this overload by argument-dependent lookup and uses it for parameter text in failure
// messages instead of a byte dump.
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << "type " << c.updateType << ", letter " << c.frequency << ", restart " << c.restart;
}

class ApplyCycleByType : public ApplyCycle, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ApplyCycleByType, HandsOverEverythingAndTheNextCycleIsUpToDate)
{
    const TypeCase& c = GetParam();
    Tree tree;
    tree.updateType = c.updateType;
    tree.frequency = c.frequency;
    tree.restart = c.restart;
    tree.flags = c.flags;
    Build(tree);
    // Taken before the cycle so the later check demands exactly these names plus the new ones,
    // with no extras.
    const std::set<std::string> before = RegularFiles(product);

    const uchost::HostReport r = uchost::RunUpdateCycle(Options());
    // On failure the message adds the host's description and the engine's own log.
    ASSERT_EQ(r.failedStep, "") << uchost::Describe(r) << ReadFile(logs + "/updtengine.log");
    EXPECT_FALSE(r.upToDate);
    // 1000 is the code of a completed cycle in every table here; failures carry other codes.
    EXPECT_EQ(r.code, 1000u);

    // Extraction goes oldest definition date first, whatever the listed order.
    const std::vector<std::string> extracted =
        c.updateType == 1
            ? std::vector<std::string>{"upd_a_20240103_000000.dat", "upd_b_20240105_000000.dat"}
            : std::vector<std::string>{"upd_a.dat", "upd_b.dat"};
    // Type 1 names get the header date appended as digits. For example, upd_a with header date
    // 01/03 at 00:00:00 becomes upd_a_20240103_000000.dat. Other types keep the plain names.
    EXPECT_EQ(r.extracting, extracted);

    // Only the type 1 row expects context 1. Type 2 with restart 1 does not ask for it.
    std::vector<int> contexts;
    if (c.restartExpected)
        contexts.push_back(1);
    contexts.insert(contexts.end(), {2, 3, 4, 5});
    EXPECT_EQ(r.contexts, contexts);
    EXPECT_EQ(r.restartRequested, c.restartExpected);

    const std::string upgrade = product + "/upgrade/";
    const std::string livetemp = product + "/livetemp/";
    const std::string id = kId;
    ASSERT_EQ(r.before.size(), 2u);
    // The before-update plug-ins run from the upgrade folder; the executable is hidden and waited
    // for, and the library follows with "1.so". For type 2 the two paths end in _preupmon and
    // _preupmon1.so.
    EXPECT_TRUE(r.before[0].executable);
    EXPECT_FALSE(r.before[0].showWindow);
    EXPECT_TRUE(r.before[0].waitForCompletion);
    EXPECT_EQ(r.before[0].path, upgrade + id + "_preup" + c.word);
    EXPECT_FALSE(r.before[1].executable);
    EXPECT_EQ(r.before[1].path, upgrade + id + "_preup" + c.word + "1.so");
    // The after-update plug-ins are taken from the product folder itself. The executable is shown
    // and waited for, and the two libraries end in 1.so and 2.so.
    ASSERT_EQ(r.after.size(), 3u);
    EXPECT_TRUE(r.after[0].executable);
    EXPECT_TRUE(r.after[0].showWindow);
    EXPECT_TRUE(r.after[0].waitForCompletion);
    EXPECT_EQ(r.after[0].path, product + "/" + id + "_pstup" + c.word);
    EXPECT_EQ(r.after[1].path, product + "/" + id + "_pstup" + c.word + "1.so");
    EXPECT_EQ(r.after[2].path, product + "/" + id + "_pstup" + c.word + "2.so");
    EXPECT_FALSE(r.after[2].executable || r.after[2].showWindow || r.after[2].waitForCompletion);

    // The upgrade part of the list is a set; the index and master files follow in order.
    const std::set<std::string> upgradeExpected = {upgrade + "engine.bin", upgrade + "rules.db",
                                                   upgrade + "scanver.cnf"};
    // With flags 1 this tail holds 3 entries and the list 3+3 = 6; bit 1 adds index.dat before
    // master.bin, giving 7.
    std::vector<std::string> tail = {livetemp + id + "_index.dat", livetemp + id + "_index.bin"};
    if (c.flags & 2)
        tail.push_back(livetemp + "index.dat");
    tail.push_back(livetemp + "master.bin");
    ASSERT_EQ(r.filesToInstall.size(), upgradeExpected.size() + tail.size());
    // Only the first three entries are compared as a set, because the order in which the upgrade
    // folder is listed is not fixed.
    const std::set<std::string> upgradeGot(r.filesToInstall.begin(),
                                           r.filesToInstall.begin() + upgradeExpected.size());
    EXPECT_EQ(upgradeGot, upgradeExpected);
    EXPECT_EQ(std::vector<std::string>(r.filesToInstall.begin() + upgradeExpected.size(),
                                       r.filesToInstall.end()),
              tail);

    // From the installed version to the installed numbers with the extracted date.
    ASSERT_TRUE(r.haveVersions);
    // The from side is the installed 5.3 on day 1. The to side keeps those numbers but takes the
    // date and time from upd_b's scanver.cnf (06:07:08), not from upd_b's header time or that
    // file's 9.99.
    const tagUPDTENGINE_UPDATE_INFORMATION v = r.versions;
    EXPECT_EQ(v.shFromMajor, 5);
    EXPECT_EQ(v.shFromMinor, 3);
    EXPECT_EQ(v.stFromDate.wYear, 2024);
    EXPECT_EQ(v.stFromDate.wDay, 1);
    EXPECT_EQ(v.shToMajor, 5);
    EXPECT_EQ(v.shToMinor, 3);
    EXPECT_EQ(v.stToDate.wYear, 2024);
    EXPECT_EQ(v.stToDate.wMonth, 1);
    EXPECT_EQ(v.stToDate.wDay, 5);
    EXPECT_EQ(v.stToDate.wHour, 6);
    EXPECT_EQ(v.stToDate.wMinute, 7);
    EXPECT_EQ(v.stToDate.wSecond, 8);

    // The product folder holds exactly the new files, byte for byte.
    const std::string index = source + "/index/00000002/";
    // Both archives carry engine.bin and upd_b is extracted last, so B's copy wins. rules.db
    // exists only in A.
    EXPECT_EQ(ReadFile(product + "/engine.bin"), "engine B");
    EXPECT_EQ(ReadFile(product + "/rules.db"), "rules A");
    // The installed scanver.cnf matches a 5.3 fixture with upd_b's scanver date: the installed
    // version numbers are kept and only the date moves.
    EXPECT_EQ(ReadFile(product + "/scanver.cnf"), ReadFile(Scanver(5, 3, "2024-01-05 06:07:08")));
    EXPECT_EQ(ReadFile(product + "/master.bin"), ReadFile(source + "/master.bin"));
    EXPECT_EQ(ReadFile(product + "/" + id + "_index.bin"), ReadFile(index + id + "_index.bin"));
    EXPECT_EQ(ReadFile(product + "/" + id + "_index.dat"), ReadFile(index + id + "_index.dat"));
    std::set<std::string> expectedFiles = before;
    for (const char* name : {"engine.bin", "rules.db", "scanver.cnf", "master.bin"})
        expectedFiles.insert(name);
    expectedFiles.insert(id + "_index.bin");
    expectedFiles.insert(id + "_index.dat");
    if (c.flags & 2) {
        expectedFiles.insert("index.dat");
        EXPECT_EQ(ReadFile(product + "/index.dat"), ReadFile(index + id + "_index.dat"));
    }
    // Exact set equality, so any leftover or extra regular file in the product folder fails the
    // test.
    EXPECT_EQ(RegularFiles(product), expectedFiles);
    EXPECT_TRUE(RegularFiles(product + "/upgrade").empty());
    EXPECT_TRUE(RegularFiles(product + "/livetemp").empty());

    // Incremental types merge their index through the merge library and finalise it.
    const std::string log = Log();
    // The argument lists are checked as written in the log: the product folder, 1, the id and 0
    // for MergeA, and the product folder plus the same with a slash for FinalizeA.
    if (c.updateType == 1) {
        EXPECT_NE(log.find("mergeupd MergeA " + product + " 1 " + id + " 0"), std::string::npos)
            << log;
        EXPECT_NE(log.find("mergeupd FinalizeA " + product + " " + product + "/"), std::string::npos)
            << log;
    } else {
        EXPECT_EQ(log.find("mergeupd"), std::string::npos) << log;
    }

    // A second cycle over the same folders finds nothing newer: it hands the host no context at
    // all and still reports no failed step.
    const uchost::HostReport second = uchost::RunUpdateCycle(Options());
    EXPECT_EQ(second.failedStep, "") << uchost::Describe(second);
    EXPECT_TRUE(second.upToDate);
    EXPECT_TRUE(second.contexts.empty());
}

// Type 3 appears twice so that both frequency letters are covered, giving "day" for 'e' and "fix"
// for 'i'. The generated names are Type1_i_restart, Type2_h_restart, Type3_e and Type3_i.
INSTANTIATE_TEST_SUITE_P(UpdateTypes, ApplyCycleByType,
                         ::testing::Values(TypeCase{1, 'i', 1, 1, true, "fix"},
                                           TypeCase{2, 'h', 1, 3, false, "mon"},
                                           TypeCase{3, 'e', 0, 1, false, "day"},
                                           TypeCase{3, 'i', 0, 1, false, "fix"}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             return "Type" + std::to_string(info.param.updateType) + "_" +
                                    std::string(1, info.param.frequency) +
                                    (info.param.restart ? "_restart" : "");
                         });

// Each failure of the extraction and apply phases: where the cycle ends, with which
// code, and what the host saw until then.
struct FailureCase {
    const char* name;
    int updateType;
    std::function<void(Tree&)> tree;
    std::function<void(ApplyCycle&, uchost::HostOptions&)> arrange;
    const char* failedStep;  // "" when the cycle still succeeds
    uint32_t code;
    std::vector<int> contexts;
    size_t extracted;  // progress calls of context 3
};

// The default tree edit for rows that only change the environment or the options.
void Nothing(Tree&) {}

// Written as rules.db's files.lst digest in the digest-mismatch cases, which expect 9003 after the
// first archive.
const std::string kBadDigest = "00000000000000000000000000000000";

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ApplyCycleFailure : public ApplyCycle, public ::testing::WithParamInterface<FailureCase> {};

void NoArrange(ApplyCycle&, uchost::HostOptions&) {}

// Extraction failures end with no contexts, and extracted counts the archives reached. With letter
// 'i' and restart 1, type 2 here does start with context 1, so each refusal row lists the contexts
// up to and including the refused one. Refusing context 4 or 5 still ends in 1000 with all five
// contexts.
const FailureCase kFailures[] = {
    {"definition file not fetched before extraction", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.fetch = false; }, "extract", 1007, {}, 0},
    {"definition file gone from livetemp before extraction", 2, Nothing,
     [](ApplyCycle& t, uchost::HostOptions& o) {
         // Removing the file just before the extract step lets one progress call happen and then
         // fails with 9002, unlike the unfetched case, which fails with 1007 before any progress
         // call.
         const std::string file = t.product + "/livetemp/upd_a.dat";
         // The host calls this with the step's name before running each step.
         o.beforeStep = [file](const std::string& step) {
             if (step == "extract")
                 unlink(file.c_str());
         };
     },
     "extract", 9002, {}, 1},
    {"archive library fails", 2, Nothing,
     [](ApplyCycle& t, uchost::HostOptions&) { t.SetEnv("DEARC32_EXTRACT_RESULT", "-3"); },
     "extract", 9002, {}, 1},
    {"archive library missing", 2, Nothing,
     [](ApplyCycle& t, uchost::HostOptions&) { unlink((t.product + "/dearc32.so").c_str()); },
     "extract", 9001, {}, 0},
    {"archive library refuses to initialise", 2, Nothing,
     [](ApplyCycle& t, uchost::HostOptions&) { t.SetEnv("DEARC32_INIT_RESULT", "0"); }, "extract",
     9001, {}, 0},
    {"files.lst digest mismatch", 2,
     [](Tree& t) { t.defExtraA = ", \"files_lst_md5\": {\"rules.db\": \"" + kBadDigest + "\"}"; },
     NoArrange, "extract", 9003, {}, 1},
    {"files.lst names a file the archive lacks", 3,
     [](Tree& t) {
         // files.lst names a file that the archive does not contain. With type 3 this fails as the
         // digest mismatch does, after one archive with 9003.
         t.defExtraA = ", \"files_lst_extra\": [{\"name\": \"absent.bin\", \"text\": \"x\"}]";
     },
     NoArrange, "extract", 9003, {}, 1},
    {"merge fails with the merge library's 1012", 1, Nothing,
     [](ApplyCycle& t, uchost::HostOptions&) {
         // The merge library reports failure with error 1012, which the engine maps to 8005. Any
         // other error, such as 7, gives 8004, and a missing library gives 8003. All three are
         // reached after both archives were extracted.
         t.SetEnv("MERGEUPD_RESULT", "0");
         t.SetEnv("MERGEUPD_ERROR", "1012");
     },
     "extract", 8005, {}, 2},
    {"merge fails with another error", 1, Nothing,
     [](ApplyCycle& t, uchost::HostOptions&) {
         t.SetEnv("MERGEUPD_RESULT", "0");
         t.SetEnv("MERGEUPD_ERROR", "7");
     },
     "extract", 8004, {}, 2},
    {"merge library missing", 1, Nothing,
     [](ApplyCycle& t, uchost::HostOptions&) { unlink((t.product + "/mergeupd.so").c_str()); },
     "extract", 8003, {}, 2},
    {"no scanver.cnf in the archives", 2, [](Tree& t) { t.scanverInArchive = false; }, NoArrange,
     "extract", 3004, {}, 2},
    {"stop between files", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.stopAtExtracting = 2; }, "extract", 1001, {}, 2},
    {"false answer to the restart request", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.refuseContext = 1; }, "apply", 1001, {1}, 2},
    {"false answer to the before-update list", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.refuseContext = 2; }, "apply", 1001, {1, 2}, 2},
    {"false answer to the files to install", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.refuseContext = 3; }, "apply", 1001, {1, 2, 3},
     2},
    {"false answer to the after-update list", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.refuseContext = 4; }, "", 1000, {1, 2, 3, 4, 5},
     2},
    {"false answer to the final notification", 2, Nothing,
     [](ApplyCycle&, uchost::HostOptions& o) { o.refuseContext = 5; }, "", 1000, {1, 2, 3, 4, 5},
     2},
};

// Every row starts from letter 'i' and restart 1. The row's tree edit runs after that, so it can
// override them.
TEST_P(ApplyCycleFailure, EndsTheCycleAsSpecified)
{
    const FailureCase& c = GetParam();
    Tree tree;
    tree.updateType = c.updateType;
    tree.frequency = 'i';
    tree.restart = 1;
    c.tree(tree);
    Build(tree);
    uchost::HostOptions options = Options();
    c.arrange(*this, options);
    const uchost::HostReport r = uchost::RunUpdateCycle(options);
    EXPECT_EQ(r.failedStep, c.failedStep) << uchost::Describe(r);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.contexts, c.contexts);
    // extracting holds one entry per progress call of context 3, so its size is the number of
    // archives reached.
    EXPECT_EQ(r.extracting.size(), c.extracted);
    // Whatever happened, the engine's release leaves no working files behind.
    EXPECT_TRUE(RegularFiles(product + "/upgrade").empty());
    EXPECT_TRUE(RegularFiles(product + "/livetemp").empty());
}

// Every character that is not alphanumeric becomes an underscore, so gtest accepts the names. For
// example, "files.lst digest mismatch" becomes files_lst_digest_mismatch.
INSTANTIATE_TEST_SUITE_P(Table, ApplyCycleFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Type 1 normally merges after extraction. Failing on the first archive must therefore stop before
// any merge line is logged.
TEST_F(ApplyCycle, ExtractionFailureWithoutHttpDeletesNothingAndSkipsTheMerge)
{
    // A files.lst mismatch in the first archive: the merge library is never called
    // and no later archive is extracted.
    Tree tree;
    tree.updateType = 1;
    tree.defExtraA = ", \"files_lst_md5\": {\"rules.db\": \"" + kBadDigest + "\"}";
    Build(tree);
    const uchost::HostReport r = uchost::RunUpdateCycle(Options());
    EXPECT_EQ(r.failedStep, "extract");
    EXPECT_EQ(r.code, 9003u);
    EXPECT_EQ(r.extracting.size(), 1u);
    EXPECT_EQ(Log().find("mergeupd"), std::string::npos);
}

// archive_extra puts a mergeupd.so into upd_a's archive, so it lands in upgrade and the MergeA
// line names that folder.
TEST_F(ApplyCycle, MergeLibraryInUpgradeFolderWinsOverTheProductFolder)
{
    Tree tree;
    tree.updateType = 1;
    tree.defExtraA = ", \"archive_extra\": [{\"name\": \"mergeupd.so\", \"file\": \"" +
                     std::string(UC_STANDIN_DIR) + "/mergeupd.so\"}]";
    Build(tree);
    const uchost::HostReport r = uchost::RunUpdateCycle(Options());
    ASSERT_EQ(r.failedStep, "") << uchost::Describe(r);
    const std::string log = Log();
    EXPECT_NE(log.find("mergeupd MergeA " + product + "/upgrade 1 "), std::string::npos) << log;
    // The clean-up's finalize always comes from the product folder, where the host
    // has by then installed the new copy.
    EXPECT_NE(log.find("mergeupd FinalizeA " + product + " "), std::string::npos) << log;
}

// Before the apply step a subfolder with a file, a symlink and a FIFO are added to upgrade. The
// count of 6 is the three extracted files plus the three-entry tail of flags 1.
TEST_F(ApplyCycle, OnlyRegularFilesOfTheUpgradeFolderItselfAreListed)
{
    Build(Tree{});
    uchost::HostOptions options = Options();
    const std::string upgrade = product + "/upgrade";
    options.beforeStep = [&](const std::string& step) {
        if (step != "apply")
            return;
        mkdir((upgrade + "/sub").c_str(), 0755);
        uctest::WriteFile(upgrade + "/sub/inner.bin", "inner");
        symlink((product + "/master.bin").c_str(), (upgrade + "/link.bin").c_str());
        mkfifo((upgrade + "/pipe").c_str(), 0600);
    };
    const uchost::HostReport r = uchost::RunUpdateCycle(options);
    ASSERT_EQ(r.failedStep, "") << uchost::Describe(r);
    for (const std::string& file : r.filesToInstall) {
        EXPECT_EQ(file.find("/sub"), std::string::npos) << file;
        EXPECT_EQ(file.find("link.bin"), std::string::npos) << file;
        EXPECT_EQ(file.find("/pipe"), std::string::npos) << file;
    }
    EXPECT_EQ(r.filesToInstall.size(), 6u);
}

// With the upgrade folder gone, the before-update list still reaches the host as context 2, and
// the cycle then stops with 1003.
TEST_F(ApplyCycle, UnlistableUpgradeFolderFailsTheApplyWithPathNotFound)
{
    Build(Tree{});
    uchost::HostOptions options = Options();
    const std::string upgrade = product + "/upgrade";
    options.beforeStep = [&](const std::string& step) {
        if (step == "apply")
            uctest::Run("rm -rf '" + upgrade + "'");
    };
    const uchost::HostReport r = uchost::RunUpdateCycle(options);
    EXPECT_EQ(r.failedStep, "apply");
    EXPECT_EQ(r.code, 1003u);
    EXPECT_EQ(r.contexts, (std::vector<int>{2}));
}

// Over HTTP, with the host's own download object serving the same update source:
// the download library's temp folder is cleaned after an apply that got past the
// apply phase, and a failed extraction makes it forget that one file.
const char kUrl[] = "http://updates.test/";

// A global, because nftw gives its callback no user pointer. It is set only while ServeSource
// walks the source and cleared afterwards.
std::vector<std::string>* g_sourceFiles = nullptr;

// Collects only regular files; returning 0 keeps the walk going.
int CollectFile(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_F)
        g_sourceFiles->push_back(path);
    return 0;
}

// cleanCalls counts CleanDownloadTemp calls, and deleted must equal the
// DeleteSpecificFileFromDownloadTemp lines exactly, in order.
struct HttpCase {
    const char* name;
    std::function<void(Tree&)> tree;
    std::function<void(uchost::HostOptions&)> arrange;
    const char* failedStep;
    uint32_t code;
    int cleanCalls;
    std::vector<std::string> deleted;  // DeleteSpecificFileFromDownloadTemp lines
};

void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

// The update source served by the host's own download object.
class ServedApplyCycle : public ApplyCycle {
public:
    uctest::ScriptedInetFetch fetch;

    // Serves every file of the update source at url + its relative path (url ends in "/").
    void ServeSource(const std::string& url = kUrl)
    {
        std::vector<std::string> files;
        g_sourceFiles = &files;
        nftw(source.c_str(), CollectFile, 16, FTW_PHYS);
        g_sourceFiles = nullptr;
        for (const std::string& file : files)
            fetch.Serve(url + file.substr(source.size() + 1), ReadFile(file));
    }
};

class ApplyCycleOverHttp : public ServedApplyCycle, public ::testing::WithParamInterface<HttpCase> {};

// The temp is cleaned once when the cycle gets past the files to install, even if context 4 is
// refused. A refusal at context 3 cleans nothing. A files.lst failure forgets only upd_a.dat, and
// a stop right after an extraction neither cleans nor forgets.
const HttpCase kHttpCases[] = {
    {"success cleans the download temp once", Nothing, [](uchost::HostOptions&) {}, "", 1000, 1,
     {}},
    {"false answer to the after-update list still cleans", Nothing,
     [](uchost::HostOptions& o) { o.refuseContext = 4; }, "", 1000, 1, {}},
    {"false answer to the files to install does not clean", Nothing,
     [](uchost::HostOptions& o) { o.refuseContext = 3; }, "apply", 1001, 0, {}},
    {"files.lst mismatch forgets that file only",
     [](Tree& t) {
         t.defExtraA = ", \"files_lst_extra\": [{\"name\": \"absent.bin\", \"text\": \"x\"}]";
     },
     [](uchost::HostOptions&) {}, "extract", 9003, 0,
     {std::string("DeleteSpecificFileFromDownloadTemp ") + kUrl + " upd_a.dat"}},
    {"stop right after an extraction forgets nothing", Nothing,
     [](uchost::HostOptions& o) { o.stopAtExtracting = 1; }, "extract", 1001, 0, {}},
};

TEST_P(ApplyCycleOverHttp, CleansOrForgetsTheDownloadTemp)
{
    const HttpCase& c = GetParam();
    Tree tree;
    c.tree(tree);
    Build(tree);
    ServeSource();
    uchost::HostOptions options = Options();
    options.urls = {kUrl};
    options.download = &fetch;
    // Only what the extraction and apply phases ask of the download object counts;
    // the fetch phase has its own conversation with it.
    options.beforeStep = [this](const std::string& step) {
        if (step == "extract")
            fetch.ClearCalls();
    };
    c.arrange(options);
    const uchost::HostReport r = uchost::RunUpdateCycle(options);
    EXPECT_EQ(r.failedStep, c.failedStep) << uchost::Describe(r);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(fetch.CallsStartingWith("CleanDownloadTemp").size(), static_cast<size_t>(c.cleanCalls));
    EXPECT_EQ(fetch.CallsStartingWith("DeleteSpecificFileFromDownloadTemp"), c.deleted);
    if (c.cleanCalls) {
        // The clean-up comes after every download, once the files were handed over.
        const std::vector<std::string> calls = fetch.Calls();
        // Cleaning must be the very last call the download object receives in the cycle.
        EXPECT_EQ(calls.back(), "CleanDownloadTemp");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyCycleOverHttp, ::testing::ValuesIn(kHttpCases),
                         [](const ::testing::TestParamInfo<HttpCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A local update source or an update URL, and the proxy host, written with a user name and
// a password: the cycle ends as it would without them, the download object still gets the
// texts as given, and no file the engine wrote in its log or product folder holds a piece
// of the password.
const char kPassword[] = "Zq7/Wx9";
// The user name and password joined as they appear before a host in a URL.
const std::string kUserInfo = std::string("updater:") + kPassword + "@";
// Served by the host's download object; nothing listens there.
const std::string kUrlWithUserInfo = "http://" + kUserInfo + "127.0.0.1/defs/";

// sourceFolder replaces the fixture's source path before Build, so the whole tree is written
// there.
struct CredentialCase {
    const char* name;
    std::string sourceFolder;  // the tree's update source, below the scratch folder
    std::function<void(ServedApplyCycle&, uchost::HostOptions&)> arrange;
    const char* failedStep;  // "" when the update installs
    uint32_t code;
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class ApplyCycleWithCredentials : public ServedApplyCycle,
                                  public ::testing::WithParamInterface<CredentialCase> {};

// A folder whose path holds "u:<password>@" is a valid local update source.
const std::string kFolderWithUserInfo = std::string("u:") + kPassword + "@src";

// As a local source, the URL form fails at init with 1003, while the folder form works. In that
// folder a missing master.bin fails check with 5001, and an uncopyable definition fails fetch with
// 5008.
const CredentialCase kCredentialCases[] = {
    {"local folder whose path holds user info", kFolderWithUserInfo,
     [](ServedApplyCycle&, uchost::HostOptions&) {}, "", 1000},
    {"local source written as a URL with user info", "source",
     [](ServedApplyCycle&, uchost::HostOptions& o) { o.sourceDir = kUrlWithUserInfo; }, "init",
     1003},
    {"master index missing from such a folder", kFolderWithUserInfo,
     [](ServedApplyCycle& t, uchost::HostOptions&) { unlink((t.source + "/master.bin").c_str()); },
     "check", 5001},
    {"definition file of such a folder that cannot be copied", kFolderWithUserInfo,
     [](ServedApplyCycle& t, uchost::HostOptions&) {
         // The definition file is replaced by a directory of the same name, so copying it fails.
         const std::string def = t.source + "/def/" + kId + "/upd_a.dat";
         unlink(def.c_str());
         mkdir(def.c_str(), 0755);
     },
     "fetch", 5008},
    {"URL and proxy host with user info", "source",
     [](ServedApplyCycle& t, uchost::HostOptions& o) {
         t.ServeSource(kUrlWithUserInfo);
         o.urls = {kUrlWithUserInfo};
         o.download = &t.fetch;
         // The user info is embedded in the proxy host text itself, in addition to the separate
         // proxy user and password.
         o.proxyServer = "http://proxy" + kUserInfo + "127.0.0.1";
         o.proxyPort = 3128;
         o.proxyUser = "proxyupdater";
         o.proxyPassword = kPassword;
     },
     "", 1000},
};

TEST_P(ApplyCycleWithCredentials, UpdatesAsBeforeAndNoWrittenFileHoldsThePassword)
{
    const CredentialCase& c = GetParam();
    // Only source moves; product, logs and the other paths stay where the fixture put them.
    source = tmp / c.sourceFolder;
    Build(Tree{});
    // Taken before the cycle so that only files the cycle wrote or changed are searched for the
    // password.
    const uctest::Snapshot before = uctest::Take(product);
    uchost::HostOptions options = Options();
    c.arrange(*this, options);
    const uchost::HostReport r = uchost::RunUpdateCycle(options);
    EXPECT_EQ(r.failedStep, c.failedStep)
        << uchost::Describe(r) << ReadFile(logs + "/updtengine.log");
    EXPECT_EQ(r.code, c.code);
    if (*c.failedStep == '\0') {
        EXPECT_EQ(ReadFile(product + "/engine.bin"), "engine B");
    }

    // Every file of the log folder, and what the cycle wrote or changed in the product folder.
    const uctest::Snapshot after = uctest::Take(product);
    for (const auto& entry : uctest::Take(logs))
        EXPECT_EQ(uctest::PiecesHeld(entry.second, kPassword), "") << "logs/" << entry.first;
    for (const auto& entry : after) {
        const auto old = before.find(entry.first);
        // Files that are new, or whose content differs from the snapshot, are checked; untouched
        // files are skipped.
        if (old == before.end() || old->second != entry.second) {
            EXPECT_EQ(uctest::PiecesHeld(entry.second, kPassword), "") << "product/" << entry.first;
        }
    }
    // A non-empty engine log makes sure the password search above actually looked at something.
    ASSERT_NE(ReadFile(logs + "/updtengine.log"), "");

    // The download object is handed the URL and the proxy host as they were given.
    for (const std::string& call : fetch.CallsStartingWith("OpenInternetConnection ")) {
        EXPECT_EQ(call.find("OpenInternetConnection " + kUrlWithUserInfo), 0u) << call;
        // The proxy is passed with proxy=1 and its host text joined to port 3128 by a colon,
        // exactly as given.
        EXPECT_NE(call.find(" proxy=1 " + options.proxyServer + ":3128 "), std::string::npos)
            << call;
    }
    for (const std::string& call : fetch.CallsStartingWith("OpenInternetFile "))
        EXPECT_EQ(call.find("OpenInternetFile " + kUrlWithUserInfo), 0u) << call;
    // The download object is used only when URLs are given, so the local rows must record no call
    // at all.
    EXPECT_EQ(fetch.Calls().empty(), options.urls.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyCycleWithCredentials, ::testing::ValuesIn(kCredentialCases),
                         [](const ::testing::TestParamInfo<CredentialCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
