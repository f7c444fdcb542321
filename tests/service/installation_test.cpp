// Installation of the extracted files into a product folder, called the way the process
// callback calls it: modes by base name, the before-update plug-ins filtered out, backup
// names, links at the destination, a failing copy, backup or listing rolled back, an
// exception in the middle of an apply or of its after-update step, and the next apply in the
// same process installing normally.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/service_tree.h"
#include "ucsdrv/installation.h"

// Allocation failure on demand: once armed with n, the n-th allocation throws std::bad_alloc,
// once.
namespace {
std::atomic<long> g_allocationsUntilFailure{0};
}  // namespace

// The replacements pair malloc with free; the compiler cannot see that they are one pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    if (g_allocationsUntilFailure.load() > 0 && --g_allocationsUntilFailure == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using uctest::ReadFile;
using uctest::WriteFile;

// A product folder and an upgrade folder, each with a "." in its own name, which the mode
// rule must not see.
class Installation : public ::testing::Test {
public:
    uctest::TempDir tmp;
    std::string app = tmp / "product.v2/";
    std::string upgrade = tmp / "upgrade.d/";

    void SetUp() override
    {
        mkdir(app.c_str(), 0755);
        mkdir(upgrade.c_str(), 0755);
        SetCopyFilterList();
        ResetApplyState();
    }

    // Writes the extracted files and returns their paths in the given order.
    std::list<std::string> Extracted(const std::vector<std::string>& names)
    {
        std::list<std::string> paths;
        for (const std::string& name : names) {
            WriteFile(upgrade + name, "new " + name, 0600);
            paths.push_back(upgrade + name);
        }
        return paths;
    }

    // The apply as the engine drives it: the files, then the final notification.
    bool Apply(const std::list<std::string>& files)
    {
        ResetApplyState();
        if (!InstallFiles(files, app))
            return false;
        tagUPDTENGINE_UPDATE_INFORMATION info = {};
        return UpdateProcessCallBack(UPDATE_PROCESS_CONTEXT_ID_FINAL_NOTIFICATION, &info, nullptr);
    }
};

TEST_F(Installation, ModeFollowsTheBaseNameAndTheFolderNamesAreIgnored)
{
    const struct {
        const char* name;
        unsigned mode;
    } cases[] = {{"agentctl", 0755}, {"rules.dat", 0644}, {"libscan.so", 0755}, {"x.dylib", 0755},
                 {"Tool.app", 0755}, {"run.sh", 0644},    {"archive.so.1", 0644}};
    std::vector<std::string> names;
    for (const auto& c : cases)
        names.push_back(c.name);
    ASSERT_TRUE(Apply(Extracted(names)));
    for (const auto& c : cases) {
        EXPECT_EQ(uctest::ModeOf(app + c.name), static_cast<int>(c.mode)) << c.name;
        EXPECT_EQ(ReadFile(app + c.name), std::string("new ") + c.name);
    }
    EXPECT_EQ(svc::Leftovers(svc::Take(app)), "");
}

TEST_F(Installation, BeforeUpdatePluginsAreNeverCopiedByTheirBaseName)
{
    mkdir((upgrade + "preupfix.d").c_str(), 0755);
    WriteFile(upgrade + "preupfix.d/engine.bin", "new engine", 0600);
    std::list<std::string> files = Extracted({"0000001a_preupfix1.so", "0000001a_preuphrs2.so",
                                              "0000001a_preupmon1.so", "0000001a_pstupfix1.so"});
    files.push_back(upgrade + "preupfix.d/engine.bin");
    ASSERT_TRUE(Apply(files));
    const svc::Snapshot got = svc::Take(app);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.count("0000001a_pstupfix1.so"));
    EXPECT_EQ(ReadFile(app + "engine.bin"), "new engine");  // a filter name in a folder is no match
}

