// Folder test and the engine's log path.
#pragma once

#include <string>

// True when lstat of the path succeeds and it is a folder; a link is never a folder.
bool IsDirectory(const std::string& path);
// Points the engine's log file at folder + "updtengine.log"; false (path unchanged)
// when that does not fit the 260-byte log path.
bool SetLoggerPath(const std::string& folder);
