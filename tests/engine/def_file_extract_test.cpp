// Extraction of definition files through the archive stand-in (real dlopen) and the
// files.lst check: the extraction error value of each failure, and that nothing
// outside the upgrade folder changes mode or content.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/def_file.h"
#include "engine/outside_libs.h"
#include "tests/engine/fixture_batch.h"
#include "tests/support/test_support.h"

using uctest::BuildFixture;
using uctest::TempDir;

namespace {

// Text of the guarded file outside the upgrade folder; Scene's destructor compares the file
// against it.
const char kOutsideText[] = "outside";

// Collects the entry names in folder, leaving out "." and "..". A folder that cannot be opened
// gives an empty set.
std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

// One upgrade folder with something outside it to guard: root/up, root/outside/o.txt.
class Scene {
public:
    // The three modes (0755, 0700, 0600) are distinct, so the destructor can tell whether
    // extraction changed any of them.
    Scene()
    {
        EXPECT_EQ(mkdir(Up().c_str(), 0755), 0);
        EXPECT_EQ(mkdir(Outside().c_str(), 0700), 0);
        uctest::WriteFile(OutsideFile(), kOutsideText, 0600);
    }
    // The checks run in the destructor body, before m_root is destroyed with its tree, so every
    // scene is audited when it leaves scope. The root must hold exactly "outside" and "up", so
    // nothing may be written beside them.
    ~Scene()
    {
        // Nothing outside the upgrade folder changed.
        EXPECT_EQ(uctest::ReadFile(OutsideFile()), kOutsideText);
        EXPECT_EQ(uctest::ModeOf(OutsideFile()), 0600);
        EXPECT_EQ(uctest::ModeOf(Outside()), 0700);
        EXPECT_EQ(Listing(Outside()), std::set<std::string>{"o.txt"});
        EXPECT_EQ(Listing(m_root.path()), (std::set<std::string>{"outside", "up"}));
    }
    std::string Up() const { return m_root / "up"; }
    std::string Outside() const { return m_root / "outside"; }
    std::string OutsideFile() const { return m_root / "outside/o.txt"; }

private:
    TempDir m_root;
};

class Extraction : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DEARC32_EXTRACT_RESULT");
        ASSERT_TRUE(m_archive.LoadArchiveLibrary(UC_STANDIN_DIR));
    }
    // Clearing the variable again keeps a failure result set by one test from reaching the next.
    void TearDown() override
    {
        m_archive.UnloadArchiveLibrary();
        unsetenv("DEARC32_EXTRACT_RESULT");
    }

    // Queues a definition file named name built from spec; BuildAll writes them.
    void AddDef(const std::string& name, const std::string& spec)
    {
        m_batch.Add({"def-file", m_live / name, "--spec", spec});
    }
    void BuildAll() { m_batch.Build(); }

    // Extracts live/<name> into the scene's upgrade folder.
    bool Extract(const Scene& scene, const std::string& name, uint32_t* error, bool stop = false)
    {
        // Each call builds a fresh CDefFileEx with identifier 26. The definition name is relative,
        // and SetLocalFilePath joins it to the m_live folder.
        CDefFileEx def(26, nullptr);
        EXPECT_TRUE(def.SetDefFilePath(name.c_str()));
        EXPECT_TRUE(def.SetLocalFilePath(m_live.path().c_str()));
        std::atomic<bool> stopFlag{stop};
        *error = 99;
        return def.ExtractDef((scene.Up() + "/").c_str(), m_archive, &stopFlag, error);
    }

    TempDir m_live;
    formattest::FixtureBatch m_batch;
    CArchiveLib m_archive;
};

// There are two files, one of them two folders deep, so extraction must create intermediate
// folders. The second file is generated at 3000 bytes.
const char kFiles[] = R"("files":[{"name":"a.txt","text":"alpha"},{"name":"sub/deep/b.bin","size":3000}])";