TEST_F(Installation, ReplacedFilesAreBackedUpUnderAFreeNameAndTheBackupsDeletedAtTheEnd)
{
    WriteFile(app + "a.so", "old a", 0755);
    WriteFile(app + "a.so_tmp0", "someone else's", 0644);
    WriteFile(app + "liba.so", "old liba", 0755);
    ResetApplyState();
    ASSERT_TRUE(InstallFiles(Extracted({"a.so"}), app));
    EXPECT_EQ(ReadFile(app + "a.so_tmp1"), "old a");
    EXPECT_EQ(g_mpApplyFileList.at("a.so"), app + "a.so_tmp1");
    EXPECT_EQ(g_mpApplyFileList.size(), 1u) << "liba.so is a different name";

    tagUPDTENGINE_UPDATE_INFORMATION info = {};
    ASSERT_TRUE(UpdateProcessCallBack(UPDATE_PROCESS_CONTEXT_ID_FINAL_NOTIFICATION, &info, nullptr));
    EXPECT_FALSE(uctest::Exists(app + "a.so_tmp1"));
    EXPECT_EQ(ReadFile(app + "a.so_tmp0"), "someone else's");
    EXPECT_EQ(ReadFile(app + "liba.so"), "old liba");
    EXPECT_EQ(ReadFile(app + "a.so"), "new a.so");
}

TEST_F(Installation, ALinkAtTheDestinationIsReplacedNeverFollowed)
{
    WriteFile(tmp / "outside.dat", "outside", 0600);
    ASSERT_EQ(symlink((tmp / "outside.dat").c_str(), (app + "rules.dat").c_str()), 0);
    ASSERT_TRUE(Apply(Extracted({"rules.dat"})));
    EXPECT_EQ(ReadFile(app + "rules.dat"), "new rules.dat");
    EXPECT_EQ(uctest::ModeOf(app + "rules.dat"), 0644);
    EXPECT_EQ(ReadFile(tmp / "outside.dat"), "outside");
    EXPECT_EQ(uctest::ModeOf(tmp / "outside.dat"), 0600);
}

TEST_F(Installation, TheSameNameTwiceKeepsTheFirstBackupAndLeavesNoOther)
{
    WriteFile(app + "engine.bin", "old engine", 0644);
    mkdir((upgrade + "second").c_str(), 0755);
    WriteFile(upgrade + "second/engine.bin", "second engine", 0600);
    std::list<std::string> files = Extracted({"engine.bin"});
    files.push_back(upgrade + "second/engine.bin");
    const svc::Snapshot before = svc::Take(app);

    ResetApplyState();
    ASSERT_TRUE(InstallFiles(files, app));
    EXPECT_EQ(ReadFile(app + "engine.bin"), "second engine");
    RollBack(app);
    EXPECT_EQ(svc::Differences(before, svc::Take(app)), "");
}

// While it lives, every descriptor the process may have is open: the next open or opendir
// fails with EMFILE.
class NoFreeDescriptor {
public:
    NoFreeDescriptor()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = open("/dev/null", O_RDONLY);
        close(lowestFree);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved;
};

// A failed copy, backup or listing in the middle of an apply: everything copied before is
// undone.
enum class Break {
    MissingSource,  // the broken file's source is gone
    LinkedSource,   // the broken file's source is a link to a file outside the upgrade folder
    Unlistable,     // the product folder cannot be listed (no descriptor left)
};

