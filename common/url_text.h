// How a URL may appear in a log line, for the update and the service library.
#pragma once

#include <string>

// The URL as it may appear in a log line: a "user:password@" part is left out. A password
// typed with an unencoded "/", "?" or "#" looks like a path, so when an "@" after a ":"
// might close one, everything up to that "@" is left out, path or not.
std::string UrlForLog(const std::string& url);
