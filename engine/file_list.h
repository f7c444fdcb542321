// files.lst: the list every definition archive carries of the files it delivers,
// each with its MD5 digest; a 71-byte header then enciphered 536-byte records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct tagFILELIST_HEADER {
    char szSignature[4];
    uint8_t byFormat1;
    uint8_t byFormat2;
    char szMaker[53];
    uint32_t dwChecksum;
    uint8_t byReserved[8];
};

struct tagFILELIST_RECORD {
    uint16_t wszFileName[260];
    uint8_t byMd5[16];
};
#pragma pack(pop)
static_assert(sizeof(tagFILELIST_HEADER) == 71, "tagFILELIST_HEADER layout");
static_assert(offsetof(tagFILELIST_HEADER, szMaker) == 6, "szMaker offset");
static_assert(offsetof(tagFILELIST_HEADER, dwChecksum) == 59, "dwChecksum offset");
static_assert(sizeof(tagFILELIST_RECORD) == 536, "tagFILELIST_RECORD layout");
static_assert(offsetof(tagFILELIST_RECORD, byMd5) == 520, "byMd5 offset");

enum : uint8_t { FILELIST_RECORD_KEY = 0x5C };

class CGenConfigFile {
public:
    CGenConfigFile() = default;
    ~CGenConfigFile() { Close(); }
    CGenConfigFile(const CGenConfigFile&) = delete;
    CGenConfigFile& operator=(const CGenConfigFile&) = delete;

    // Opens an existing list with the given open flags and checks it; a missing file
    // is created with a fresh header only when the flags are not 0.
    bool Open(const char* path, int flags);
    bool IsFileValid();
    // Number of whole records after the header; the position is left at the end.
    uint32_t GetRecordsCount(uint16_t recordSize);
    template <typename Record>
    bool ReadRecords(std::vector<Record>& records);
    void Close();

    int32_t m_fd = -1;

private:
    // Reads and deciphers one stored record; false on a short or failed read.
    bool ReadRecord(void* record, size_t size);
};

extern template bool CGenConfigFile::ReadRecords<tagFILELIST_RECORD>(
    std::vector<tagFILELIST_RECORD>& records);