struct FailureCase {
    const char* name;
    std::vector<std::string> files;  // the apply's files, in order
    std::string broken;              // the one whose source is broken ("" none)
    Break how = Break::MissingSource;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallationFailure : public Installation, public ::testing::WithParamInterface<FailureCase> {};

const std::string kLongName = std::string(248, 'n') + ".dat";  // no room for "_tmp0"

TEST_P(InstallationFailure, LeavesTheProductAsItWasThenACleanApplyInstalls)
{
    const FailureCase& c = GetParam();
    WriteFile(app + "one.so", "old one", 0755);
    WriteFile(app + "three.dat", "old three", 0644);
    WriteFile(app + kLongName, "old long", 0644);
    WriteFile(app + "keep.txt", "untouched", 0600);
    std::list<std::string> files = Extracted(c.files);
    if (!c.broken.empty())
        unlink((upgrade + c.broken).c_str());
    if (c.how == Break::LinkedSource) {
        WriteFile(tmp / "outside.dat", "outside bytes", 0644);
        ASSERT_EQ(symlink((tmp / "outside.dat").c_str(), (upgrade + c.broken).c_str()), 0);
    }
    const svc::Snapshot before = svc::Take(app);

    ResetApplyState();
    bool installed;
    {
        std::unique_ptr<NoFreeDescriptor> limit(c.how == Break::Unlistable ? new NoFreeDescriptor : nullptr);
        installed = InstallFiles(files, app);
    }
    EXPECT_FALSE(installed);
    EXPECT_TRUE(g_bUpdateFailed);
    EXPECT_TRUE(g_mpApplyFileList.empty());
    EXPECT_EQ(svc::Differences(before, svc::Take(app)), "");

    // The next apply in the same process, with every source in place and no long name.
    if (!c.broken.empty())
        unlink((upgrade + c.broken).c_str());
    std::vector<std::string> clean;
    for (const std::string& name : c.files)
        if (name != kLongName)
            clean.push_back(name);
    ASSERT_TRUE(Apply(Extracted(clean)));
    EXPECT_FALSE(g_bUpdateFailed);
    svc::Snapshot after = svc::Take(app);
    for (const std::string& name : clean) {
        EXPECT_EQ(ReadFile(app + name), "new " + name);
        after.erase(name);  // installed, whatever its name looks like
    }
    EXPECT_EQ(svc::Leftovers(after), "");
    EXPECT_EQ(ReadFile(app + "keep.txt"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationFailure,
    ::testing::Values(
        FailureCase{"ThirdOfFiveCopiesFails", {"one.so", "two.bin", "three.dat", "four", "five.so"}, "three.dat"},
        FailureCase{"FifthCopyFailsAfterNewFiles", {"two.bin", "four", "one.so", "three.dat", "five.so"}, "five.so"},
        FailureCase{"BackupNameDoesNotFit", {"one.so", "two.bin", kLongName, "four"}, ""},
        // "one.so_tmp0" is the first free backup name of "one.so" in the folder.
        FailureCase{"AFileNamedLikeTheBackupOfAnother", {"one.so", "one.so_tmp0", "three.dat"}, "three.dat"},
        FailureCase{"ProductFolderCannotBeListed", {"one.so", "two.bin", "three.dat"}, "", Break::Unlistable},
        FailureCase{"SourceIsALinkToAFileOutside", {"one.so", "two.bin", "three.dat"}, "two.bin",
                    Break::LinkedSource}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// An allocation that fails anywhere in a step of an apply, as the process callback runs it:
// nothing is thrown back to the engine, and the step either completes or leaves the product
// as it was, failed. In the after-update step, which follows an apply that went through, the
// allocations are those of the rollback that a failing plug-in starts: one that fails there
// leaves the rollback half done, and the step's own rollback must finish it.
struct AllocationCase {
    const char* name;
    enumUPDATE_PROCESS_CONTEXT_ID step;
    const char* plugin;  // the after-update plug-in's stand-in file name
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class AllocationFailure : public Installation, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(AllocationFailure, AnywhereInTheStepRollsTheApplyBackAndStaysInside)
{
    const AllocationCase& c = GetParam();
    const bool afterUpdate = c.step == UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE;
    const std::vector<std::string> names = {"one.so", "two.bin", "three.dat"};
    long injected = 0;
    for (long failAt = 1;; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        const std::string product = tmp / ("product" + std::to_string(failAt) + "/");
        mkdir(product.c_str(), 0755);
        WriteFile(product + "one.so", "old one", 0755);
        WriteFile(product + "three.dat", "old three", 0644);
        std::list<std::string> files = Extracted(names);
        std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO> plugins(1);
        plugins.front().strFilePath = product + "0000001a_pstupfix1.so";
        if (afterUpdate) {
            uctest::Run("cp '" + std::string(UC_STANDIN_DIR) + "/plugins/" + c.plugin + "' '" + upgrade +
                        "0000001a_pstupfix1.so'");
            files.push_back(upgrade + "0000001a_pstupfix1.so");
        }
        const svc::Snapshot before = svc::Take(product);

        ResetApplyState();
        if (afterUpdate) {
            ASSERT_TRUE(ProcessUpdateStep(UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE, &files, product));
        }
        void* data = afterUpdate ? static_cast<void*>(&plugins) : static_cast<void*>(&files);
        bool done = false;
        EXPECT_NO_THROW((g_allocationsUntilFailure = failAt, done = ProcessUpdateStep(c.step, data, product)));
        const bool failed = g_allocationsUntilFailure.exchange(0) == 0;
        injected += failed;
        if (done) {
            EXPECT_FALSE(g_bUpdateFailed);
            for (const std::string& name : names)
                EXPECT_EQ(ReadFile(product + name), "new " + name);
        } else {
            EXPECT_TRUE(failed || afterUpdate);  // the failing plug-in fails on its own
            EXPECT_TRUE(g_bUpdateFailed);
            EXPECT_EQ(svc::Differences(before, svc::Take(product)), "");
        }
        if (!failed || HasFailure())
            break;
    }
    EXPECT_GT(injected, 0) << "the step allocates nothing: no failure was injected";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AllocationFailure,
    ::testing::Values(AllocationCase{"Apply", UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE, nullptr},
                      AllocationCase{"AfterUpdatePluginFails", UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE, "after_fails.so"}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return std::string(info.param.name); });

// The progress callback's line: an allocation that fails while it is written stays inside.
TEST_F(Installation, AnAllocationFailureInTheProgressLineStaysInside)
{
    const std::string url = "http://user:password@127.0.0.1/a.dat";
    for (long failAt = 1;; ++failAt) {
        EXPECT_NO_THROW((g_allocationsUntilFailure = failAt,
                         UpdateProgressCallBack(UPDATE_PROGRESS_CONTEXT_ID_DOWNLOADING, url, nullptr)))
            << "allocation " << failAt;
        if (g_allocationsUntilFailure.exchange(0) != 0 || HasFailure())
            break;
    }
}

// Plug-ins loaded by path with a real loader: a failing after-update plug-in undoes the
// copies of its apply; a failing before-update plug-in stops the apply before any copy.
struct PluginCase {
    const char* name;
    enumUPDATE_PROCESS_CONTEXT_ID context;
    const char* plugin;  // stand-in file name, or a text file that cannot be loaded when null
    bool succeeds;
};

void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

class PluginCall : public Installation, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(PluginCall, FailureRollsBackTheApplyAndKeepsNothingOfIt)
{
    const PluginCase& c = GetParam();
    WriteFile(app + "engine.bin", "old engine", 0644);
    const svc::Snapshot before = svc::Take(app);
    const std::string plugin = (c.context == UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE ? upgrade : app) +
                               "0000001a_plugin1.so";
    std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO> plugins(1);
    plugins.front().strFilePath = plugin;

    if (c.plugin)
        uctest::Run("cp '" + std::string(UC_STANDIN_DIR) + "/plugins/" + c.plugin + "' '" + upgrade +
                    "0000001a_plugin1.so'");
    else
        WriteFile(upgrade + "0000001a_plugin1.so", "not a library", 0644);

    ResetApplyState();
    bool result;
    if (c.context == UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE) {
        result = RunBeforeUpdatePlugins(plugins, app);
    } else {
        // The plug-in came with the update's files, as the engine installs it.
        std::list<std::string> files = Extracted({"engine.bin", "new.bin"});
        files.push_back(upgrade + "0000001a_plugin1.so");
        ASSERT_TRUE(InstallFiles(files, app));
        result = RunAfterUpdatePlugins(plugins, app);
    }
    EXPECT_EQ(result, c.succeeds);
    EXPECT_EQ(g_bUpdateFailed, !c.succeeds && c.context == UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE);
    if (!c.succeeds) {
        EXPECT_EQ(svc::Differences(before, svc::Take(app)), "");
    } else if (c.context == UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE) {
        EXPECT_FALSE(uctest::Exists(plugin)) << "deleted after its call";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginCall,
    ::testing::Values(
        PluginCase{"BeforeSucceeds", UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE, "before_ok.so", true},
        PluginCase{"BeforeReturnsNonZero", UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE, "before_fails.so", false},
        PluginCase{"BeforeLacksItsEntryPoint", UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE, "no_entry.so", false},
        PluginCase{"BeforeCannotBeLoaded", UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE, nullptr, false},
        PluginCase{"AfterSucceeds", UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE, "after_ok.so", true},
        PluginCase{"AfterReturnsOne", UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE, "after_fails.so", false},
        PluginCase{"AfterLacksItsEntryPoint", UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE, "no_entry.so", false},
        PluginCase{"AfterCannotBeLoaded", UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE, nullptr, false}),
    [](const ::testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.name); });

}  // namespace
