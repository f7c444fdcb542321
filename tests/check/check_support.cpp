// Shared set-up of the update-check tests.
#include "tests/check/check_support.h"

#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

namespace checktest {

// Dates are written as "YYYY-MM-DD hh:mm:ss" and versions as [major, minor] pairs. In type 26,
// old.dat appears both in the installed index and among the definitions, with the same range and
// date.
const char kTree[] = R"({
 "installed": {"version": [5, 3], "date": "2024-01-01 00:00:00", "master": 1},
 "source": {"master": 2},
 "types": [
  {"id": 26, "type": 2, "folder": "daily", "flags": 1, "installed_index_bin": 1,
   "new_index_bin": 2,
   "installed_index": [{"frequency": "d", "from": [5, 0], "to": [5, 9], "name": "old.dat",
                        "date": "2024-01-15 00:00:00"}],
   "defs": [
    {"name": "old.dat", "header": {"frequency": "d", "from": [5, 0], "to": [5, 9],
                                   "date": "2024-01-15 00:00:00"}},
    {"name": "new.dat", "header": {"frequency": "d", "from": [5, 0], "to": [5, 9],
                                   "date": "2024-02-01 00:00:00"}},
    {"name": "future.dat", "header": {"frequency": "d", "from": [6, 0], "to": [6, 9],
                                      "date": "2024-02-01 00:00:00"}},
    {"name": "stale.dat", "header": {"frequency": "d", "from": [5, 0], "to": [5, 9],
                                     "date": "2023-12-01 00:00:00"}}]},
  {"id": 27, "type": 3, "installed_index_bin": 7, "new_index_bin": 7,
   "defs": [{"name": "t3.dat", "header": {"from": [5, 0], "to": [5, 9],
                                          "date": "2024-02-01 00:00:00"}}]},
  {"id": 28, "type": 1, "installed_index_bin": 1, "new_index_bin": 2,
   "defs": [{"name": "inc.dat", "header": {"from": [5, 0], "to": [5, 9],
                                           "date": "2024-02-02 00:00:00"}}]}]})";

// One record for inc.dat, the definition of type 28, whose last field repeats that file's header
// date 2024-02-02 00:00:00 as 20240202000000.
const char kIncrementalNodes[] = "inc.dat,0,1,20240202000000";

// m_itCurrentUrl is set only after the list is assigned, because an iterator into the previous
// list would not survive the assignment. The livetemp folder is created before the engine is
// pointed at it, and both paths end in "/". Errors from SetLogPath and from setting the download
// object are ignored. Members are declared dir, fetch, engine, so the engine, which was given
// fetch's address, is destroyed before fetch.
DownloadRig::DownloadRig(const std::vector<std::string>& urls)
{
    uint32_t err = 0;
    engine.SetLogPath(dir.path(), &err);
    engine.SetHttpCustomInetFetchInterface(&fetch, &err);
    engine.m_bUpdateOverHttp = true;
    engine.m_lstUrls = std::list<LoggedText>(urls.begin(), urls.end());
    engine.m_itCurrentUrl = engine.m_lstUrls.begin();
    mkdir((dir / "livetemp").c_str(), 0755);
    engine.m_strLivetempPath = dir / "livetemp/";
    engine.m_strProductPath = dir.path() + "/";
}

// Equals the list size once the iterator has reached the end.
int DownloadRig::CurrentUrlIndex()
{
    return static_cast<int>(std::distance(engine.m_lstUrls.begin(), engine.m_itCurrentUrl));
}

// index must lie between 0 and the list size; it is not checked.
void DownloadRig::SetCurrentUrl(int index)
{
    engine.m_itCurrentUrl = std::next(engine.m_lstUrls.begin(), index);
}

// Runs the builder at once through uctest::BuildFixture rather than Fixture, so an open
// FixtureBatch does not queue it.
void BuildTree(const uctest::TempDir& dir, const std::string& spec, bool standins,
               bool underFolder)
{
    std::vector<std::string> args = {"tree", "--spec", spec, "--product", dir / "product",
                                     "--source", dir / "source"};
    if (standins) {
        args.push_back("--standins");
        args.push_back(UC_STANDIN_DIR);
    }
    if (underFolder)
        args.push_back("--under-folder");
    uctest::BuildFixture(args);
}

