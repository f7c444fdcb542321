// Definition files whose names hold "@", over HTTP with resumable downloads, through
// whole update cycles: the download library keeps each file's copy under the file's own
// name, so a copy the engine has it forget is fetched anew by the next cycle, and two
// files whose names end alike behind their "@" each resume from their own bytes.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/updtengine_iface.h"
#include "tests/host/host_driver.h"
#include "tests/http/http_cycle.h"
#include "tests/servers/test_servers.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_support.h"

namespace {

using uchttp::HttpCycle;

const uint64_t kCut = 40000;   // body bytes a cut transfer delivers
const unsigned kBigB = 45000;  // so that both definition files are longer than a cut
// The payload byte a damaged copy has wrong: inside big.bin, away from both check blocks
// of the download library, so that a kept copy would still pass them.
const unsigned kDamagedAt = 30000;

// How the server hands out a definition file in a cycle.
enum class Serving {
    Plain,
    Cut,              // the transfer ends after kCut bytes
    DamagedChecksum,  // a copy of the same size whose checksum fails
    DamagedContent,   // a copy whose checksum holds and whose big.bin is wrong
};

struct NamesCase {
    const char* name;
    const char* first;   // fetched first: dated 5 January, holds big_b.bin
    const char* second;  // fetched second: dated 3 January, holds big.bin
    Serving firstServing[2];  // in the first cycle, and in every later one
    Serving secondServing[2];
    const char* failedStep;  // how the first cycle ends
    uint32_t code;
    int installedBy;  // the cycle by which the update is in place
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

// The copies of the second file the server may hand out instead of the right one.
const char kChecksumCopies[] = "damaged-checksum/";
const char kContentCopies[] = "damaged-content/";

std::string Rule(Serving serving, const std::string& name)
{
    switch (serving) {
    case Serving::Plain:
        return "";
    case Serving::Cut:
        return "{\"drop_after\": " + std::to_string(kCut) + "}";
    case Serving::DamagedChecksum:
        return "{\"file\": \"" + std::string(kChecksumCopies) + name + "\"}";
    case Serving::DamagedContent:
        return "{\"file\": \"" + std::string(kContentCopies) + name + "\"}";
    }
    return "";
}

bool Damaged(Serving serving)
{
    return serving == Serving::DamagedChecksum || serving == Serving::DamagedContent;
}

class DefNamesCycle : public HttpCycle, public ::testing::WithParamInterface<NamesCase> {
public:
    // The scripted server's rules for the first cycle (later = false) or a later one.
    std::string Script(bool later) const
    {
        const NamesCase& c = GetParam();
        std::string script;
        auto add = [&](const std::string& name, Serving serving) {
            const std::string rule = Rule(serving, name);
            if (!rule.empty())
                script += (script.empty() ? "\"" : ", \"") + DefPath(name) + "\": " + rule;
        };
        add(c.first, c.firstServing[later]);
        add(c.second, c.secondServing[later]);
        return "{" + script + "}";
    }

