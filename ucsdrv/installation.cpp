// The engine's process and progress callbacks and the installation they drive: before-update
// plug-ins run from the upgrade folder, every extracted file copied into the daemon's folder
// after the file it replaces was renamed to a backup, after-update plug-ins run from the
// daemon's folder, a rollback when a step fails, the backups deleted at the end.
#include "ucsdrv/installation.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "common/neb_log.h"
#include "common/library_loader.h"
#include "common/safe_io.h"
#include "common/url_text.h"
#include "ucsdrv/platform/winxplatform.h"

// Filled by SetCopyFilterList; CopyingRequired treats each entry as a substring of a file's base
// name, not as a whole name.
std::vector<std::string> g_vtCopyFilterList;
// Keys are base names, so two extracted files with the same base name share one record. RollBack
// erases entries one by one, and DeleteTempFiles clears the map after deleting the backups.
std::map<std::string, std::string> g_mpApplyFileList;
// Set by RollBack and by ProcessUpdateStep after an exception. Cleared by ResetApplyState and at
// the start of each plug-in step. While it is set, the final notification leaves the backups in
// place.
bool g_bUpdateFailed = false;

namespace {

// Source tag on every log line written by this file.
constexpr const char* kSource = "ucsint";

// Signature of both plug-in entry points: the callers pass the application folder and treat any
// result other than 0 as failure.
typedef int (*PFN_PluginEntry)(const char* appFolder);

// The one base-name rule of the installation: the text after the last "/".
std::string BaseName(const std::string& path)
{
    // "/opt/app/a.so" gives "a.so", "a.so" gives itself, and "/opt/app/" gives "".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutTrailingSlash(const std::string& folder)
{
    // "/opt/app/" becomes "/opt/app", while "/" and "" are returned unchanged because of the size
    // check.
    return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// Programs and shared libraries are executable; other files are data.
mode_t ModeForName(const std::string& baseName)
{
    // The last dot decides: "lib.so" gives ".so" and 0755, "conf.xml" gives 0644, "agent" has no
    // dot and gets 0755, and "lib.so.1" ends in ".1" and gets 0644.
    const size_t dot = baseName.rfind('.');
    if (dot == std::string::npos)
        return 0755;
    const std::string extension = baseName.substr(dot);
    return extension == ".so" || extension == ".dylib" || extension == ".app" ? 0755 : 0644;
}

// A plug-in library loaded for one call and unloaded on every path.
struct LibraryCloser {
    // std::unique_ptr calls its deleter only for a non-null handle, so a failed load is never
    // freed.
    void operator()(void* handle) const { KXFreeLibrary(handle); }
};
using LoadedLibrary = std::unique_ptr<void, LibraryCloser>;

LoadedLibrary LoadPlugin(const std::string& path)
{
    LoadedLibrary library(KXLoadLibrary(path.c_str()));
    if (!library) {
        // dlerror may return null when no error is recorded; "" is logged in its place.
        const char* reason = dlerror();
        NEB_LOG(NEB_LOG_ERROR, kSource, "KXLoadLibrary failed (%s)", reason ? reason : "");
        NEB_LOG(NEB_LOG_ERROR, kSource, "KXLoadLibrary Failed:(%s)", path.c_str());
    }
    // Empty on failure; both plug-in steps check it before looking up an entry point.
    return library;
}

PFN_PluginEntry FindEntry(const LoadedLibrary& library, const char* name)
{
    // Null when the symbol is missing; the callers log the path and stop.
    return reinterpret_cast<PFN_PluginEntry>(KXGetProcAddress(library.get(), name));
}

bool GetApplicationFolder(std::string& folder)
{
    char buffer[4096];
    if (!GetModulePath(buffer, sizeof buffer)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "GetModulePath failed.");
        return false;
    }
    folder = buffer;
    // The trailing "/" lets CopyFileToFolder and RollBack-style joins append a base name directly.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return true;
}

void LogUpdateInformation(const tagUPDTENGINE_UPDATE_INFORMATION& info)
{
    const tagUPDTENGINE_TIME& from = info.stFromDate;
    const tagUPDTENGINE_TIME& to = info.stToDate;
    NEB_LOG(NEB_LOG_INFO, kSource, "***Update Information***");
    // The minor version is padded to two digits, so 3 and 5 log as "3.05". Dates are written
    // day/month/year.
    NEB_LOG(NEB_LOG_INFO, kSource, "From Version: %d.%02d\n", info.shFromMajor, info.shFromMinor);
    NEB_LOG(NEB_LOG_INFO, kSource, "From Date:    %02u/%02u/%04u %02u:%02u:%02u\n", from.wDay,
            from.wMonth, from.wYear, from.wHour, from.wMinute, from.wSecond);
    NEB_LOG(NEB_LOG_INFO, kSource, "To Version:   %d.%02d\n", info.shToMajor, info.shToMinor);
    NEB_LOG(NEB_LOG_INFO, kSource, "To Date:      %02u/%02u/%04u %02u:%02u:%02u\n", to.wDay,
            to.wMonth, to.wYear, to.wHour, to.wMinute, to.wSecond);
}

// The entry of the folder listing that a file of this base name replaces, or "".
std::string ReplacedEntry(const std::vector<std::string>& listing, const std::string& baseName)
{
    // The first entry in readdir order whose base name matches wins. The listing also holds "."
    // and "..", which no extracted base name equals in practice.
    for (const std::string& entry : listing)
        if (BaseName(entry) == baseName)
            return entry;
    // An empty result tells InstallFiles the file is new and needs no backup.
    return std::string();
}

}  // namespace

void SetCopyFilterList()
{
    g_vtCopyFilterList = {"preupfix", "preupmon", "preupfnt", "preupwek", "preupday", "preuphrs"};
}

void ResetApplyState()
{
    g_bUpdateFailed = false;
    g_mpApplyFileList.clear();
}

void UpdateProgressCallBack(enumUPDATE_PROGRESS_CONTEXT_ID id, const std::string& text, void*)
{
    // Called by the engine: nothing thrown here may unwind into it.
    try {
        NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
        // Indexed by the progress id, so the order must follow the enum values 0 to 3.
        static const char* const kPrefixes[] = {"Callback: Unknown: ", "Callback: Downloading: ",
                                                "Callback: Fetching: ", "Callback: Extracting: "};
        // A download or fetch names its source, which may carry a user name and password.
        const bool isSource =
            id == UPDATE_PROGRESS_CONTEXT_ID_DOWNLOADING || id == UPDATE_PROGRESS_CONTEXT_ID_FETCHING;
        // Ids at or past the table size are not logged at all.
        if (id < sizeof kPrefixes / sizeof kPrefixes[0])
            NEB_LOG(NEB_LOG_INFO, kSource, "%s%s", kPrefixes[id],
                    (isSource ? UrlForLog(text) : text).c_str());
        NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    } catch (...) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in the progress callback");
    }
}