namespace {

// Non-null exactly while a FixtureBatch is open, that is, from its construction until Run.
std::vector<std::vector<std::string>>* g_pendingFixtures = nullptr;

// Quotes text as a JSON string, escaping quotes and backslashes and writing newlines as \n: a"b
// becomes "a\"b". All other characters pass through unchanged.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out + "\"";
}

}  // namespace

void Fixture(const std::vector<std::string>& args)
{
    if (g_pendingFixtures)
        g_pendingFixtures->push_back(args);
    else
        uctest::BuildFixture(args);
}

FixtureBatch::FixtureBatch() { g_pendingFixtures = new std::vector<std::vector<std::string>>; }

FixtureBatch::~FixtureBatch() { Run(); }

// The queue is taken and the global cleared before the builder runs. Later Fixture calls therefore
// build at once, and a second Run, including the destructor's, does nothing. An empty batch starts
// no process.
void FixtureBatch::Run()
{
    if (!g_pendingFixtures)
        return;
    std::vector<std::vector<std::string>> commands;
    commands.swap(*g_pendingFixtures);
    delete g_pendingFixtures;
    g_pendingFixtures = nullptr;
    if (commands.empty())
        return;
    uctest::TempDir dir;
    std::string lines;
    // Each command becomes one line holding a JSON array of its arguments, such as ["tree",
    // "--spec", ...]. The builder's batch mode reads this file while dir still exists.
    for (const auto& args : commands) {
        std::string line = "[";
        for (size_t i = 0; i < args.size(); ++i)
            line += (i ? ", " : "") + JsonString(args[i]);
        lines += line + "]\n";
    }
    uctest::WriteFile(dir / "commands", lines);
    uctest::BuildFixture({"batch", dir / "commands"});
}

// lstat does not follow symbolic links, so a link is never descended into. A folder that cannot be
// opened serves nothing. For example, folder/daily/new.dat is served at url + "daily/new.dat".
void ServeFolder(uctest::ScriptedInetFetch& fetch, const std::string& url,
                 const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ServeFolder(fetch, url + name + "/", path);
        else
            fetch.Serve(url + name, uctest::ReadFile(path));
    }
    closedir(d);
}

void CopyTree(const uctest::TempDir& from, const uctest::TempDir& to)
{
    // cp -a keeps modes and times. The paths are single-quoted so that spaces in them do not split
    // the command.
    ASSERT_EQ(uctest::Run("cp -a '" + from / "product" + "' '" + from / "source" + "' '" +
                          to.path() + "'"),
              0);
}

void UseLogFolder(CKXUpdtengine& engine, const uctest::TempDir& dir)
{
    // The mkdir result is ignored, so an already existing logs folder is fine.
    mkdir((dir / "logs").c_str(), 0755);
    uint32_t err = 0;
    engine.SetLogPath(dir / "logs", &err);
}

// A folder that cannot be opened yields an empty list. Sorting makes the result independent of
// readdir order. Symbolic links are listed, since only folders are skipped.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            struct stat st;
            std::string path = folder + "/" + entry->d_name;
            if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                names.push_back(entry->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SelectedNames(CKXUpdtengine& engine, uint32_t updateId)
{
    std::vector<std::string> names;
    // Every type with the id contributes its files, in list order and then in index order.
    for (CLorvexUpdateTypeEx& type : engine.m_lstUpdateTypes)
        if (type.GetUpdateId() == updateId)
            for (uint32_t i = 0; i < type.GetDefinitionFileCount(); ++i)
                names.push_back(type.GetDefFileObject(i)->m_szDefFileName);
    return names;
}

std::string FirstArgument(const std::string& call)
{
    // Returns the text between the first and second space: "OpenInternetFile u a" gives "u", a
    // line with no space gives "", and a line with one space gives the rest of the line.
    std::string::size_type start = call.find(' ');
    if (start == std::string::npos)
        return "";
    std::string::size_type end = call.find(' ', start + 1);
    return call.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::vector<std::string> DownloadRig::ConnectedUrls() const
{
    std::vector<std::string> urls;
    for (const std::string& call : fetch.CallsStartingWith("OpenInternetConnection "))
        urls.push_back(FirstArgument(call));
    return urls;
}

std::vector<std::string> DownloadRig::Operations() const
{
    std::vector<std::string> names;
    // Keeps the text before the first space; a line without a space is kept whole.
    for (const std::string& call : fetch.Calls())
        names.push_back(call.substr(0, call.find(' ')));
    return names;
}

}  // namespace checktest
