// Shared set-up of the update-check tests: an engine downloading through the
// scripted download object, and a few readers of what it recorded.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "engine/updtengine.h"
#include "tests/support/scripted_inetfetch.h"
#include "tests/support/test_support.h"

namespace checktest {

// An engine that downloads through a scripted object from the given URLs into a
// private livetemp folder, without an Init operation.
struct DownloadRig {
    explicit DownloadRig(const std::vector<std::string>& urls);

    std::string Livetemp() const { return engine.m_strLivetempPath; }
    // Index of the URL the next download starts at.
    int CurrentUrlIndex();
    void SetCurrentUrl(int index);
    // URLs of the connections opened, in order.
    std::vector<std::string> ConnectedUrls() const;
    // Names of the download-interface operations called, in order.
    std::vector<std::string> Operations() const;

    uctest::TempDir dir;
    uctest::ScriptedInetFetch fetch;
    CKXUpdtengine engine;
};

// The update tree most tests start from (fixture-builder "tree" description):
// installed 5.03 of 2024-01-01 with master index 1, source master index 2. Type 0x1a
// (regular, connection-check folder "daily/") has a new index with an entry already
// installed (old.dat), a new one (new.dat), one for newer versions (future.dat) and
// one older than the installed definitions (stale.dat); type 0x1b's index version is
// unchanged; type 0x1c is incremental, listed by kIncrementalNodes.
extern const char kTree[];
extern const char kIncrementalNodes[];

// Serves every file under folder at url + its relative path (url ends in "/").
void ServeFolder(uctest::ScriptedInetFetch& fetch, const std::string& url,
                 const std::string& folder);

// Writes a product folder (dir/product) and an update source (dir/source) from a
// tree description of the fixture builder, with the stand-in outside libraries.
void BuildTree(const uctest::TempDir& dir, const std::string& spec, bool standins = true,
               bool underFolder = false);

// Runs the fixture builder now, or queues the command while a FixtureBatch is open.
void Fixture(const std::vector<std::string>& args);

// Collects the Fixture calls made while it is open and runs them in one builder
// process (Run, or at the latest when it goes).
class FixtureBatch {
public:
    FixtureBatch();
    ~FixtureBatch();
    void Run();
};

// Copies the product folder and update source of one scratch folder into another.
void CopyTree(const uctest::TempDir& from, const uctest::TempDir& to);

// Engine with its log in dir/logs.
void UseLogFolder(CKXUpdtengine& engine, const uctest::TempDir& dir);

// Names of the regular files directly in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

// Definition-file names selected for the update type with this id, in order.
std::vector<std::string> SelectedNames(CKXUpdtengine& engine, uint32_t updateId);

// The first argument of a recorded call line ("OpenInternetFile <url> ...").
std::string FirstArgument(const std::string& call);

}  // namespace checktest
