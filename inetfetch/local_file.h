// Local files of the download library: removal without following a link, the length and
// end-of-file test of an open file, and the copy behind "file" URLs.
#pragma once

namespace inetfetch {

// Makes the file writable by its owner and removes it; a link is removed, not followed.
bool SafeDeleteFile(const char* path);
// Length of an open file, its position kept; 0 for descriptor -1, -1 when the
// position cannot be put back.
long _filelength(int fd);
// Whether the position of an open file is its end.
bool _eof(int descriptor);
// Copies source to destination (mode 0600, truncated; with failIfExists an existing
// destination fails and stays); a failed copy removes the destination.
bool CopyFile(const char* source, const char* destination, bool failIfExists);

}  // namespace inetfetch