bool UpdateProcessCallBack(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, void*)
{
    // Called by the engine: nothing thrown here may unwind into it.
    try {
        NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
        // The folder is looked up again on every callback. Without it, no step runs and the engine
        // sees failure.
        std::string appFolder;
        if (!GetApplicationFolder(appFolder))
            return false;
        return ProcessUpdateStep(id, data, appFolder);
    } catch (...) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in the process callback");
        // An exception thrown before a step runs reports failure but triggers no rollback.
        return false;
    }
}

namespace {

bool RunUpdateStep(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, const std::string& appFolder)
{
    using PluginList = std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO>;
    // The type behind data depends on the id: a plug-in list, a file path list, or the update
    // information.
    switch (id) {
    case UPDATE_PROCESS_CONTEXT_ID_RESTART_REQUIRED:
        NEB_LOG(NEB_LOG_TRACE, kSource, "Callback: Restart is applicable.");
        return true;
    case UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE:
        // A null data pointer fails the step instead of being dereferenced.
        return data && RunBeforeUpdatePlugins(*static_cast<const PluginList*>(data), appFolder);
    case UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE:
        return data && InstallFiles(*static_cast<const std::list<std::string>*>(data), appFolder);
    case UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE:
        return data && RunAfterUpdatePlugins(*static_cast<const PluginList*>(data), appFolder);
    case UPDATE_PROCESS_CONTEXT_ID_FINAL_NOTIFICATION:
        // Only an apply without a rollback deletes its backups. After a rollback the map is
        // already empty.
        if (!g_bUpdateFailed) {
            if (data)
                LogUpdateInformation(*static_cast<const tagUPDTENGINE_UPDATE_INFORMATION*>(data));
            DeleteTempFiles();
        }
        break;
    default:
        break;
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    // Restart and unknown ids, and the final notification, all report success.
    return true;
}

}  // namespace

bool ProcessUpdateStep(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, const std::string& appFolder)
{
    try {
        return RunUpdateStep(id, data, appFolder);
    } catch (const std::exception& e) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in update step %u: %s", static_cast<unsigned>(id),
                e.what());
    } catch (...) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in update step %u", static_cast<unsigned>(id));
    }
    // Files may be half installed: the update has failed and what it copied is undone.
    if (id == UPDATE_PROCESS_CONTEXT_ID_APPLY_UPDATE || id == UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE) {
        g_bUpdateFailed = true;
        try {
            // RollBack can itself throw, for example while building paths; it is caught so that
            // the callbacks still return false instead of unwinding.
            RollBack(appFolder);
        } catch (...) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "Exception in the rollback");
        }
    }
    return false;
}

