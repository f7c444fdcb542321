// Path joining, the folder test and the engine's log path.
#pragma once

#include <string>

// folder with '/' appended unless it already ends in one ("" gives "/").
std::string WithTrailingSlash(const std::string& folder);
// folder, '/' unless it already ends in one, then name: the one way the engine
// joins a folder or URL and a name.
std::string JoinPath(const std::string& folder, const std::string& name);

// True when lstat of the path succeeds and it is a folder; a link is never a folder.
bool IsDirectory(const std::string& path);
// Points the engine's log file at folder + "updtengine.log"; false (path unchanged)
// when that does not fit the 260-byte log path.
bool SetLoggerPath(const std::string& folder);
