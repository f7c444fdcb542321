// The fixture of the whole-cycle tests over HTTP: one update source with two definition
// files of one update type, served from the connection-check folder, the product folder
// it updates, the local-folder update of the same content to compare with, and the
// checks of what a cycle left in the download temp and asked the server for.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/host/host_driver.h"
#include "tests/servers/test_servers.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_support.h"

namespace uchttp {

const char kFolder[] = "daily";  // the connection-check folder below each URL
const char kIdText[] = "0000001a";
const unsigned kBigSize = 60000;  // a file inside the earlier definition file, so its
                                  // download takes several reads

// The update's two definition files: b, dated 5 January, runs a plug-in after the
// update; a, dated 3 January, runs one before it and holds big.bin.
struct DefFiles {
    std::string a = "upd_a.dat";
    std::string b = "upd_b.dat";
    unsigned bigB = 0;             // not 0: b also holds big_b.bin of this many bytes
    std::string aVariants = "[]";  // the fixture builder's variants of a
};

class HttpCycle : public ::testing::Test {
public:
    uctest::TempDir tmp;
    std::string pristine = tmp / "pristine";
    std::string source = tmp / "source";  // the servers' root; the files are below "daily/"
    uctest::ScopedEnv env;

    void SetUp() override { SetEnv("STANDIN_LOG", tmp / "standin.log"); }
    void SetEnv(const std::string& name, const std::string& value) { env.Set(name, value); }

    // The path a definition file is asked for on the server.
    static std::string DefPath(const std::string& name)
    {
        return std::string("/") + kFolder + "/def/" + kIdText + "/" + name;
    }

    std::string Scanver(int major, int minor, const std::string& date)
    {
        return uctest::ScanverFixture(tmp.path(), major, minor, date);
    }

    void Build(int updateType, const DefFiles& defs = DefFiles())
    {
        const std::string scanA = Scanver(7, 1, "2024-01-03 01:02:03");
        const std::string scanB = Scanver(9, 99, "2024-01-05 06:07:08");
        const std::string common = "\"frequency\": \"i\", \"restart\": 0, \"from\": [5, 0], \"to\": [5, 9]";
        const std::string bigB =
            defs.bigB ? ", {\"name\": \"big_b.bin\", \"size\": " + std::to_string(defs.bigB) + "}"
                      : "";
        const std::string defB =
            "{\"name\": \"" + defs.b + "\", \"header\": {" + common +
            ", \"date\": \"2024-01-05 00:00:00\", \"flags\": {\"after_exe\": 1}},"
            " \"files\": [{\"name\": \"engine.bin\", \"text\": \"engine B\"}" + bigB + ","
            " {\"name\": \"scanver.cnf\", \"file\": \"" + scanB + "\"}]}";
        const std::string defA =
            "{\"name\": \"" + defs.a + "\", \"header\": {" + common +
            ", \"date\": \"2024-01-03 00:00:00\", \"flags\": {\"before_exe\": 1}},"
            " \"files\": [{\"name\": \"engine.bin\", \"text\": \"engine A\"},"
            " {\"name\": \"big.bin\", \"size\": " + std::to_string(kBigSize) + "},"
            " {\"name\": \"scanver.cnf\", \"file\": \"" + scanA + "\"}],"
            " \"variants\": " + defs.aVariants + "}";
        const std::string spec =
            "{\"installed\": {\"version\": [5, 3], \"date\": \"2024-01-01 00:00:00\", \"master\": 1},"
            " \"source\": {\"master\": 2},"
            " \"types\": [{\"id\": 26, \"type\": " + std::to_string(updateType) +
            ", \"folder\": \"" + kFolder + "\", \"flags\": 1, \"installed_index_bin\": 1,"
            " \"new_index_bin\": 2, \"defs\": [" + defB + ", " + defA + "]}]}";
        const std::string summary =
            uctest::FixtureOutput({"tree", "--spec", spec, "--product", pristine, "--source", source,
                     "--standins", UC_STANDIN_DIR, "--under-folder"});
        Json::Value parsed;
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(summary);
        ASSERT_TRUE(Json::parseFromStream(reader, in, &parsed, &errors)) << summary;
        for (const std::string& key : parsed["deltaupd_nodes"].getMemberNames())
            SetEnv(key, parsed["deltaupd_nodes"][key].asString());
    }

    // A fresh copy of the pristine product folder, and a log folder beside it.
    std::string Product(const std::string& name)
    {
        const std::string product = tmp / name;
        EXPECT_EQ(uctest::Run("cp -a '" + pristine + "' '" + product + "'"), 0);
        mkdir((tmp / (name + "-logs")).c_str(), 0755);
        return product;
    }

    uchost::HostOptions Options(const std::string& product) const
    {
        uchost::HostOptions o;
        o.engineLibrary = std::string(UC_PRODUCT_DIR) + "/updtengine.so";
        o.productDir = product;
        o.logDir = product + "-logs";
        return o;
    }