bool RunBeforeUpdatePlugins(const std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO>& plugins,
                            const std::string& appFolder)
{
    // Each before-update run starts with no recorded failure.
    g_bUpdateFailed = false;
    NEB_LOG(NEB_LOG_TRACE, kSource, "Callback: UPDATE_PROCESS_CONTEXT_ID_BEFORE_UPDATE ");
    for (const tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO& plugin : plugins) {
        const std::string& path = plugin.strFilePath;
        NEB_LOG(NEB_LOG_INFO, kSource, "Callback: Before Update Executable: %s", path.c_str());
        if (plugin.bIsExecutable)
            continue;  // programs are never started
        NEB_LOG(NEB_LOG_INFO, kSource, "Loading dll %s", path.c_str());
        // The library is unloaded at the end of each iteration, or on any return, by
        // LoadedLibrary.
        LoadedLibrary library = LoadPlugin(path);
        if (!library)
            return false;
        NEB_LOG(NEB_LOG_INFO, kSource, "Callback: Before Update Library: ");
        const PFN_PluginEntry entry = FindEntry(library, "PerformBeforeUpdateOperations");
        if (!entry) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "Function not found: pfnPerformBeforeUpdate %s",
                    path.c_str());
            return false;
        }
        // A non-zero result aborts the step without a rollback, since nothing has been copied yet.
        if (entry(appFolder.c_str()) != 0) {
            NEB_LOG(NEB_LOG_ERROR, kSource, "Error occured in performing before update in dll %s",
                    path.c_str());
            return false;
        }
        NEB_LOG(NEB_LOG_INFO, kSource, "Before update operation performed %s", path.c_str());
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

