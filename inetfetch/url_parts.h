// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#pragma once

#include <string>

namespace inetfetch {

// What a log line or a stored field may show of a URL taken in: its log form (no
// user-info), and the host and path cut from that form, never from the raw URL, so that a
// password typed with a "/" cannot be cut into them. Host and path are empty when the
// log form has none. Only libcurl and local file opens get the raw URL.
struct LoggedUrl {
    explicit LoggedUrl(const char* url);
    std::string text;
    std::string host;
    std::string path;
};

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port);
bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize);
// Cuts url right after its last "/" and copies what followed into fileName.
bool SplitURL(char* url, char* fileName, unsigned fileNameSize);

}  // namespace inetfetch
