// Folder snapshots: a walk that does not follow links, and their comparison.
#include "tests/support/folder_snapshot.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "tests/support/test_support.h"

namespace uctest {

namespace {

// nftw takes no argument for its callback: the snapshot being taken, per thread.
thread_local Snapshot* t_snapshot = nullptr;
// Length of the root without a trailing slash, used to strip the root from every walked path.
thread_local size_t t_rootLength = 0;

std::string Mode(unsigned mode)
{
    char text[16];
    snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// The root itself has exactly that length and is skipped; the +1 drops the separating slash, so
// root "/tmp/a/" turns "/tmp/a/x" into "x".
int TakeEntry(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (strlen(path) <= t_rootLength)
        return 0;
    const std::string relative = path + t_rootLength + 1;
    if (type == FTW_F)
        (*t_snapshot)[relative] = FileEntry(st->st_mode, ReadFile(path));
    else if (type == FTW_D)
        (*t_snapshot)[relative] = "folder " + Mode(st->st_mode);
    else
        (*t_snapshot)[relative] = type == FTW_SL ? "link" : "other";
    return 0;
}

// Only the first path component is compared, so "logs" hides "logs/a" but not "logs2".
bool Ignored(const std::string& path, const std::vector<std::string>& ignored)
{
    const std::string top = path.substr(0, path.find('/'));
    for (const std::string& name : ignored)
        if (top == name)
            return true;
    return false;
}

}  // namespace

Snapshot Take(const std::string& root)
{
    Snapshot snapshot;
    t_snapshot = &snapshot;
    t_rootLength = root.size() - (root.size() > 1 && root.back() == '/');
    // The result of nftw is ignored, so a missing root gives an empty snapshot; at most 16
    // descriptors are held open.
    nftw(root.c_str(), TakeEntry, 16, FTW_PHYS);
    t_snapshot = nullptr;
    return snapshot;
}

std::string FileEntry(unsigned mode, const std::string& bytes)
{
    return "file " + Mode(mode) + " " + bytes;
}

// Lines come out sorted by path within each pass, with missing and differing entries first and
// extra entries after them.
std::string Differences(const Snapshot& expected, const Snapshot& got,
                        const std::vector<std::string>& ignored)
{
    std::string out;
    for (const auto& entry : expected) {
        if (Ignored(entry.first, ignored))
            continue;
        auto it = got.find(entry.first);
        if (it == got.end())
            out += "missing: " + entry.first + "\n";
        else if (it->second != entry.second)
            out += "differs: " + entry.first + "\n";
    }
    for (const auto& entry : got)
        if (!Ignored(entry.first, ignored) && !expected.count(entry.first))
            out += "extra: " + entry.first + "\n";
    return out;
}

}  // namespace uctest