bool InstallFiles(const std::list<std::string>& files, const std::string& appFolder)
{
    // The records of this apply start empty.
    g_mpApplyFileList.clear();
    NEB_LOG(NEB_LOG_INFO, kSource, "Callback: Applying: ");
    // Without the whole listing a replaced file would go unbacked-up: nothing is copied.
    std::vector<std::string> listing;
    // The folder is listed without its trailing slash so that entries come out as folder + "/" +
    // name, matching what ReplacedEntry compares.
    if (!GetAllFiles(WithoutTrailingSlash(appFolder), listing)) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Error: Unable to list the app folder %s", appFolder.c_str());
        // With an empty map this rollback only sets g_bUpdateFailed.
        RollBack(appFolder);
        return false;
    }
    // No backup takes a name this apply installs, so no copy can overwrite a backup.
    std::set<std::string> installing;
    // Filtered names are included too, so no backup name collides with any extracted file.
    // Example: extracting "a.so" and "a.so_tmp0" sends the backup of a.so to "a.so_tmp1".
    for (const std::string& path : files)
        installing.insert(BaseName(path));
    for (const std::string& path : files) {
        NEB_LOG(NEB_LOG_INFO, kSource, "Callback: Apply Update Executable: %s", path.c_str());
        // Filtered plug-ins are neither backed up nor copied.
        if (!CopyingRequired(path))
            continue;
        const std::string baseName = BaseName(path);
        NEB_LOG(NEB_LOG_TRACE, kSource, "strFile: %s", baseName.c_str());
        // A base name met again in this apply replaces this apply's own copy: the backup of
        // the original is already recorded and stays the one to restore.
        if (!g_mpApplyFileList.count(baseName)) {
            // Compared against the listing taken before any copy, so files copied earlier in this
            // apply are never mistaken for originals.
            const std::string replaced = ReplacedEntry(listing, baseName);
            if (replaced.empty()) {
                // An empty backup path tells RollBack to delete the copy and restore nothing.
                g_mpApplyFileList.emplace(baseName, std::string());
            } else {
                NEB_LOG(NEB_LOG_INFO, kSource, "Backup file %s", baseName.c_str());
                // Without a backup the file could not be brought back: it is not replaced.
                if (!BackupFile(replaced, installing)) {
                    NEB_LOG(NEB_LOG_INFO, kSource, "Error: Unable to copy file to app folder(%d).",
                            102);
                    RollBack(appFolder);
                    return false;
                }
            }
        }
        // Reached both after a backup and for a repeated base name; in the second case the later
        // file overwrites the earlier copy.
        if (!CopyFileToFolder(path, appFolder)) {
            NEB_LOG(NEB_LOG_INFO, kSource, "Error: Unable to copy file to app folder(%d).", 101);
            // Restores every recorded file, including the one whose backup was just made.
            RollBack(appFolder);
            return false;
        }
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

bool RunAfterUpdatePlugins(const std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO>& plugins,
                           const std::string& appFolder)
{
    // Each after-update run starts with no recorded failure.
    g_bUpdateFailed = false;
    NEB_LOG(NEB_LOG_TRACE, kSource, "Callback: UPDATE_PROCESS_CONTEXT_ID_AFTER_UPDATE");
    for (const tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO& plugin : plugins) {
        const std::string& path = plugin.strFilePath;
        if (plugin.bIsExecutable) {
            // Executable entries are deleted without being run.
            RemoveFile(path);  // programs are never started
            continue;
        }
        NEB_LOG(NEB_LOG_INFO, kSource, "Loading dll %s: ", path.c_str());
        bool done = false;
        {
            // This scope ends the library's lifetime before its file is removed or RollBack runs.
            LoadedLibrary library = LoadPlugin(path);
            const PFN_PluginEntry entry =
                library ? FindEntry(library, "PerformAfterUpdateOperations") : nullptr;
            if (library)
                NEB_LOG(NEB_LOG_INFO, kSource, "Callback: After Update Library");
            if (library && !entry)
                NEB_LOG(NEB_LOG_ERROR, kSource, "Function not found: pfnPerformAfterUpdate %s",
                        path.c_str());
            if (entry) {
                // A missing library or entry point leaves done false and takes the same rollback
                // path as a non-zero result.
                done = entry(appFolder.c_str()) == 0;
                if (!done)
                    NEB_LOG(NEB_LOG_ERROR, kSource,
                            "Error occured in performing after update in dll %s", path.c_str());
            }
        }  // unloaded before its file goes or the rollback starts
        if (!done) {
            RollBack(appFolder);
            return false;
        }
        NEB_LOG(NEB_LOG_INFO, kSource, "After update operation performed %s", path.c_str());
        // The plug-in file is removed only after it succeeds; a failed removal is logged and
        // ignored.
        RemoveFile(path);
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

bool CopyingRequired(const std::string& path)
{
    const std::string baseName = BaseName(path);
    for (const std::string& name : g_vtCopyFilterList) {
        // This is a substring test: "libpreupfix64.so" contains "preupfix" and is skipped.
        if (baseName.find(name) != std::string::npos) {
            NEB_LOG(NEB_LOG_INFO, kSource, "Before update binary found(%s)", path.c_str());
            return false;
        }
    }
    return true;
}

bool CopyFileToFolder(const std::string& source, const std::string& folder)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    // A bare name with no "/" is rejected before anything is opened.
    if (source.find('/') == std::string::npos) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "NULL parameter received");
        return false;
    }
    const std::string baseName = BaseName(source);
    // folder must end in "/": "/opt/app/" + "x.so" gives "/opt/app/x.so".
    const std::string destination = folder + baseName;
    kxio::UniqueFd in = kxio::OpenNoFollow(source.c_str(), O_RDONLY);
    if (!in.Valid()) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "open failed for %s", source.c_str());
        return false;
    }
    // A file or link at the destination is removed, never followed; the new file is created
    // exclusively, private until its content is complete.
    if (unlink(destination.c_str()) != 0 && errno != ENOENT) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Error deleting file %s", destination.c_str());
        return false;
    }
    // O_EXCL makes the open fail if anything reappeared at the destination after the unlink. Mode
    // 0600 keeps the file private until fchmod runs.
    kxio::UniqueFd out =
        kxio::OpenNoFollow(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600);
    if (!out.Valid()) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "open failed for %s", destination.c_str());
        return false;
    }
    const bool copied = kxio::CopyToEnd(in.Get(), out.Get());
    // The content must reach the disk before success is reported, since the backup may be deleted
    // afterwards.
    const bool synced = fsync(out.Get()) == 0;
    if (!copied || !synced) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "write failed for %s", destination.c_str());
        return false;
    }
    // The final mode is applied only once the content is complete. A failure to close through
    // Reset also counts as a write failure.
    if (fchmod(out.Get(), ModeForName(baseName)) != 0 || !out.Reset()) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "write failed for %s", destination.c_str());
        return false;
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
    return true;
}

