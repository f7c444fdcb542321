// Splitting URLs: scheme, host, port and path of a URL, and the directory URL, file name
// and server path of a file URL.
#pragma once

namespace inetfetch {

bool DissectURL(const char* url, char* host, unsigned hostSize, char* path, unsigned pathSize,
                char* scheme, unsigned schemeSize, unsigned short* port);
bool GetPathsFromInternetFilePath(const char* fileUrl, char* url, unsigned urlSize, char* fileName,
                                  unsigned fileNameSize, char* inetFile, unsigned inetFileSize);
// Cuts url right after its last "/" and copies what followed into fileName.
bool SplitURL(char* url, char* fileName, unsigned fileNameSize);

}  // namespace inetfetch
