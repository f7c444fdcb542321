// An open download: the handle behind OpenInternetFile, its owner, and the record of it
// in the metadata file that the reads keep up to date.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

// Frees a download handle: its transfer (the worker stopped first), its local file and
// the password it holds. Writing the record back is the closer's step, before this.
struct FileHandleFree {
    void operator()(tagINETFILE_HANDLE* file) const;
};
using FileHandleOwner = std::unique_ptr<tagINETFILE_HANDLE, FileHandleFree>;

// The handle's size and status into its copy of the record.
void CopyStateToRecord(tagINETFILE_HANDLE* file);
// Writes the handle's record, with new check blocks of its local file, into its place
// in the metadata file.
bool UpdateRecord(tagINETFILE_HANDLE* file);

}  // namespace inetfetch
