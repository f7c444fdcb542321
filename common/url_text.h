// How a URL may appear in a log line, for the update and the service library.
#pragma once

#include <string>

// The URL as it may appear in a log line: a "user:password@" part is left out.
std::string UrlForLog(const std::string& url);
