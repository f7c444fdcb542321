// The proof that bytes kept from an earlier download of a file still match the server's
// file and the local copy: the recorded check blocks, read from both sides.
#include "inetfetch/resume_check.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/safe_io.h"
#include "inetfetch/folders.h"
#include "inetfetch/inet_common.h"
#include "inetfetch/local_file.h"
#include "inetfetch/url_parts.h"

namespace inetfetch {
namespace {

// What a check found: the kept bytes can be used, they cannot (the download starts again
// from byte 0), or the check itself could not be made.
enum class Proof { Holds, Broken, Failed };

// The log texts of one check block on the server.
struct ServerBlockTexts {
    const char* rangeFailed;
    const char* bytesRead;
    const char* comparingLength;
    const char* tooShort;
    const char* comparing;
    const char* mismatch;
};

const ServerBlockTexts kStartBlock = {
    "RangeRequest failed.",
    "ReadFile Bytes Read: (%u)",
    "Comparing CRC1 Length.",
    "ReadFile read bytes != metadata start CRC Length.",
    "Comparing CRC1\tCalculated(%u)\tStructure(%u)",
    "dwCrc32 != pTemp->metadata_record.dwCRC32_1. Start CRC mismatch",
};

const ServerBlockTexts kEndBlock = {
    "SendRangeRequest failed.",
    "InternetReadFile Bytes Read: (%u)",
    "Comparing CRC2 Length.",
    "InternetReadFile _read bytes != metadata end CRC Length.",
    "Comparing CRC2\tCalculated(%u)\tStructure(%u)",
    "dwCrc32 != pTemp->metadata_record.dwCRC32_2(End CRC mismatch.)",
};

// Reads one check block of the server file through the transfer, from `start`, and
// compares its CRC with the recorded one.
Proof CheckServerBlock(CKXLogger& log, tagINETFILE_HANDLE* file, unsigned start, unsigned end,
                       uint32_t length, uint32_t expectedCrc, const ServerBlockTexts& texts)
{
    tagCURLFILE_CONTEXT* transfer = file->pCurlFileContext;
    file->bRangeRequestNeeded = 1;
    if (!CurlSendRangeRequest(transfer, start, end)) {
        log.WriteToLog(kLogError, "%s", texts.rangeFailed);
        return Proof::Failed;
    }
    uint8_t block[kMaxCheckBlock];
    uint32_t total = 0;
    while (total < length) {
        unsigned got = 0;
        if (!CurlReadFile(transfer, block + total, length - total, &got)) {
            if (transfer->RangeRefused) {
                log.WriteToLog(kLogError, "Range not honoured by the server.");
                return Proof::Broken;
            }
            log.WriteToLog(kLogError, "ReadFile failed from Internet. Error: (%u)",
                           static_cast<unsigned>(g_lInetError.load()));
            return Proof::Failed;
        }
        if (got == 0)
            break;
        total += got;
        log.WriteToLog(kLogTrace, texts.bytesRead, got);
        log.WriteToLog(kLogTrace, "ReadFile Total Bytes Read: (%u)", total);
    }
    log.WriteToLog(kLogTrace, "%s", texts.comparingLength);
    if (total < length) {
        log.WriteToLog(kLogError, "%s", texts.tooShort);
        return Proof::Broken;
    }
    uint32_t crc = StandardCrc32(block, length);
    log.WriteToLog(kLogTrace, texts.comparing, crc, expectedCrc);
    if (crc != expectedCrc) {
        log.WriteToLog(kLogError, "%s", texts.mismatch);
        return Proof::Broken;
    }
    return Proof::Holds;
}

// The record itself: the server file kept its size, and the check blocks lie within the
// recorded local part, which lies within the server file.
Proof CheckRecord(CKXLogger& log, const tagKXMETADATA_RECORD& record, unsigned serverSize)
{
    if (record.dwServerFileSize != serverSize) {
        log.WriteToLog(kLogError, "File Size mismatch.");
        return Proof::Broken;
    }
    log.WriteToLog(kLogTrace, "Comparing CRCs.");
    const uint32_t local = record.dwLocalFileSize;
    const uint32_t length1 = record.dwStartCRC_Length1;
    const uint32_t length2 = record.dwEndCRC_Length2;
    if (local != 0 && length1 == 0 && length2 == 0) {
        log.WriteToLog(kLogError, "Local bytes without check blocks.");
        return Proof::Broken;
    }
    if (local > serverSize || length1 > local || length2 > local) {
        log.WriteToLog(kLogError, "Check blocks outside the local part.");
        return Proof::Broken;
    }
    // A complete copy holds the whole file, an incomplete one less: a short copy marked
    // complete would be served as the file, a full one marked incomplete has nothing to
    // continue.
    if ((record.dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE) != (local == serverSize)) {
        log.WriteToLog(kLogError, record.dwDwnldStatus == LOCAL_DOWNLOAD_COMPLETE
                                      ? "Complete copy differs from the server size."
                                      : "Incomplete copy holds the whole server size.");
        return Proof::Broken;
    }
    return Proof::Holds;
}

// The start and end blocks as the server has them now.
Proof CheckServerBlocks(CKXLogger& log, tagINETFILE_HANDLE* file,
                        const tagKXMETADATA_RECORD& record, unsigned serverSize)
{
    const uint32_t local = record.dwLocalFileSize;
    const uint32_t length1 = record.dwStartCRC_Length1;
    const uint32_t length2 = record.dwEndCRC_Length2;
    if (length1 != 0) {
        if (length1 > kMaxCheckBlock) {
            log.WriteToLog(kLogError, "Invalid dwStartCRC_Length1(%u).", length1);
            return Proof::Broken;
        }
        Proof proof =
            CheckServerBlock(log, file, 0, serverSize, length1, record.dwCRC32_1, kStartBlock);
        if (proof != Proof::Holds)
            return proof;
    }
    if (length2 != 0) {
        log.WriteToLog(kLogTrace, "Local size (%u), end block (%u), range (%u-%u).", local, length2,
                       local - length2, serverSize);
        if (length2 > kMaxCheckBlock) {
            log.WriteToLog(kLogError, "Invalid dwEndCRC_Length2(%u).", length2);
            return Proof::Broken;
        }
        return CheckServerBlock(log, file, local - length2, serverSize, length2, record.dwCRC32_2,
                                kEndBlock);
    }
    return Proof::Holds;
}

// The CRC of `length` bytes (at most 200) at the local copy's current position; false
// when fewer bytes are there.
bool LocalBlockCrc(int fd, uint32_t length, uint32_t* crc)
{
    uint8_t block[kMaxCheckBlock];
    if (kxio::ReadFull(fd, block, length) != static_cast<ssize_t>(length))
        return false;
    *crc = StandardCrc32(block, length);
    return true;
}

// The local copy: its start block, its length and its end block.
Proof CheckLocalCopy(CKXLogger& log, const tagKXMETADATA_RECORD& record)
{
    char folder[kPathSize];
    char path[kPathSize];
    if (!GetDowntempPath(folder, sizeof(folder)) ||
        !kxio::JoinPath(path, sizeof(path), folder, record.szTempFileName)) {
        log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
        return Proof::Failed;
    }
    kxio::UniqueFd fd = kxio::OpenNoFollow(path, O_RDONLY);
    if (!fd.Valid()) {
        log.WriteToLog(kLogError, "_topen(%s) failed for the def file.\t Error code:(%u)", path,
                       static_cast<unsigned>(errno));
        return Proof::Broken;
    }
    const uint32_t local = record.dwLocalFileSize;
    const uint32_t length1 = record.dwStartCRC_Length1;
    const uint32_t length2 = record.dwEndCRC_Length2;
    uint32_t crc = 0;
    if (length1 != 0) {
        if (!LocalBlockCrc(fd.Get(), length1, &crc)) {
            log.WriteToLog(kLogError,
                           "File _read error for !_eof, so returning(CRC Length1 mismatch). "
                           "Error Code: %u",
                           static_cast<unsigned>(errno));
            return Proof::Broken;
        }
        if (crc != record.dwCRC32_1) {
            log.WriteToLog(kLogError, "dwCrc32 != pTemp->metadata_record.dwCRC32_1");
            return Proof::Broken;
        }
    }
    long fileLength = _filelength(fd.Get());
    if (fileLength < 0) {
        log.WriteToLog(kLogError, "_filelength failed Error Code:(%u)",
                       static_cast<unsigned>(errno));
        return Proof::Broken;
    }
    if (fileLength < static_cast<long>(local)) {
        log.WriteToLog(kLogError, "Local File Length(%ld) < Structure file size(%u)", fileLength,
                       local);
        return Proof::Broken;
    }
    if (length2 != 0) {
        const off_t at = off_t{local} - length2;
        if (lseek(fd.Get(), at, SEEK_SET) != at) {
            log.WriteToLog(kLogError, "_lseek failed. Error:(%u)", static_cast<unsigned>(errno));
            return Proof::Broken;
        }
        if (!LocalBlockCrc(fd.Get(), length2, &crc)) {
            log.WriteToLog(kLogError,
                           "File _read error for !_eof, so returning(CRC Length2 mismatch). "
                           "Error Code:(%u)",
                           static_cast<unsigned>(errno));
            return Proof::Broken;
        }
        if (crc != record.dwCRC32_2) {
            log.WriteToLog(kLogError, "dwCrc32 != pTemp->metadata_record.dwCRC32_2");
            return Proof::Broken;
        }
    }
    return Proof::Holds;
}

}  // namespace

bool CheckDefFileConsistency(tagINETFILE_HANDLE* file, unsigned currentServerSize,
                             const tagKXMETADATA_RECORDLIST* node, unsigned* code)
{
    CKXLogger log = InetLogger("CheckDefFileConsistency");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!file || !node || !code || !file->pCurlFileContext) {
        log.WriteToLog(kLogError, "Invalid i/p parameters received, so returning.");
        return false;
    }
    *code = 0;
    const tagKXMETADATA_RECORD& record = node->metadata_record;
    log.WriteToLog(kLogTrace,
                   "I/P Parameters:pInetFile->hHttpFile(%p), pInetFile->szInetFileName(%s), "
                   "Current Server File size:(%u), struct Server file size:(%u)",
                   static_cast<void*>(file->pCurlFileContext->hcurlURL),
                   LoggedUrl(file->szSrcFile).onServer.c_str(),
                   currentServerSize, record.dwServerFileSize);
    Proof proof = CheckRecord(log, record, currentServerSize);
    if (proof == Proof::Holds)
        proof = CheckServerBlocks(log, file, record, currentServerSize);
    if (proof == Proof::Holds)
        proof = CheckLocalCopy(log, record);
    if (proof != Proof::Holds) {
        if (proof == Proof::Broken)
            *code = FILE_CONSISTENCY_FAILURE;
        return false;
    }
    log.WriteToLog(kLogTrace, "All checks are successful. So Exiting successfully.");
    return true;
}

}  // namespace inetfetch
