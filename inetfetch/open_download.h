// An open download: the handle behind OpenInternetFile, and the proof that bytes kept
// from an earlier download of the same file still match the server and the disk.
#pragma once

#include <atomic>
#include <cstdint>

#include "inetfetch/connection.h"
#include "inetfetch/mdata_file.h"
#include "inetfetch/transfer.h"

namespace inetfetch {

struct tagINETFILE_HANDLE {
    tagCURLFILE_CONTEXT* pCurlFileContext;
    uint8_t bFileTimeAvailable;
    char szSrcFile[260];  // for log lines only, so held without user-info
    uint32_t dwDwnldStatus;
    uint8_t byLocalDwnld;
    int iFileHandle;
    tagINET_SYSTEMTIME stServerFileTime;
    uint32_t dwServerFileSize;
    uint32_t dwLocalFileSize;
    tagINETCONNECTION_CONTEXT* pConnection;
    uint8_t bIsHttps;
    char szUserName[260];
    char szPassword[260];
    char szInetFileName[2048];
    char szServerFileName[260];
    char szURL[2048];
    uint8_t bRangeRequestSent;
    // Also set by the range-support header callback, which may run on the worker thread.
    std::atomic<uint8_t> bResumeSupported;
    uint32_t dwRecordIndex;
    tagKXMETADATA_RECORD metadata_record;
    uint8_t bRangeRequestNeeded;
};

// False with code 101 when the recorded bytes cannot be used (start again from byte 0);
// false with code 0 on a network or folder failure.
bool CheckDefFileConsistency(tagINETFILE_HANDLE* file, unsigned currentServerSize,
                             const tagKXMETADATA_RECORDLIST* record, unsigned* code);

}  // namespace inetfetch