    // The product folder after the local-folder update of the same content.
    uctest::Snapshot LocalResult()
    {
        const std::string product = Product("local");
        uchost::HostOptions o = Options(product);
        o.sourceDir = source + "/" + kFolder;
        const uchost::HostReport r = uchost::RunUpdateCycle(o);
        EXPECT_EQ(r.failedStep, "") << uchost::Describe(r)
                                    << uctest::ReadFile(o.logDir + "/updtengine.log");
        return uctest::Take(product);
    }

    // Options for an update of a fresh product folder over HTTP, with the shared
    // download library in the product folder, where the engine looks for it.
    uchost::HostOptions HttpOptions(const std::vector<std::string>& urls)
    {
        const std::string product = Product("http");
        EXPECT_EQ(uctest::Run("cp '" + std::string(UC_PRODUCT_DIR) + "/inetfetch.so' '" + product +
                              "/'"),
                  0);
        uchost::HostOptions o = Options(product);
        o.urls = urls;
        return o;
    }

    static std::string Logs(const uchost::HostOptions& o)
    {
        return "--- updtengine.log\n" + uctest::ReadFile(o.logDir + "/updtengine.log") +
               "--- inetfetch.log\n" + uctest::ReadFile(o.logDir + "/inetfetch.log");
    }

    // The download library's own pieces are left out of the comparisons: the library
    // itself, which only the HTTP product folder holds, and its temp folder, which the
    // tests look at apart.
    static std::string Differences(const uctest::Snapshot& expected, const uctest::Snapshot& got)
    {
        return uctest::Differences(expected, got, {"inetfetch.so", "downtemp"});
    }

    // Whether the download temp holds a partial copy of exactly `size` bytes.
    static bool HoldsPartialCopyOf(const std::string& downtemp, uint64_t size)
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(downtemp, error)) {
            std::error_code sizeError;
            if (entry.path().filename().string().rfind("dntmp", 0) == 0 &&
                entry.file_size(sizeError) == size && !sizeError)
                return true;
        }
        return false;
    }

    // The requests of a cycle for defPath prove the bytes held against the server's first
    // and last check blocks (ranges the download library closes once it has the block)
    // and ask for the rest from `cut` only.
    void ExpectResumedFrom(const std::vector<uctest::AccessEntry>& requests,
                           const std::string& defPath, uint64_t cut)
    {
        const uint64_t size = uctest::ReadFile(source + defPath).size();
        const std::string end = std::to_string(size - 1);
        std::vector<uctest::AccessEntry> gets;
        for (const uctest::AccessEntry& e : requests)
            if (e.uri == defPath && e.method == "GET")
                gets.push_back(e);
        // The server logs a request when it ends, and the client closes the block requests
        // early: they are told apart by their ranges, not by their order in the log.
        ASSERT_EQ(gets.size(), 3u) << defPath;
        std::map<std::string, uint64_t> sent;
        for (const uctest::AccessEntry& e : gets) {
            EXPECT_EQ(e.status, 206) << e.range;
            ASSERT_EQ(e.range.rfind("bytes=", 0), 0u) << e.range;
            sent[e.range] = e.bytes;
        }
        const std::string rest = "bytes=" + std::to_string(cut) + "-" + end;
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent.count("bytes=0-" + end), 1u);
        EXPECT_EQ(sent.count(rest), 1u) << defPath;
        EXPECT_EQ(sent[rest], size - cut);
        for (const auto& range : sent) {
            if (range.first != rest) {
                EXPECT_LT(std::stoull(range.first.substr(6)), cut) << range.first;
            }
        }
    }

    // The next cycle, with the server serving plainly, resumes the download of defPath
    // from `cut` and ends like the local-folder update.
    void ExpectNextCycleResumes(uctest::ScriptedServer& server, const uchost::HostOptions& o,
                                const uctest::Snapshot& local, const std::string& defPath,
                                uint64_t cut)
    {
        server.setScript("{}");
        server.clearRequests();
        const uchost::HostReport second = uchost::RunUpdateCycle(o);
        ASSERT_EQ(second.failedStep, "") << uchost::Describe(second) << Logs(o);
        EXPECT_EQ(Differences(local, uctest::Take(o.productDir)), "");
        ExpectDownloadTempEmpty(o.productDir);
        ExpectResumedFrom(server.requests(), defPath, cut);
    }

    // After a cycle that went through, the download temp holds no file.
    static void ExpectDownloadTempEmpty(const std::string& product)
    {
        const uctest::Snapshot left = uctest::Take(product + "/downtemp");
        for (const auto& entry : left)
            ADD_FAILURE() << "left in downtemp: " << entry.first;
    }
};

}  // namespace uchttp
