// "kxmdata.dat": reading, checking, writing and updating the metadata file of partial
// downloads, the search by file name and the wipe of the download temp folder.
#include "inetfetch/mdata_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/kx_crc32.h"
#include "common/safe_io.h"
#include "inetfetch/inet_common.h"
#include "inetfetch/folders.h"
#include "inetfetch/local_file.h"
#include "inetfetch/url_parts.h"

namespace inetfetch {
namespace {

// These are the first four bytes of the metadata file. ReadMDDBFile checks them straight after
// reading the header, and ParseMDDB checks them again on its own copy of the header.
constexpr char kSignature[4] = {'K', 'X', 'U', 'P'};
// MakeHeader writes this without its terminating zero into the maker field, which it has
// zero-filled first.
constexpr char kMaker[] = "Karvellion Technologies Pvt. Ltd.";

// The header is zeroed first, so unused bytes go to the file as zeros, and format 1.0 is stamped.
// The checksum passed in covers the bytes after the header (the count and the records), never the
// header itself.
tagKXMETADATA_HEADER MakeHeader(uint32_t checksum)
{
    tagKXMETADATA_HEADER header;
    memset(&header, 0, sizeof(header));
    memcpy(header.signature, kSignature, sizeof(kSignature));
    header.byFormat1 = 1;
    header.byFormat2 = 0;
    memcpy(header.szMaker, kMaker, sizeof(kMaker) - 1);
    header.dwChecksum = checksum;
    return header;
}

// True only when a zero byte lies within the field's width, so a later strcmp or strlen on the
// field stops inside it.
bool Terminated(const char* field, size_t width) { return memchr(field, '\0', width) != nullptr; }

// A local file name that stays inside the download temp folder and is not the metadata
// file itself (a download mirrored there would overwrite it).
bool IsPlainFileName(const char* name)
{
    // Rejects "", any name with "/" (a subfolder or an absolute path), "." and "..". This way,
    // joining the name to the temp folder always names an entry directly inside that folder.
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0 && strcmp(name, kMetadataFileName) != 0;
}

// Every record read back must pass all of these: terminated text fields, a status no higher than
// LOCAL_DOWNLOAD_INCOMPLETE, and block lengths within kMaxCheckBlock, which is the size of
// CalculateCheckSumOfBuffer's stack block. It must also have a plain temp file name and no
// deletion mark.
bool RecordIsSound(const tagKXMETADATA_RECORD& record)
{
    return Terminated(record.szServerFileName, sizeof(record.szServerFileName)) &&
           Terminated(record.szURL, sizeof(record.szURL)) &&
           Terminated(record.szTempFileName, sizeof(record.szTempFileName)) &&
           record.dwDwnldStatus <= LOCAL_DOWNLOAD_INCOMPLETE &&
           record.dwStartCRC_Length1 <= kMaxCheckBlock && record.dwEndCRC_Length2 <= kMaxCheckBlock &&
           IsPlainFileName(record.szTempFileName) &&
           // Never written to the file; one read back would count in the positions of
           // the records behind it while the next rewrite drops it.
           record.byDeleted != 1;
}

// Builds the temp folder (creating it when missing) joined with kMetadataFileName. It is false
// when either step fails or the result does not fit size.
bool MetadataPath(char* path, size_t size)
{
    char folder[kPathSize];
    return GetDowntempPath(folder, sizeof(folder)) && kxio::JoinPath(path, size, folder, kMetadataFileName);
}

}  // namespace

// Starts from all ones and inverts the result at the end. GetBuffCrc32Ex takes an int length, so
// inputs over INT_MAX bytes are fed in pieces, with the running value carried through crc.
uint32_t StandardCrc32(const uint8_t* data, size_t length)
{
    // A function-local static, built on the first call and shared by every later one.
    static const CKXCrc32 s_crc;
    uint32_t crc = 0xFFFFFFFFu;
    while (length > 0) {
        int piece = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        s_crc.GetBuffCrc32Ex(data, piece, &crc);
        data += piece;
        length -= static_cast<size_t>(piece);
    }
    return ~crc;
}

// Frees every node and leaves *list null, so the caller's head pointer does not point at freed
// memory. A null list pointer does nothing.
void DeleteLinkedList(tagKXMETADATA_RECORDLIST** list)
{
    if (!list)
        return;
    while (*list) {
        tagKXMETADATA_RECORDLIST* next = (*list)->next;
        delete *list;
        *list = next;
    }
}

// Appends a value-initialised node at the tail, found by walking the whole list, and returns it.
// Returns null on a null list pointer or a failed allocation, with the list unchanged.
tagKXMETADATA_RECORDLIST* AddNewNode(tagKXMETADATA_RECORDLIST** list)
{
    if (!list)
        return nullptr;
    auto* node = new (std::nothrow) tagKXMETADATA_RECORDLIST();
    if (!node)
        return nullptr;
    tagKXMETADATA_RECORDLIST** tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return node;
}

// A zero length fails instead of producing the CRC of empty data. ParseMDDB relies on this to
// reject an empty record area.
bool CalculateCheckSumOfBufferredFile(unsigned char* buffer, unsigned length, unsigned* crc)
{
    if (!buffer || !crc || length == 0)
        return false;
    *crc = StandardCrc32(buffer, length);
    return true;
}

// header holds the raw header bytes and data the bytes after them. The checks run in this order:
// signature, checksum over all of data, the leading record count, then each record. Any failure
// frees the nodes built so far and leaves *list null.
bool ParseMDDB(const uint8_t* header, const uint8_t* data, size_t length,
               tagKXMETADATA_RECORDLIST** list, unsigned* code)
{
    // The in-memory half of ReadMDDBFile: its lines are that function's.
    CKXLogger log = InetLogger("ReadMDDBFile");
    auto fail = [&](unsigned value) {
        if (code)
            *code = value;
        DeleteLinkedList(list);
        return false;
    };
    if (!header || !list)
        return fail(MDDB_RECORDS_READ_FAILURE);
    *list = nullptr;
    tagKXMETADATA_HEADER head;
    // Copied into a local header so its fields are read without depending on the alignment of the
    // byte buffer.
    memcpy(&head, header, sizeof(head));
    if (memcmp(head.signature, kSignature, sizeof(kSignature)) != 0) {
        log.WriteToLog(kLogError, "Signature mismatch: Invalid file.");
        return fail(MDDB_SIGNATURE_MISMATCH);
    }
    unsigned crc = 0;
    // length must fit the unsigned that the checksum helper takes. Empty data fails here too,
    // because that helper rejects a zero length.
    if (!data || length > UINT_MAX ||
        !CalculateCheckSumOfBufferredFile(const_cast<uint8_t*>(data), static_cast<unsigned>(length), &crc)) {
        log.WriteToLog(kLogError, "CalculateCheckSumOfBufferredFile failed, so returning.");
        return fail(MDDB_CHECKSUM_FAILURE);
    }
    if (crc != head.dwChecksum) {
        log.WriteToLog(kLogError, "File checksums didn't match, so returning.");
        return fail(MDDB_CHECKSUM_MISMATCH);
    }
    if (length < sizeof(uint32_t)) {
        log.WriteToLog(kLogError, "Records count missing.");
        return fail(MDDB_RECORDS_READ_FAILURE);
    }
    uint32_t count;
    memcpy(&count, data, sizeof(count));
    log.WriteToLog(kLogTrace, "Records count:(%u)", count);
    // 64-bit arithmetic: a count near 2^32 cannot wrap the needed size.
    uint64_t needed = sizeof(uint32_t) + uint64_t{sizeof(tagKXMETADATA_RECORD)} * count;
    if (needed > length) {
        log.WriteToLog(kLogError, "Records count exceeds the data.");
        return fail(MDDB_RECORDS_READ_FAILURE);
    }
    const uint8_t* p = data + sizeof(uint32_t);
    // Records are appended in file order, one record size apart. Because no record marked deleted
    // passes RecordIsSound, a node's place in the list equals its record index in the file, which
    // is what UpdateMDDBRecord seeks to.
    for (uint32_t i = 0; i < count; ++i, p += sizeof(tagKXMETADATA_RECORD)) {
        tagKXMETADATA_RECORD record;
        memcpy(&record, p, sizeof(record));
        if (!RecordIsSound(record)) {
            log.WriteToLog(kLogError, "Damaged record (%u).", i);
            return fail(MDDB_RECORDS_READ_FAILURE);
        }
        tagKXMETADATA_RECORDLIST* node = AddNewNode(list);
        if (!node) {
            log.WriteToLog(kLogError, "AddNewNode failed for meta data list node.");
            return fail(MDDB_NODE_ALLOC_FAILURE);
        }
        node->metadata_record = record;
    }
    return true;
}

// Reads from offset to the end of the file into a new buffer that the caller must free with
// delete[]. A length of 0 still gets a one-byte buffer, so success stays distinct from a failed
// allocation. A _filelength of -1 fails the offset test.
bool MemReadMDDBRecords(int fd, long offset, unsigned char** buffer, unsigned* length)
{
    CKXLogger log = InetLogger("MemReadMDDBRecords");
    log.WriteToLog(kLogTrace, "Enter.");
    if (fd == -1 || !buffer || !length) {
        log.WriteToLog(kLogError, "Invalid input parameters, so returning.");
        return false;
    }
    *buffer = nullptr;
    long fileLength = _filelength(fd);
    if (fileLength < offset || fileLength - offset > static_cast<long>(UINT_MAX) ||
        lseek(fd, offset, SEEK_SET) != offset) {
        log.WriteToLog(kLogError, "_lseek failed.");
        return false;
    }
    *length = static_cast<unsigned>(fileLength - offset);
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[*length ? *length : 1]);
    if (!block) {
        log.WriteToLog(kLogError, "new failed.");
        return false;
    }
    if (kxio::ReadFull(fd, block.get(), *length) != static_cast<ssize_t>(*length)) {
        log.WriteToLog(kLogError, "read failed.");
        return false;
    }
    *buffer = block.release();
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Finds the path, checks the file exists, opens it without following a link, reads and checks the
// header's signature, loads the rest into memory, then hands it to ParseMDDB. Each failure stores
// its MDDB_ code when code is given.
bool ReadMDDBFile(tagKXMETADATA_RECORDLIST** list, unsigned* code)
{
    CKXLogger log = InetLogger("ReadMDDBFile");
    log.WriteToLog(kLogTrace, "Enter.");
    auto fail = [&](unsigned value) {
        if (code)
            *code = value;
        return false;
    };
    if (!list) {
        log.WriteToLog(kLogError, "Invalid input parameters, so returning.");
        return false;
    }
    *list = nullptr;
    char path[kPathSize];
    if (!MetadataPath(path, sizeof(path))) {
        log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
        return fail(MDDB_TEMP_PATH_FAILURE);
    }
    log.WriteToLog(kLogTrace, "Meta Data File Path:(%s)", path);
    struct stat st;
    // A missing file gets its own code, MDDB_FILE_MISSING, which callers can tell apart from
    // MDDB_OPEN_FAILURE.
    if (lstat(path, &st) != 0) {
        log.WriteToLog(kLogError, "Meta Data file(kxmdata.dat) missing, so returning error: (%d).", errno);
        return fail(MDDB_FILE_MISSING);
    }
    kxio::UniqueFd fd = kxio::OpenNoFollow(path, O_RDONLY);
    if (fd.Get() == -1) {
        log.WriteToLog(kLogError, "File _open error, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return fail(MDDB_OPEN_FAILURE);
    }
    uint8_t header[sizeof(tagKXMETADATA_HEADER)];
    if (kxio::ReadFull(fd.Get(), header, sizeof(header)) != static_cast<ssize_t>(sizeof(header))) {
        log.WriteToLog(kLogError, "File header _read error, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return fail(MDDB_HEADER_READ_FAILURE);
    }
    if (memcmp(header, kSignature, sizeof(kSignature)) != 0) {
        log.WriteToLog(kLogError, "Signature mismatch: Invalid file.");
        return fail(MDDB_SIGNATURE_MISMATCH);
    }
    unsigned char* raw = nullptr;
    unsigned length = 0;
    if (!MemReadMDDBRecords(fd.Get(), sizeof(header), &raw, &length)) {
        log.WriteToLog(kLogError, "MemReadMDDBRecords failed, so returning.");
        return fail(MDDB_RECORDS_READ_FAILURE);
    }
    // From here the unique_ptr owns the buffer and frees it whether ParseMDDB succeeds or fails.
    std::unique_ptr<unsigned char[]> data(raw);
    if (!ParseMDDB(header, data.get(), length, list, code))
        return false;
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Rebuilds the whole file. Records marked byDeleted == 1 are left out, so the indices of the
// records behind them move down. The rest follow a fresh count in list order, and the header with
// the new checksum is written last.
bool WriteMDDBFile(const tagKXMETADATA_RECORDLIST* list)
{
    CKXLogger log = InetLogger("WriteMDDBFile");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!list) {
        log.WriteToLog(kLogError, "NULL input parameters, so returning.");
        return false;
    }
    char path[kPathSize];
    if (!MetadataPath(path, sizeof(path))) {
        log.WriteToLog(kLogError, "GetDowntempPath failed, so returning.");
        return false;
    }
    // Counting first sizes the block exactly: 5 nodes with 2 marked give a kept count of 3 and a
    // block of 4 + 3 record sizes.
    uint32_t kept = 0;
    for (const auto* node = list; node; node = node->next)
        if (node->metadata_record.byDeleted != 1)
            ++kept;
    std::vector<uint8_t> block;
    try {
        block.assign(sizeof(uint32_t) + size_t{sizeof(tagKXMETADATA_RECORD)} * kept, 0);
    } catch (const std::bad_alloc&) {
        log.WriteToLog(kLogError, "Bad alloc exception occurred");
        return false;
    }
    memcpy(block.data(), &kept, sizeof(kept));
    uint8_t* p = block.data() + sizeof(uint32_t);
    for (const auto* node = list; node; node = node->next) {
        if (node->metadata_record.byDeleted == 1) {
            log.WriteToLog(kLogTrace, "Record is marked for deletion, so no need to _write it.");
            continue;
        }
        log.WriteToLog(kLogTrace, "Copy record for(%s)",
                       SafeName(node->metadata_record.szServerFileName));
        memcpy(p, &node->metadata_record, sizeof(tagKXMETADATA_RECORD));
        p += sizeof(tagKXMETADATA_RECORD);
    }
    // O_TRUNC drops the old content before anything new is written.
    kxio::UniqueFd fd = kxio::OpenWithMode(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd.Get() == -1) {
        log.WriteToLog(kLogError, "File _open error, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    // The count and records go in first, after a gap the size of the header. The header fills that
    // gap once the checksum of what follows it is known.
    if (lseek(fd.Get(), sizeof(tagKXMETADATA_HEADER), SEEK_SET) < 0) {
        log.WriteToLog(kLogError, "_lseek failed for file header, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    if (!kxio::WriteAll(fd.Get(), block.data(), block.size())) {
        log.WriteToLog(kLogError, "_write KXMETADATA_RECORD count failed, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    tagKXMETADATA_HEADER header = MakeHeader(StandardCrc32(block.data(), block.size()));
    if (lseek(fd.Get(), 0, SEEK_SET) != 0) {
        log.WriteToLog(kLogError, "_lseek failed, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    if (!kxio::WriteAll(fd.Get(), &header, sizeof(header))) {
        log.WriteToLog(kLogError, "_write file header failed, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Computes the CRC of everything from offset to the end of the file, read into memory in one
// piece. It leaves the position at the end of the file.
bool CalculateCheckSumOfFile(int fd, long offset, unsigned* crc)
{
    CKXLogger log = InetLogger("CalculateCheckSumOfFile");
    log.WriteToLog(kLogTrace, "Enter.");
    if (fd == -1 || !crc) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    long length = _filelength(fd);
    if (length < offset || lseek(fd, offset, SEEK_SET) != offset) {
        log.WriteToLog(kLogError, "seek failed.");
        return false;
    }
    size_t size = static_cast<size_t>(length - offset);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!block) {
        log.WriteToLog(kLogError, "new threw exception.");
        return false;
    }
    if (kxio::ReadFull(fd, block.get(), size) != static_cast<ssize_t>(size)) {
        log.WriteToLog(kLogError, "_read not same as suggested size.");
        return false;
    }
    *crc = StandardCrc32(block.get(), size);
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// position only picks between start (1) and end (2) for the log text. The bytes read are always
// length bytes from offset, at most kMaxCheckBlock, so they fit the stack block.
bool CalculateCheckSumOfBuffer(int fd, long offset, unsigned char position, unsigned length,
                               unsigned* crc)
{
    CKXLogger log = InetLogger("CalculateCheckSumOfBuffer");
    log.WriteToLog(kLogTrace, "Enter.");
    if (fd == -1 || !crc || length > kMaxCheckBlock) {
        log.WriteToLog(kLogError, "Invalid param.");
        return false;
    }
    if (position != 1 && position != 2) {
        log.WriteToLog(kLogError, "Unknown position.");
        return false;
    }
    if (offset < 0 || lseek(fd, offset, SEEK_SET) != offset) {
        log.WriteToLog(kLogError, position == 1 ? "seek failed for start position."
                                                : "seek failed for end position.");
        return false;
    }
    uint8_t block[kMaxCheckBlock];
    if (kxio::ReadFull(fd, block, length) != static_cast<ssize_t>(length)) {
        log.WriteToLog(kLogError, position == 1 ? "read failed for start position."
                                                : "read failed for end position.");
        return false;
    }
    *crc = StandardCrc32(block, length);
    log.WriteToLog(kLogTrace, "Exit.");
    return true;
}

// Updates one record in place without rewriting the file. It recomputes the local file's
// check-block CRCs, writes the record at its index, then recomputes the header checksum over the
// whole record area.
bool UpdateMDDBRecord(int localFd, tagKXMETADATA_RECORD* record, int index)
{
    CKXLogger log = InetLogger("UpdateMDDBRecord");
    log.WriteToLog(kLogTrace, "Enter.");
    if (localFd == -1 || !record || index == -1) {
        log.WriteToLog(kLogError, "Invalid input parameters received, so returning.");
        return false;
    }
    log.WriteToLog(kLogTrace, "DownloadFileHandle(%d) RecPosition(%d).", localFd, index);
    // The blocks cover the recorded local part, which is what a later open resumes from.
    uint32_t local = record->dwLocalFileSize;
    unsigned startCrc = 0, endCrc = 0, blockLength;
    // A local part longer than kMaxCheckBlock gets two blocks of kCheckBlock bytes: one at its
    // start and one ending at dwLocalFileSize, covering [0, B) and [L - B, L) for block size B and
    // local size L. A shorter part gets one block covering all of it, so both CRCs and both
    // lengths match.
    if (local > kMaxCheckBlock) {
        log.WriteToLog(kLogTrace, "Calling CalculateCheckSumOfBuffer.");
        blockLength = kCheckBlock;
        if (!CalculateCheckSumOfBuffer(localFd, 0, 1, blockLength, &startCrc)) {
            log.WriteToLog(kLogError, "CalculateCheckSumOfBuffer for start failed, so returning.");
            return false;
        }
        if (!CalculateCheckSumOfBuffer(localFd, long{local} - kCheckBlock, 2, blockLength, &endCrc)) {
            log.WriteToLog(kLogError, "CalculateCheckSumOfBuffer for end failed, so returning.");
            return false;
        }
    } else {
        log.WriteToLog(kLogTrace, "Calling CalculateCheckSumOfFile.");
        blockLength = local;
        if (!CalculateCheckSumOfBuffer(localFd, 0, 1, blockLength, &startCrc)) {
            log.WriteToLog(kLogError, "CalculateCheckSumOfFile failed, so returning.");
            return false;
        }
        endCrc = startCrc;
    }
    // The checksum reads moved the local file's position, so it is put back at the end.
    lseek(localFd, 0, SEEK_END);

    char path[kPathSize];
    if (!MetadataPath(path, sizeof(path))) {
        log.WriteToLog(kLogError, "GetDowntempPath failed.");
        return false;
    }
    log.WriteToLog(kLogTrace, "MDDB file path(%s)", path);
    kxio::UniqueFd fd = kxio::OpenNoFollow(path, O_RDWR);
    if (fd.Get() == -1) {
        log.WriteToLog(kLogError, "Temp MDDB File open error, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    // Record i starts at kRecordsOffset + i × record size. index must be the record's place in the
    // file as last written.
    off_t at = kRecordsOffset + off_t{sizeof(tagKXMETADATA_RECORD)} * index;
    if (index < 0 || lseek(fd.Get(), at, SEEK_SET) != at) {
        log.WriteToLog(kLogError, "_lseek failed, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Start CRC(%u)\tEnd CRC(%u)\tCRCBUFFLEN(%u)\tFileSize(%u)\tDownload Status(%u),\tpMetaDataRecord->dwLocalFileSize(%u)",
                   startCrc, endCrc, blockLength, record->dwServerFileSize, record->dwDwnldStatus,
                   record->dwLocalFileSize);
    // The caller's record is updated too, so it matches what is written to the file.
    record->dwCRC32_1 = startCrc;
    record->dwCRC32_2 = endCrc;
    record->dwStartCRC_Length1 = blockLength;
    record->dwEndCRC_Length2 = blockLength;
    if (!kxio::WriteAll(fd.Get(), record, sizeof(*record))) {
        log.WriteToLog(kLogError, "MDDB record _write error, so returning. Error Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    // Covers every byte after the header, the count and all records, matching what WriteMDDBFile
    // checksums. The header is rewritten afterwards so it carries the new value.
    unsigned crc = 0;
    if (!CalculateCheckSumOfFile(fd.Get(), sizeof(tagKXMETADATA_HEADER), &crc) ||
        lseek(fd.Get(), 0, SEEK_SET) != 0) {
        log.WriteToLog(kLogError, "_write file header failed, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Before writing file header.");
    tagKXMETADATA_HEADER header = MakeHeader(crc);
    if (!kxio::WriteAll(fd.Get(), &header, sizeof(header))) {
        log.WriteToLog(kLogError, "_write file header failed, so returning.\tError Code:(%u)", static_cast<unsigned>(errno));
        return false;
    }
    log.WriteToLog(kLogTrace, "Exit successfully.");
    return true;
}

// On a match, returns the node and hands the whole list to *list, which the caller then owns and
// frees with DeleteLinkedList. With no match, the list is freed here, *list is left untouched and
// code gets MDDB_RECORD_NOT_FOUND.
tagKXMETADATA_RECORDLIST* SearchURLINMDDB(const char* url, const char* fileName, unsigned* code,
                                          tagKXMETADATA_RECORDLIST** list)
{
    CKXLogger log = InetLogger("SearchURLINMDDB");
    log.WriteToLog(kLogTrace, "Enter.");
    if (!url || !fileName || !list) {
        log.WriteToLog(kLogError, "Invalid i/p parameters, so returning.");
        return nullptr;
    }
    log.WriteToLog(kLogTrace, "Input: URL(%s)", SafeUrl(url).c_str());
    log.WriteToLog(kLogTrace, "Input: File Name(%s)", SafeName(fileName));
    // Records hold the directory of their URL's log form: the given URL is compared in the
    // same form, whether it names the file or its directory.
    const std::string directory = g_bCompareURLs ? RecordDirectory(url) : std::string();
    tagKXMETADATA_RECORDLIST* own = nullptr;
    // An unreadable metadata file wipes the temp folder, so no partial file is left behind without
    // a readable record.
    if (!ReadMDDBFile(&own, code)) {
        log.WriteToLog(kLogError, "ReadMDDBFile failed, calling CleanDownTempEx.");
        CleanDownTempEx();
        return nullptr;
    }
    for (tagKXMETADATA_RECORDLIST* node = own; node; node = node->next) {
        const tagKXMETADATA_RECORD& record = node->metadata_record;
        // A record of an earlier version may still hold user-info.
        log.WriteToLog(kLogTrace, "pTemp: URL(%s)", SafeUrl(record.szURL).c_str());
        log.WriteToLog(kLogTrace, "pTemp: File Name(%s)", SafeName(record.szServerFileName));
        log.WriteToLog(kLogTrace, "Before comparing file names.");
        // File names match without regard to case. The stored directory is compared only when
        // g_bCompareURLs is set, so without it the same name from two servers matches the first
        // record found.
        if (strcasecmp(record.szServerFileName, fileName) != 0) {
            log.WriteToLog(kLogTrace, "File name mismatch.");
            continue;
        }
        if (g_bCompareURLs && strcasecmp(record.szURL, directory.c_str()) != 0)
            continue;
        log.WriteToLog(kLogTrace, "Record found.");
        *list = own;
        return node;
    }
    if (code)
        *code = MDDB_RECORD_NOT_FOUND;
    DeleteLinkedList(&own);
    log.WriteToLog(kLogTrace, "Exit.");
    return nullptr;
}

// Removes each regular file directly inside the temp folder, skipping subfolders and other
// entries, then the metadata file by name. A failure on one entry is logged or passed over, and
// the walk goes on.
void CleanDownTempEx()
{
    CKXLogger log = InetLogger("CleanDownTempEx");
    log.WriteToLog(kLogTrace, "Enter.");
    char folder[kPathSize];
    if (!GetDowntempPath(folder, sizeof(folder))) {
        log.WriteToLog(kLogError, "GetDowntempPath failed.");
        return;
    }
    DIR* dir = opendir(folder);
    if (!dir) {
        log.WriteToLog(kLogError, "opendir failed.\tError: %d", errno);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        char path[kPathSize];
        if (!kxio::JoinPath(path, sizeof(path), folder, entry->d_name))
            continue;
        log.WriteToLog(kLogTrace, "File path to delete:(%s)", path);
        struct stat st;
        if (lstat(path, &st) != 0) {
            log.WriteToLog(kLogError, "lstat failed. Error: (%d)", errno);
            continue;
        }
        // lstat does not follow links, so a link to a file elsewhere counts as a link here and its
        // target is never removed.
        if (S_ISREG(st.st_mode))
            SafeDeleteFile(path);
    }
    closedir(dir);
    char path[kPathSize];
    if (kxio::JoinPath(path, sizeof(path), folder, kMetadataFileName))
        SafeDeleteFile(path);
    log.WriteToLog(kLogTrace, "Exit.");
}

}  // namespace inetfetch
