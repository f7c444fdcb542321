// The engine's own whole-file copies. Hidden inside the library, so the engine's
// calls never reach a like-named routine of another library in the process.
#pragma once

// Replaces the destination (a link there is removed, never followed) with a copy
// of the source: created exclusively, synced, then given mode 0644. A read or
// write error fails and leaves the partial destination.
bool CopyFile(const char* source, const char* destination);

// Copies into the destination truncated in place (a link at that name is
// refused); a new destination gets mode 0644. No caller in the engine.
bool CopyFileEx(const char* source, const char* destination);
