// Product folders, update sources and snapshots between cycles for the service core's tests.
#include "tests/service/service_tree.h"

#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

namespace svc {

const std::vector<std::string> kWorkingFolders = {"uclogs", "livetemp", "upgrade", "downtemp"};

namespace {

// Prefixes both plug-in file names set in the constructor, giving names such as
// "<id>_preupfix1.so".
const char kUpdateId[] = "0000001a";  // update type 26, as the engine names its plug-ins

// Quotes text as a JSON string, escaping only newline, quote and backslash; other control
// characters pass through unchanged, e.g. a"b plus newline becomes "a\"b\n".
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The key "file" makes the builder read bytes as a path to carry, "text" carries them inline; mode
// is not written here.
std::string FileSpec(const UpdateTree::File& file)
{
    return "{\"name\": " + JsonText(file.name) + ", \"" + (file.fromFile ? "file" : "text") +
           "\": " + JsonText(file.bytes) + "}";
}

}  // namespace

// Matches "_tmp" anywhere in the path, folder names included, in the snapshot's own key order.
std::string Leftovers(const Snapshot& snapshot)
{
    std::string out;
    for (const auto& entry : snapshot)
        if (entry.first.find("_tmp") != std::string::npos)
            out += entry.first + "\n";
    return out;
}

Snapshot TakeBetweenCycles(const Host& host, const std::string& root)
{
    Snapshot snapshot;
    // If no quiet moment comes within kWaitMs, the expectation fails and the last snapshot taken,
    // or an empty one, is returned.
    const bool quiet = WaitUntil(
        [&] {
            const int ended = host.CyclesEnded();
            if (host.CyclesStarted() != ended)
                return false;
            snapshot = Take(root);
            // Checking the start count again discards a snapshot that a cycle beginning during
            // Take could have disturbed, and the wait retries.
            return host.CyclesStarted() == ended;
        },
        kWaitMs);
    EXPECT_TRUE(quiet) << "no moment between two cycles";
    return snapshot;
}

int CountLines(const std::string& text, const std::string& prefix)
{
    int count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

UpdateTree::Update UpdateTree::Standard(const std::string& afterPlugin)
{
    Update update;
    update.files = {{"engine.bin", "engine v2", 0644},
                    {"agentctl", "#!/bin/sh\nexit 0\n", 0755},
                    {"libscan.so", "scanner library v2", 0755},
                    {"rules.db", "rules v2", 0644}};
    update.beforePlugin = std::string(UC_PRODUCT_DIR) + "/preupfix.so";
    update.afterPlugin = afterPlugin;
    return update;
}

UpdateTree::UpdateTree(const std::string& rootFolder, const std::string& productFolder)
    : root(rootFolder), product(productFolder), source(rootFolder + "/source"),
      records(rootFolder + "/records")
{
    mkdir(records.c_str(), 0755);
    beforePlugin = std::string(kUpdateId) + "_preupfix1.so";
    afterPlugin = std::string(kUpdateId) + "_pstupfix1.so";
}

void UpdateTree::Build(const Update& update)
{
    // Write bumps m_builds, so after Build the source is numbered 1: master 2 and index 2 against
    // the installed master 1.
    Write(update, product);
    InstallProduct(product);
    // Older copies of two of the files the update carries.
    uctest::WriteFile(product + "/engine.bin", "engine v1", 0644);
    uctest::WriteFile(product + "/libscan.so", "scanner library v1", 0755);
}

void UpdateTree::RebuildSource(const Update& update)
{
    ASSERT_EQ(uctest::Run("rm -rf '" + source + "'"), 0);
    // The product files go to a throwaway folder named by the count before Write bumps it, so the
    // real product folder keeps its state.
    Write(update, root + "/throwaway-product-" + std::to_string(m_builds));
}

void UpdateTree::Write(const Update& update, const std::string& productFolder)
{
    ++m_builds;
    // Only the update's own files are recorded; scanver.cnf and the plug-ins are carried but not
    // listed.
    installed = update.files;
    std::vector<File> carried = update.files;
    // The extracted version file the engine needs; it takes the new definitions date.
    const std::string scanver = root + "/scanver-" + std::to_string(m_builds);
    uctest::BuildFixture({"scanver", scanver, "--major", "5", "--minor", "3", "--date", update.day + " 06:07:08"});
    carried.push_back({"scanver.cnf", scanver, 0644, true});
    std::string flags, counts;
    if (!update.beforePlugin.empty()) {
        carried.push_back({beforePlugin, update.beforePlugin, 0755, true});
        flags += "\"before_dll\": 1";
        counts += ", \"before_dll_count\": 1";
    }
    if (!update.afterPlugin.empty()) {
        carried.push_back({afterPlugin, update.afterPlugin, 0755, true});
        // With both plug-ins: flags {"before_dll": 1, "after_dll": 1}; counts start with ", "
        // because they follow the flags' closing brace.
        flags += std::string(flags.empty() ? "" : ", ") + "\"after_dll\": 1";
        counts += ", \"after_dll_count\": 1";
    }
    std::string files;
    for (const File& file : carried)
        files += (files.empty() ? "" : ", ") + FileSpec(file);
    const std::string def = "{\"name\": \"upd_" + std::to_string(m_builds) +
                            ".dat\", \"header\": {\"frequency\": \"i\", \"restart\": 0, \"from\": [5, 0],"
                            " \"to\": [5, 9], \"date\": \"" + update.day + " 00:00:00\", \"flags\": {" +
                            flags + "}" + counts + "}, \"files\": [" + files + "]}";
    const std::string spec =
        "{\"installed\": {\"version\": [5, 3], \"date\": \"2024-01-01 00:00:00\", \"master\": 1},"
        " \"source\": {\"master\": " + std::to_string(1 + m_builds) + "},"
        " \"types\": [{\"id\": 26, \"type\": 2, \"folder\": \"daily\", \"flags\": 1,"
        " \"installed_index_bin\": 1, \"new_index_bin\": " + std::to_string(1 + m_builds) +
        ", \"defs\": [" + def + "]}]}";
    uctest::BuildFixture({"tree", "--spec", spec, "--product", productFolder, "--source", source,
                           "--standins", UC_STANDIN_DIR, "--under-folder"});
}

}  // namespace svc
