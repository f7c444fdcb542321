// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#pragma once

#include <string>

namespace inetfetch {

// The URL as it names a file (record key, file name, server path): the text libcurl
// fetches, without the user name and password libcurl finds in it. A URL in which libcurl
// finds neither names itself, byte for byte, so records written earlier still match; one
// that libcurl refuses, or whose reading libcurl would refuse in turn, is never fetched and
// is named by its log form. A name names itself.
std::string NamedUrl(const char* url);

// What a log line may show of a URL taken in: its log form (no user-info), and the host
// and path, and as a file URL the directory URL (up to the last "/"), file name and server
// path, each cut from that form, never from the URL itself or its name, so that a password
// typed with a "/" cannot be cut into them. A piece is empty when the log form has none.
// Only libcurl and local file opens get the URL itself.
struct LoggedUrl {
    explicit LoggedUrl(const char* url);
    std::string text;
    std::string host;
    std::string path;
    std::string directory;
    std::string fileName;
    std::string onServer;
};

// The directory URL a download's record holds: the log form's directory. A file URL, its
// directory URL and this text itself all give the same one, so a search compares like with
// like; it holds nothing that a log line would hide.
std::string RecordDirectory(const char* url);

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port);
bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize);
// The same split of a file's name, with log lines that show the pieces of the log form of
// the URL the caller gave, never of the name.
bool SplitFileName(const char* named, const LoggedUrl& logged, char* url, unsigned urlSize,
                   char* fileName, unsigned fileNameSize, char* inetFile, unsigned inetFileSize);
// Cuts url right after its last "/" and copies what followed into fileName.
bool SplitURL(char* url, char* fileName, unsigned fileNameSize);

}  // namespace inetfetch