TEST_F(Extraction, SucceedsAndRemovesTheList)
{
    AddDef("d.dat", std::string("{") + kFiles + "}");
    BuildAll();
    {
        Scene scene;
        uint32_t error;
        // Success reports 0 and removes files.lst, so only a.txt and sub remain at the top of up.
        ASSERT_TRUE(Extract(scene, "d.dat", &error));
        EXPECT_EQ(error, 0u);
        const std::string up = scene.Up();
        EXPECT_EQ(uctest::ReadFile(up + "/a.txt"), "alpha");
        EXPECT_EQ(uctest::ReadFile(up + "/sub/deep/b.bin").size(), 3000u);
        EXPECT_EQ(uctest::ModeOf(up + "/a.txt"), 0644);
        EXPECT_FALSE(uctest::Exists(up + "/files.lst"));
        EXPECT_EQ(Listing(up), (std::set<std::string>{"a.txt", "sub"}));

        // A second archive with the same file replaces it; the check sets its mode.
        ASSERT_EQ(chmod((up + "/a.txt").c_str(), 0600), 0);
        // Extracting again over the 0600 copy must give 0644 back, so the mode is set by the check
        // and does not depend on the file being new.
        ASSERT_TRUE(Extract(scene, "d.dat", &error));
        EXPECT_EQ(uctest::ModeOf(up + "/a.txt"), 0644);
    }
    {
        // A link at a file's name is replaced, never written through.
        Scene scene;
        // The link points at the guarded file. Scene's destructor then shows that o.txt kept its
        // text and mode while a.txt took the archive's text and mode 0644.
        ASSERT_EQ(symlink(scene.OutsideFile().c_str(), (scene.Up() + "/a.txt").c_str()), 0);
        uint32_t error;
        ASSERT_TRUE(Extract(scene, "d.dat", &error));
        EXPECT_EQ(uctest::ModeOf(scene.Up() + "/a.txt"), 0644);
        EXPECT_EQ(uctest::ReadFile(scene.Up() + "/a.txt"), "alpha");
    }
}

// Describes one files.lst failure: spec keys to add, an optional link made in up before
// extraction, whether that link points at the outside folder instead of the file, and whether
// files.lst is expected to remain.
struct ListFailure {
    const char* name;
    std::string extraKeys;   // added to the definition spec
    const char* linkName;    // made in up/ before extraction, pointing outside
    bool linkToFolder;
    // Defaults to true because a failed check leaves the list behind. Only the case with no list
    // at all sets it to false.
    bool listStays = true;
};

// Ends a files.lst entry with the outside file's own text, so the entry's content matches the file
// its name reaches and the path alone must cause the refusal.
const std::string kOutsideEntry = std::string(R"(,"text":")") + kOutsideText + R"("})";

// Every case must produce error 4. "@ABS@" is replaced at run time with an absolute path, since
// the temporary folder is not known when the table is built.
const ListFailure kListFailures[] = {
    {"md5 mismatch", R"("files_lst_md5":{"a.txt":"00000000000000000000000000000000"})", nullptr, false},
    {"missing listed file", R"("files_lst_extra":[{"name":"missing.txt","text":"x"}])", nullptr, false},
    {"dot-dot component", R"("files_lst_extra":[{"name":"../outside/o.txt")" + kOutsideEntry + "]",
     nullptr, false},
    {"dot-dot inside", R"("files_lst_extra":[{"name":"sub/../../outside/o.txt")" + kOutsideEntry + "]",
     nullptr, false},
    {"absolute name", R"("files_lst_extra":[{"name":"@ABS@")" + kOutsideEntry + "]",
     nullptr, false},
    {"link as final component", R"("files_lst_extra":[{"name":"link.txt")" + kOutsideEntry + "]",
     "link.txt", false},
    {"link as intermediate component", R"("files_lst_extra":[{"name":"dirlink/o.txt")" +
                                           kOutsideEntry + "]",
     "dirlink", true},
    {"listed folder", R"("files_lst_extra":[{"name":"sub","text":""}])", nullptr, false},
    {"empty name", R"("files_lst_extra":[{"name":"","text":""}])", nullptr, false},
    {"no files.lst", R"("files_lst":false)", nullptr, false, false},
    {"path too long", R"("files_lst_extra":[{"name":")" + std::string(259, 'n') + R"(","text":"x"}])",
     nullptr, false},
};

TEST_F(Extraction, ListCheckFailuresGiveListError)
{
    // An absolute name points at a file beside the definition files.
    const std::string absolute = m_live / "abs.txt";
    // The file gets mode 0600, unlike the 0644 that a checked file receives, so the final ModeOf
    // shows the check never touched a file named by an absolute path.
    uctest::WriteFile(absolute, kOutsideText, 0600);
    for (const auto& c : kListFailures) {
        std::string keys = c.extraKeys;
        size_t at = keys.find("@ABS@");
        if (at != std::string::npos)
            keys.replace(at, 5, absolute);
        AddDef(formattest::CaseName(c.name), std::string("{") + kFiles + "," + keys + "}");
    }
    // All definitions are built in one batch before any extraction starts.
    BuildAll();
    for (const auto& c : kListFailures) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh scene, so links and leftovers from one case cannot affect
        // another, and each scene is audited as its iteration ends.
        Scene scene;
        if (c.linkName) {
            // For the intermediate-link case the link points at the outside folder, so
            // "dirlink/o.txt" would reach o.txt through it.
            ASSERT_EQ(symlink((c.linkToFolder ? scene.Outside() : scene.OutsideFile()).c_str(),
                              (scene.Up() + "/" + c.linkName).c_str()),
                      0);
        }
        uint32_t error;
        EXPECT_FALSE(Extract(scene, formattest::CaseName(c.name), &error));
        EXPECT_EQ(error, 4u);
        EXPECT_EQ(uctest::Exists(scene.Up() + "/files.lst"), c.listStays);  // left for the caller
    }
    EXPECT_EQ(uctest::ModeOf(absolute), 0600);
}

