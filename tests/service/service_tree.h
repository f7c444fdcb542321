// Product folders and update sources for the service core's tests, written by the fixture
// builder: one update type (id 26, the connection-check folder "daily") whose one definition
// file carries the files to install and, as the update asks, a before-update and an
// after-update plug-in; and snapshots of folders (kind, mode and bytes of every entry).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/service/service_harness.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/test_support.h"

namespace svc {

// Folder snapshots (tests/support/folder_snapshot.h).
using uctest::Differences;
using uctest::FileEntry;
using uctest::Snapshot;
using uctest::Take;

// Paths of backups ("_tmp" in the name) in a snapshot, one a line.
std::string Leftovers(const Snapshot& snapshot);
// A snapshot taken while no update cycle of the host runs (waits for such a moment).
Snapshot TakeBetweenCycles(const Host& host, const std::string& root);
// Lines of text that begin with prefix.
int CountLines(const std::string& text, const std::string& prefix);

// The working and log folders of a cycle, left out when a product folder is compared.
extern const std::vector<std::string> kWorkingFolders;

class UpdateTree {
public:
    struct File {
        std::string name;
        std::string bytes;  // content, or the path of a file to carry when fromFile
        unsigned mode;      // mode once installed
        bool fromFile = false;
    };
    struct Update {
        std::vector<File> files;   // carried by the definition file and installed
        std::string beforePlugin;  // library carried as the before-update plug-in ("" none)
        std::string afterPlugin;   // library carried as the after-update plug-in ("" none)
        std::string day = "2024-01-05";  // of the definitions; a later update needs a later day
    };
    // Four files (two replace older ones in the product) and the shipped before-update
    // plug-in; afterPlugin is the library carried as the after-update plug-in.
    static Update Standard(const std::string& afterPlugin);

    // root: scratch folder for the source and the records; product: the product folder.
    UpdateTree(const std::string& root, const std::string& product);
    // Writes the product folder (state files, stand-ins, the product's libraries, older
    // copies of two files) and the update source carrying the update.
    void Build(const Update& update);
    // Writes the update source again for another update of the same product state.
    void RebuildSource(const Update& update);
    // The update source as a local update folder.
    std::string LocalSource() const { return source + "/daily"; }

    std::string root, product, source, records;
    std::vector<File> installed;  // what the last update installs
    std::string afterPlugin;      // file name of the after-update plug-in in the product folder
    std::string beforePlugin;     // file name of the before-update plug-in

private:
    void Write(const Update& update, const std::string& productFolder);
    int m_builds = 0;
};

}  // namespace svc
