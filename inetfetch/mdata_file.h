// "kxmdata.dat", the metadata file of partial downloads in the download temp folder:
// its byte layout, the record list that holds it in memory, reading, writing, the
// in-place update of one record with its check blocks, the search and the wipe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inetfetch/inetfetch_iface.h"

namespace inetfetch {

// Internal codes of the metadata functions and the resume check.
enum : unsigned {
    FILE_CONSISTENCY_FAILURE = 101,
    MDDB_FILE_MISSING = 102,
    MDDB_TEMP_PATH_FAILURE = 103,
    MDDB_OPEN_FAILURE = 104,
    MDDB_HEADER_READ_FAILURE = 105,
    MDDB_SIGNATURE_MISMATCH = 106,
    MDDB_CHECKSUM_FAILURE = 107,
    MDDB_CHECKSUM_MISMATCH = 108,
    MDDB_RECORDS_READ_FAILURE = 111,
    MDDB_NODE_ALLOC_FAILURE = 112,
    MDDB_RECORD_NOT_FOUND = 113,
};

enum : uint32_t {
    LOCAL_DOWNLOAD_ABSENT = 0,
    LOCAL_DOWNLOAD_COMPLETE = 1,
    LOCAL_DOWNLOAD_INCOMPLETE = 2,
};

constexpr char kMetadataFileName[] = "kxmdata.dat";
// Check blocks are 100 bytes, or the whole local part when it is 200 bytes or less.
constexpr uint32_t kCheckBlock = 100;
constexpr uint32_t kMaxCheckBlock = 200;

// The file's header: signature, two format bytes, maker text, CRC of the rest.
#pragma pack(push, 1)
struct tagKXMETADATA_HEADER {
    char signature[4];
    uint8_t byFormat1;
    uint8_t byFormat2;
    char szMaker[53];
    uint32_t dwChecksum;
};

struct tagKXMETADATA_RECORD {
    char szServerFileName[260];
    char szURL[2048];
    char szTempFileName[260];
    tagINET_SYSTEMTIME stServerFileTime;
    uint32_t dwLocalFileSize;
    uint32_t dwServerFileSize;
    uint32_t dwCRC32_1;
    uint32_t dwCRC32_2;
    uint32_t dwStartCRC_Length1;
    uint32_t dwEndCRC_Length2;
    uint32_t dwDwnldStatus;
    uint8_t byDeleted;
    uint8_t byReserved[16];
};
#pragma pack(pop)

static_assert(sizeof(tagKXMETADATA_HEADER) == 63, "kxmdata.dat header size");
static_assert(offsetof(tagKXMETADATA_HEADER, byFormat1) == 4, "format byte offset");
static_assert(offsetof(tagKXMETADATA_HEADER, szMaker) == 6, "maker text offset");
static_assert(offsetof(tagKXMETADATA_HEADER, dwChecksum) == 59, "checksum offset");
static_assert(sizeof(tagKXMETADATA_RECORD) == 2629, "kxmdata.dat record size");
static_assert(offsetof(tagKXMETADATA_RECORD, szURL) == 260, "szURL offset");
static_assert(offsetof(tagKXMETADATA_RECORD, szTempFileName) == 2308, "szTempFileName offset");
static_assert(offsetof(tagKXMETADATA_RECORD, stServerFileTime) == 2568, "stServerFileTime offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwLocalFileSize) == 2584, "dwLocalFileSize offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwServerFileSize) == 2588, "dwServerFileSize offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwCRC32_1) == 2592, "dwCRC32_1 offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwCRC32_2) == 2596, "dwCRC32_2 offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwStartCRC_Length1) == 2600, "block length 1 offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwEndCRC_Length2) == 2604, "block length 2 offset");
static_assert(offsetof(tagKXMETADATA_RECORD, dwDwnldStatus) == 2608, "status offset");
static_assert(offsetof(tagKXMETADATA_RECORD, byDeleted) == 2612, "deleted flag offset");
static_assert(offsetof(tagKXMETADATA_RECORD, byReserved) == 2613, "reserved bytes offset");

constexpr long kRecordsOffset = sizeof(tagKXMETADATA_HEADER) + sizeof(uint32_t);  // 67

// One node of the record list; the record comes first, so a node pointer is a record pointer.
struct tagKXMETADATA_RECORDLIST {
    tagKXMETADATA_RECORD metadata_record;
    tagKXMETADATA_RECORDLIST* next;
};

// Standard CRC-32 (seeded and inverted) of a buffer.
uint32_t StandardCrc32(const uint8_t* data, size_t length);

void DeleteLinkedList(tagKXMETADATA_RECORDLIST** list);
tagKXMETADATA_RECORDLIST* AddNewNode(tagKXMETADATA_RECORDLIST** list);

// Owns a record list; Out() is for the functions that fill or extend it.
class RecordList {
public:
    RecordList() = default;
    ~RecordList() { DeleteLinkedList(&m_head); }
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    tagKXMETADATA_RECORDLIST** Out() { return &m_head; }
    tagKXMETADATA_RECORDLIST* Head() const { return m_head; }
    void Clear() { DeleteLinkedList(&m_head); }

private:
    tagKXMETADATA_RECORDLIST* m_head = nullptr;
};
// Checks a header and the data behind it (count and records) and builds the list; the
// in-memory half of ReadMDDBFile.
bool ParseMDDB(const uint8_t* header, const uint8_t* data, size_t length,
               tagKXMETADATA_RECORDLIST** list, unsigned* code);
bool ReadMDDBFile(tagKXMETADATA_RECORDLIST** list, unsigned* code);
bool WriteMDDBFile(const tagKXMETADATA_RECORDLIST* list);
bool UpdateMDDBRecord(int localFd, tagKXMETADATA_RECORD* record, int index);
tagKXMETADATA_RECORDLIST* SearchURLINMDDB(const char* url, const char* fileName, unsigned* code,
                                          tagKXMETADATA_RECORDLIST** list);
void CleanDownTempEx();
bool MemReadMDDBRecords(int fd, long offset, unsigned char** buffer, unsigned* length);
bool CalculateCheckSumOfBufferredFile(unsigned char* buffer, unsigned length, unsigned* crc);
bool CalculateCheckSumOfFile(int fd, long offset, unsigned* crc);
// CRC of exactly `length` bytes (at most 200) from `offset` of a local file; position 1
// names the start block, 2 the end block. False when fewer bytes are there.
bool CalculateCheckSumOfBuffer(int fd, long offset, unsigned char position, unsigned length,
                               unsigned* crc);

}  // namespace inetfetch
