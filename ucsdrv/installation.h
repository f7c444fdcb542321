// The service core's side of the engine's callbacks: progress lines, the before-update and
// after-update plug-ins, the installation of every extracted file into the daemon's folder
// with a backup of the file it replaces, the rollback of a failed apply, and the restarts
// that follow a successful one.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/updtengine_iface.h"

// Names of the before-update plug-ins, never copied into the daemon's folder.
extern std::vector<std::string> g_vtCopyFilterList;
// Base name of every file copied in the current apply -> its backup path ("" when none).
extern std::map<std::string, std::string> g_mpApplyFileList;
// A rollback happened in the current apply.
extern bool g_bUpdateFailed;
// The restart that follows a successful apply (enumRESTART_TYPE).
extern uint32_t g_RestartType;

// Callbacks handed to the engine; neither lets an exception out.
void UpdateProgressCallBack(enumUPDATE_PROGRESS_CONTEXT_ID id, const std::string& text, void* context);
bool UpdateProcessCallBack(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, void* context);

// The process callback's work for an application folder ending in "/". No exception gets
// out: one thrown while files are installed fails the update and rolls it back.
bool ProcessUpdateStep(enumUPDATE_PROCESS_CONTEXT_ID id, void* data, const std::string& appFolder);

// Fills the copy filter with the six before-update plug-in names.
void SetCopyFilterList();
// Starts a new apply: no rollback yet, no copied file.
void ResetApplyState();

// The process callback's steps, for an application folder ending in "/".
bool RunBeforeUpdatePlugins(const std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO>& plugins,
                            const std::string& appFolder);
bool InstallFiles(const std::list<std::string>& files, const std::string& appFolder);
bool RunAfterUpdatePlugins(const std::list<tagUPDTENGINE_BEFOREAFTER_UPDATE_INFO>& plugins,
                           const std::string& appFolder);

bool CopyFileToFolder(const std::string& source, const std::string& folder);
bool CopyingRequired(const std::string& path);
// Every entry of the folder as folder + "/" + name; false when it cannot be listed whole.
bool GetAllFiles(const std::string& folder, std::vector<std::string>& entries);
void CleanFolder(const std::string& folder);
// Renames the file to a free backup name that no file of this apply takes (base names in
// `installing`) and records it in g_mpApplyFileList; false, nothing recorded, when it fails.
bool BackupFile(const std::string& path, const std::set<std::string>& installing);
void RollBack(const std::string& appFolder);
void DeleteTempFiles();
bool RemoveFile(const std::string& path);
bool CheckIfFileExists(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);

// Acts on g_RestartType after a successful apply; always true.
bool InitiateRestart();
// Starts the agent from the daemon's folder (the folder given, ending in "/") with its
// restart arguments, in the background, without a shell.
bool RestartVantuAgent();
bool StartAgent(const std::string& folder);
// Asks the communication service to restart the update client; always true.
bool RestartUpdateClient();
