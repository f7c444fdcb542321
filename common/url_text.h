// How a URL, a local source path, a proxy host or a user name may appear in a log line or
// a stored record, for the update, download and service libraries.
#pragma once

#include <string>

// The URL as it may appear in a log line or a record: a "user:password@" part is left
// out. A password typed with an unencoded "/", "?" or "#" looks like a path, so when an
// "@" after a ":" might close one, everything up to that "@" is left out, path or not.
// Applying it to its own result changes nothing.
std::string UrlForLog(const std::string& url);

// A user name as it may appear in a log line: a Basic user name cannot hold ":", so
// anything from the first ":" on is taken for a password typed into the name.
std::string UserForLog(const std::string& user);
