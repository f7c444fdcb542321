// Shared set-up of the update-check tests.
#include "tests/check/check_support.h"

#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

namespace checktest {

DownloadRig::DownloadRig(const std::vector<std::string>& urls)
{
    uint32_t err = 0;
    engine.SetLogPath(dir.path(), &err);
    engine.SetHttpCustomInetFetchInterface(&fetch, &err);
    engine.m_bUpdateOverHttp = true;
    engine.m_lstUrls.assign(urls.begin(), urls.end());
    engine.m_itCurrentUrl = engine.m_lstUrls.begin();
    mkdir((dir / "livetemp").c_str(), 0755);
    engine.m_strLivetempPath = dir / "livetemp/";
    engine.m_strProductPath = dir.path() + "/";
}

int DownloadRig::CurrentUrlIndex()
{
    return static_cast<int>(std::distance(engine.m_lstUrls.begin(), engine.m_itCurrentUrl));
}

void DownloadRig::SetCurrentUrl(int index)
{
    engine.m_itCurrentUrl = std::next(engine.m_lstUrls.begin(), index);
}

void BuildTree(const uctest::TempDir& dir, const std::string& spec, bool standins)
{
    std::vector<std::string> args = {"tree", "--spec", spec, "--product", dir / "product",
                                     "--source", dir / "source"};
    if (standins) {
        args.push_back("--standins");
        args.push_back(UC_STANDIN_DIR);
    }
    uctest::BuildFixture(args);
}

void CopyTree(const uctest::TempDir& from, const uctest::TempDir& to)
{
    ASSERT_EQ(uctest::Run("cp -a '" + from / "product" + "' '" + from / "source" + "' '" +
                          to.path() + "'"),
              0);
}

void UseLogFolder(CKXUpdtengine& engine, const uctest::TempDir& dir)
{
    mkdir((dir / "logs").c_str(), 0755);
    uint32_t err = 0;
    engine.SetLogPath(dir / "logs", &err);
}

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
    for (CLorvexUpdateTypeEx& type : engine.m_lstUpdateTypes)
        if (type.GetUpdateId() == updateId)
            for (uint32_t i = 0; i < type.GetDefinitionFileCount(); ++i)
                names.push_back(type.GetDefFileObject(i)->m_szDefFileName);
    return names;
}

std::string FirstArgument(const std::string& call)
{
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
    for (const std::string& call : fetch.Calls())
        names.push_back(call.substr(0, call.find(' ')));
    return names;
}

}  // namespace checktest
