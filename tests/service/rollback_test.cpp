// Whole update cycles whose apply fails in the service core: the product folder ends as it
// was (paths, bytes, modes), no backup stays behind, no update notification is sent and no
// restart follows; the next cycle of the same process, from a repaired update source,
// installs normally.
#include <string>

#include <gtest/gtest.h>

#include "tests/service/service_tree.h"

namespace {

const std::string kLongName = std::string(248, 'n') + ".dat";  // no room for "_tmp0"

struct RollbackCase {
    const char* name;
    const char* afterPlugin;   // stand-in under plugins/ ("" the shipped one, null a text file)
    const char* beforePlugin;  // stand-in under plugins/ ("" the shipped one)
    bool longName;             // the update replaces a file whose backup name does not fit
};

void PrintTo(const RollbackCase& c, std::ostream* os) { *os << c.name; }

class Rollback : public ::testing::TestWithParam<RollbackCase> {};

std::string Plugin(const char* standin, const std::string& shipped, const std::string& textFile)
{
    if (!standin)
        return textFile;
    return *standin ? std::string(UC_STANDIN_DIR) + "/plugins/" + standin : shipped;
}

TEST_P(Rollback, LeavesTheProductAsItWasAndTheNextCycleInstalls)
{
    const RollbackCase& c = GetParam();
    uctest::TempDir tmp;
    const std::string notLibrary = tmp / "not-a-library.so";
    uctest::WriteFile(notLibrary, "not a library", 0644);

    svc::UpdateTree tree(tmp.path(), tmp / "product");
    const std::string pstupfix = std::string(UC_PRODUCT_DIR) + "/pstupfix.so";
    svc::UpdateTree::Update update = svc::UpdateTree::Standard(Plugin(c.afterPlugin, pstupfix, notLibrary));
    update.beforePlugin = Plugin(c.beforePlugin, std::string(UC_PRODUCT_DIR) + "/preupfix.so", notLibrary);
    if (c.longName)
        update.files.insert(update.files.begin() + 2, {kLongName, "long v2", 0644});
    tree.Build(update);
    if (c.longName)
        uctest::WriteFile(tree.product + "/" + kLongName, "long v1", 0644);
    svc::WriteOptions(tree.product, "{\"inetmode\": false, \"urllist\": [\"" + tree.LocalSource() + "\"]}");
    const svc::Snapshot before = svc::Take(tree.product);

    svc::Host host(tree.product, tree.records);
    ASSERT_TRUE(svc::WaitUntil([&] { return host.CyclesEnded() >= 1; }, svc::kWaitMs)) << host.Log();
    const svc::Snapshot failed = svc::TakeBetweenCycles(host, tree.product);
    EXPECT_EQ(svc::Differences(before, failed, svc::kWorkingFolders), "");
    EXPECT_EQ(svc::Leftovers(failed), "");
    EXPECT_EQ(host.Notifications(), 0) << host.Calls();
    EXPECT_EQ(host.RestartCommands(), 0);
    EXPECT_EQ(host.AgentRuns(), "");

    // The source repaired: a later cycle installs the shipped plug-ins' update normally.
    tree.RebuildSource(svc::UpdateTree::Standard(pstupfix));
    ASSERT_TRUE(svc::WaitUntil([&] { return host.Notifications() >= 1; }, 120000)) << host.Log();
    const svc::Snapshot installed = svc::TakeBetweenCycles(host, tree.product);
    for (const svc::UpdateTree::File& file : tree.installed)
        EXPECT_EQ(installed.at(file.name), svc::FileEntry(file.mode, file.bytes)) << file.name;
    EXPECT_EQ(svc::Leftovers(installed), "");
    EXPECT_EQ(host.Notifications(), 1) << host.Calls();
    EXPECT_TRUE(svc::WaitUntil([&] { return !host.AgentRuns().empty(); }, 10000)) << host.Log();
    EXPECT_TRUE(host.Stop(10000)) << host.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rollback,
    ::testing::Values(RollbackCase{"BackupFails", "", "", true},
                      RollbackCase{"BeforeUpdatePluginReturnsNonZero", "", "before_fails.so", false},
                      RollbackCase{"AfterUpdatePluginReturnsOne", "after_fails.so", "", false},
                      RollbackCase{"AfterUpdatePluginLacksItsEntryPoint", "no_entry.so", "", false},
                      RollbackCase{"AfterUpdatePluginCannotBeLoaded", nullptr, "", false}),
    [](const ::testing::TestParamInfo<RollbackCase>& info) { return std::string(info.param.name); });

}  // namespace
