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

// Writes a product folder (dir/product) and an update source (dir/source) from a
// tree description of the fixture builder, with the stand-in outside libraries.
void BuildTree(const uctest::TempDir& dir, const std::string& spec, bool standins = true);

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
