// Log lines of the daemon, the service core and the plug-ins: every line goes through the
// interface library's WriteLog with the process-wide application name (the daemon's in its
// process), the caller's source name and function.
#pragma once

#include "nebint/nebint.h"

// Each library and the daemon define their own; the program's definition wins at run time.
extern "C" char* g_szAppName__;

#define NEB_LOG(level, source, fmt, ...) \
    WriteLog((level), (fmt), g_szAppName__, (source), __func__, __LINE__, ##__VA_ARGS__)