TEST_F(Extraction, ArchiveFailuresGiveArchiveErrorAndLeaveNothing)
{
    // These entry names leave the folder, are absolute, contain "." or an empty component, or pass
    // through a link. Each one is appended after the two good files.
    const char* unsafe[] = {"../outside/o.txt", "/tmp/uc-evil.txt", "sub/./x", "a//b", "dirlink/x"};
    AddDef("good.dat", std::string("{") + kFiles + "}");
    for (size_t i = 0; i < sizeof(unsafe) / sizeof(unsafe[0]); ++i)
        AddDef("unsafe" + std::to_string(i), std::string("{") + kFiles +
                                                 R"(,"archive_extra":[{"name":")" + unsafe[i] +
                                                 R"(","text":"evil"}]})");
    // Two raw payloads, one of them empty, that the archive library cannot extract.
    AddDef("count.dat", R"({"payload_hex":"55434152ffffffff"})");
    AddDef("empty.dat", R"({"payload_hex":""})");
    BuildAll();

    std::vector<std::string> names = {"count.dat", "empty.dat"};
    for (size_t i = 0; i < sizeof(unsafe) / sizeof(unsafe[0]); ++i)
        names.push_back("unsafe" + std::to_string(i));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        Scene scene;
        // Every scene gets a link named dirlink to the outside folder, so "dirlink/x" would write
        // outside through it. This link is also why dirlink is the only name expected to remain.
        ASSERT_EQ(symlink(scene.Outside().c_str(), (scene.Up() + "/dirlink").c_str()), 0);
        uint32_t error;
        EXPECT_FALSE(Extract(scene, name, &error));
        // Archive failures give 3, which differs from the files.lst error 4 and the stop error 2.
        EXPECT_EQ(error, 3u);
        // Neither the good files before the bad entry nor temporary files stay.
        EXPECT_EQ(Listing(scene.Up()), std::set<std::string>{"dirlink"});
    }
    // The absolute entry must never have been created.
    EXPECT_FALSE(uctest::Exists("/tmp/uc-evil.txt"));

    // The library's own failure result.
    setenv("DEARC32_EXTRACT_RESULT", "0", 1);
    Scene scene;
    uint32_t error;
    EXPECT_FALSE(Extract(scene, "good.dat", &error));
    EXPECT_EQ(error, 3u);
    EXPECT_TRUE(Listing(scene.Up()).empty());
}

TEST_F(Extraction, StopAfterExtractionSkipsTheCheck)
{
    AddDef("d.dat", std::string("{") + kFiles + "}");
    BuildAll();
    Scene scene;
    uint32_t error;
    // With the flag set from the start, the archive is still unpacked and files.lst stays, but the
    // check is skipped, giving error 2 and a false result.
    EXPECT_FALSE(Extract(scene, "d.dat", &error, true));
    EXPECT_EQ(error, 2u);
    EXPECT_TRUE(uctest::Exists(scene.Up() + "/files.lst"));

    // The check stops by itself too: on the good extraction left behind it fails while
    // the flag is set and passes once it is clear.
    CDefFileEx def(26, nullptr);
    std::atomic<bool> stop{true};
    const std::string list = scene.Up() + "/files.lst";
    const std::string folder = scene.Up() + "/";
    // ValidateExtraction reads the same flag, so it fails while the flag is set even though the
    // extraction is complete.
    EXPECT_FALSE(def.ValidateExtraction(list.c_str(), folder.c_str(), &stop));
    stop = false;
    EXPECT_TRUE(def.ValidateExtraction(list.c_str(), folder.c_str(), &stop));
}

TEST_F(Extraction, InvalidArguments)
{
    CDefFileEx def(1, nullptr);
    std::atomic<bool> stop{false};
    uint32_t error = 77;
    // Each null argument is refused before anything is written to error, so error keeps 77 even in
    // the calls where the error pointer itself is valid.
    EXPECT_FALSE(def.ExtractDef(nullptr, m_archive, &stop, &error));
    EXPECT_FALSE(def.ExtractDef("/x/", m_archive, nullptr, &error));
    EXPECT_FALSE(def.ExtractDef("/x/", m_archive, &stop, nullptr));
    EXPECT_EQ(error, 77u);
    EXPECT_FALSE(def.ValidateExtraction(nullptr, "/x/", &stop));
    EXPECT_FALSE(def.ExtractFromFile(nullptr, "/x/", m_archive));
    // An unbound archive library fails instead of calling through null.
    CArchiveLib unbound;
    EXPECT_FALSE(def.ExtractFromFile("/x", "/x/", unbound));
}

}  // namespace