bool GetAllFiles(const std::string& folder, std::vector<std::string>& entries)
{
    // On a readdir failure the vector may keep a partial listing; callers rely on the false result
    // alone.
    entries.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "opendir failed (Error :%d)", errno);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on error, so errno is zeroed first to tell the
        // two apart.
        errno = 0;
        const struct dirent* entry = readdir(dir.get());
        if (!entry)
            break;
        // "." and ".." are included along with every other entry.
        entries.push_back(folder + "/" + entry->d_name);
    }
    if (errno != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "readdir failed (Error :%d)", errno);
        return false;
    }
    return true;
}

void CleanFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    // "/opt/tmp" and "/opt/tmp/" both give the prefix "/opt/tmp/".
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(prefix.c_str()), closedir);
    if (!dir)
        return;
    while (const struct dirent* entry = readdir(dir.get())) {
        const std::string path = prefix + entry->d_name;
        struct stat st;
        // lstat does not follow links. Directories, including "." and "..", and entries that
        // vanish are skipped.
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        // A link is removed itself; the mode of what it points at is left alone.
        if (!S_ISLNK(st.st_mode))
            fchmodat(AT_FDCWD, path.c_str(), 0600, 0);
        // A failure is logged inside RemoveFile and the loop goes on.
        RemoveFile(path);
    }
}

bool BackupFile(const std::string& path, const std::set<std::string>& installing)
{
    NEB_LOG(NEB_LOG_INFO, kSource, "Backup file %s", path.c_str());
    const std::string baseName = BaseName(path);
    std::string candidate;
    // The suffix counts up until a free name is found: "/opt/app/a.so" tries "/opt/app/a.so_tmp0",
    // then "_tmp1", and so on.
    for (unsigned long n = 0;; ++n) {
        const std::string suffix = "_tmp" + std::to_string(n);
        candidate = path + suffix;
        // Because lstat is used, even a dangling link makes a candidate count as taken.
        if (!CheckIfFileExists(candidate) && !installing.count(baseName + suffix))
            break;
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "New file name: %s", candidate.c_str());
    // Recorded before the rename, which then is the last step: whatever fails after it, the
    // rollback knows where the original went.
    const auto recorded = g_mpApplyFileList.emplace(baseName, candidate).first;
    if (!RenameFile(path, candidate)) {
        // The entry is dropped so that RollBack does not try to restore a file that never moved.
        g_mpApplyFileList.erase(recorded);
        NEB_LOG(NEB_LOG_ERROR, kSource, "RenameFile failed %d", 102);
        return false;
    }
    return true;
}

void RollBack(const std::string& appFolder)
{
    NEB_LOG(NEB_LOG_TRACE, kSource, "Entry");
    g_bUpdateFailed = true;
    // The slash is removed so that folder + "/" + base name has a single separator.
    const std::string folder = WithoutTrailingSlash(appFolder);
    // Each entry goes once it is undone, so a rollback cut short and run again never removes
    // a file it already put back.
    while (!g_mpApplyFileList.empty()) {
        // Entries are undone in base-name order.
        const auto copied = g_mpApplyFileList.begin();
        const std::string installed = folder + "/" + copied->first;
        // If the copy was never made, this unlink fails and is only logged; the restore still
        // follows.
        if (!RemoveFile(installed))
            NEB_LOG(NEB_LOG_ERROR, kSource, "Error deleting file %s(103)", installed.c_str());
        if (!copied->second.empty())
            RenameFile(copied->second, installed);
        g_mpApplyFileList.erase(copied);
    }
    NEB_LOG(NEB_LOG_TRACE, kSource, "Exit");
}

void DeleteTempFiles()
{
    // Entries for new files hold "", which RemoveFile accepts as nothing to delete.
    for (const auto& copied : g_mpApplyFileList)
        RemoveFile(copied.second);
    g_mpApplyFileList.clear();
}

bool RemoveFile(const std::string& path)
{
    // An empty path counts as success, which lets map entries without a backup pass through
    // unchanged.
    if (path.empty())
        return true;
    NEB_LOG(NEB_LOG_TRACE, kSource, "deleting file %s", path.c_str());
    if (unlink(path.c_str()) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Error deleting file %s", path.c_str());
        return false;
    }
    return true;
}

bool CheckIfFileExists(const std::string& path)
{
    struct stat st;
    // An empty path counts as missing without calling lstat.
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    // POSIX rename replaces an existing target within one filesystem. Backups sit next to their
    // originals, so RollBack's restores stay within one filesystem.
    if (rename(from.c_str(), to.c_str()) != 0) {
        NEB_LOG(NEB_LOG_ERROR, kSource, "Rename failed (Error :%d)", errno);
        return false;
    }
    return true;
}
