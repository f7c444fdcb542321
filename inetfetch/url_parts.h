// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#pragma once

#include <string>

namespace inetfetch {

// The URL as it names a file (record key, directory URL, file name, server path): the
// text libcurl fetches, without the user name and password libcurl finds in it. A URL in
// which libcurl finds neither names itself, byte for byte, so records written earlier
// still match; one that libcurl refuses is never fetched and is named by its log form.
std::string NamedUrl(const char* url);

// What a log line may show of a URL taken in: its log form (no user-info), and the host
// and path, and as a file URL the directory URL, file name and server path, each cut from
// that form, never from the URL itself, so that a password typed with a "/" cannot be cut
// into them. A piece is empty when the log form has none. Only libcurl and local file
// opens get the URL itself.
struct LoggedUrl {
    explicit LoggedUrl(const char* url);
    std::string text;
    std::string host;
    std::string path;
    std::string directory;
    std::string fileName;
    std::string onServer;
};

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port);
bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize);
// Cuts url right after its last "/" and copies what followed into fileName.
bool SplitURL(char* url, char* fileName, unsigned fileNameSize);

}  // namespace inetfetch
