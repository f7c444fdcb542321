// Snapshots of folders for the tests that compare a product folder before and after an
// update: the kind, mode and bytes of every entry below a folder, and what differs
// between two snapshots.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace uctest {

// Every entry below a folder by relative path: "file <mode> <bytes>", "folder <mode>",
// "link" or "other" (modes as four octal digits). Links are not followed.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const std::string& root);
// The entry of a regular file with that mode and those bytes.
std::string FileEntry(unsigned mode, const std::string& bytes);
// The paths whose entries differ ("missing: ", "differs: ", "extra: ", one a line), or ""
// when the snapshots match; entries at or below the ignored top-level names are left out.
std::string Differences(const Snapshot& expected, const Snapshot& got,
                        const std::vector<std::string>& ignored = {});

}  // namespace uctest
