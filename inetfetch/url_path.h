// URL splitting, the download temp folder with its unique names, and the library's one
// way to open, write and delete files (never through a link at the final name).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace inetfetch {

// Owns one file descriptor; -1 when empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    int Get() const { return m_fd; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// open() that never follows a link at the final name and never leaks into children;
// a file it may create gets exactly `mode`.
int SafeOpen(const char* path, int flags, mode_t mode = 0600);
// Writes all bytes, looping on short writes; false on a write error.
bool WriteAll(int fd, const void* data, size_t length);
// Reads up to `length` bytes, looping until the end of the file; -1 on a read error.
ssize_t ReadFull(int fd, void* data, size_t length);
// folder + name into out; false when it does not fit.
bool JoinPath(char* out, size_t size, const char* folder, const char* name);

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port);
bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize);
bool SplitURL(char* url, char* fileName, unsigned fileNameSize);

bool GetKXPath(char* buffer, unsigned size);
bool GetDowntempPath(char* buffer, unsigned size);
bool GetMyUniqueFileName(const char* prefix, const char* suffix, unsigned size, char* out);
bool SafeDeleteFile(const char* path);
// Length of an open file, its position kept; 0 for descriptor -1, -1 when the
// position cannot be put back.
long _filelength(int fd);
bool CPGetModulePath(char* buffer, unsigned size);

}  // namespace inetfetch