    // The requests of a cycle for defPath fetch it whole with one plain request, as a file
    // of which the download library holds nothing.
    void ExpectFetchedAnew(const std::vector<uctest::AccessEntry>& requests,
                           const std::string& defPath)
    {
        std::vector<uctest::AccessEntry> gets;
        for (const uctest::AccessEntry& e : requests)
            if (e.uri == defPath && e.method == "GET")
                gets.push_back(e);
        ASSERT_EQ(gets.size(), 1u) << defPath;
        EXPECT_EQ(gets[0].status, 200);
        EXPECT_EQ(gets[0].range, "");
        EXPECT_EQ(gets[0].bytes, uctest::ReadFile(source + defPath).size());
    }
};

TEST_P(DefNamesCycle, EachFileKeepsAndForgetsItsOwnCopy)
{
    const NamesCase& c = GetParam();
    uchttp::DefFiles defs;
    defs.a = c.second;
    defs.b = c.first;
    defs.bigB = kBigB;
    defs.aVariants = "[{\"path\": \"" + std::string(kChecksumCopies) + c.second +
                     "\", \"damaged_at\": " + std::to_string(kDamagedAt) + "}, {\"path\": \"" +
                     kContentCopies + c.second + "\", \"damaged_at\": " +
                     std::to_string(kDamagedAt) + ", \"damage_keeps_checksum\": true}]";
    Build(2, defs);
    const uctest::Snapshot local = LocalResult();
    const std::string secondPath = DefPath(c.second);
    const uint64_t secondSize = uctest::ReadFile(source + secondPath).size();
    ASSERT_GT(secondSize, kCut);
    ASSERT_GT(uctest::ReadFile(source + DefPath(c.first)).size(), kCut);

    uctest::ScriptedServer server(source, Script(false));
    uchost::HostOptions o = HttpOptions({server.url("/")});
    o.resume = true;
    uchost::HostReport r;
    int cycle = 1;
    for (;; ++cycle) {
        r = uchost::RunUpdateCycle(o);
        if (cycle == 1) {
            EXPECT_EQ(r.failedStep, c.failedStep) << uchost::Describe(r) << Logs(o);
            EXPECT_EQ(r.code, c.code);
            if (Damaged(c.secondServing[0])) {
                EXPECT_FALSE(HoldsPartialCopyOf(o.productDir + "/downtemp", secondSize))
                    << "the damaged copy is kept";
            }
        }
        if (r.failedStep.empty() || cycle == c.installedBy)
            break;
        server.setScript(Script(true));
        server.clearRequests();
    }
    ASSERT_EQ(r.failedStep, "") << "not in place after cycle " << cycle << "\n"
                                << uchost::Describe(r) << Logs(o);
    // Each file was installed with its own bytes.
    EXPECT_EQ(Differences(local, uctest::Take(o.productDir)), "");
    ExpectDownloadTempEmpty(o.productDir);
    if (Damaged(c.secondServing[0]))
        ExpectFetchedAnew(server.requests(), secondPath);
    else
        ExpectResumedFrom(server.requests(), secondPath, kCut);
}

INSTANTIATE_TEST_SUITE_P(
    AtInTheName, DefNamesCycle,
    ::testing::Values(
        // The file list finds the copy wrong at the extraction, which has the download
        // library forget it; the server then mends its file.
        NamesCase{"ForgottenAfterItsFileListFailedIsFetchedAnew", "upd_b.dat", "upd@a.dat",
                  {Serving::Plain, Serving::Plain}, {Serving::DamagedContent, Serving::Plain},
                  "extract", UPDATE_ERR_FILE_LIST_INVALID, 2},
        // The checksum finds it wrong as its download ends, which drops the copy.
        NamesCase{"ForgottenAfterItsChecksumFailedIsFetchedAnew", "upd_b.dat", "upd@a.dat",
                  {Serving::Plain, Serving::Plain}, {Serving::DamagedChecksum, Serving::Plain},
                  "fetch", UPDATE_ERR_INVALID_DEF_HEADER, 2},
        // Every transfer is cut: q@part.dat in cycles 1 and 2, p@part.dat in cycles 2 and 3.
        NamesCase{"CutLinkMovesBothFilesForward", "q@part.dat", "p@part.dat",
                  {Serving::Cut, Serving::Cut}, {Serving::Cut, Serving::Cut}, "fetch",
                  UPDATE_ERR_READ_REMOTE_FILE, 3},
        // q@part.dat arrives whole before p@part.dat is cut, and is opened again before
        // p@part.dat resumes.
        NamesCase{"PartialCopyResumesAfterTheOtherFileIsFetched", "q@part.dat", "p@part.dat",
                  {Serving::Plain, Serving::Plain}, {Serving::Cut, Serving::Plain}, "fetch",
                  UPDATE_ERR_READ_REMOTE_FILE, 2}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

}  // namespace
