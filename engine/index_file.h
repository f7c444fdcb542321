// Index files: the list of an update type's definition files with their version
// ranges, compatibility ids and dates, guarded by a signature and a byte sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <list>
#include <string>

#include "engine/def_file.h"
#include "engine/state_files.h"

enum : uint32_t {
    INDEX_SIGNATURE_TYPE1 = 0xDBDF,  // index-dat file type 2
    INDEX_SIGNATURE_TYPE2 = 0xDCDF,  // index-dat file type 3
    INDEX_SIGNATURE_TYPE3 = 0xDDDF,  // index-dat file type 4
};

#pragma pack(push, 1)
struct tagINDEX_HEADER {
    uint32_t dwSignature;
    uint32_t dwChecksum;
};

struct tagINDEX_INFO {
    uint8_t byReserved1[8];
    uint32_t dwNoOfChecks;
    uint8_t byReserved2[8];
};

struct tagINDEX_CHECK_ENTRY {
    uint8_t byData[16];
};

struct tagINDEX_ENTRY {
    char chUpdateFrequency;
    uint8_t byReserved1;
    uint8_t byFromMajorVer;
    uint8_t byFromMinorVer;
    uint8_t byToMajorVer;
    uint8_t byToMinorVer;
    char szDefFileName[50];
    tagCOMPATIBILITY_INFO stCompatibility;
    tagKXDEFDATE stDefDate;
    uint8_t byReserved2[8];
};
#pragma pack(pop)
static_assert(sizeof(tagINDEX_HEADER) == 8, "tagINDEX_HEADER layout");
static_assert(sizeof(tagINDEX_INFO) == 20, "tagINDEX_INFO layout");
static_assert(offsetof(tagINDEX_INFO, dwNoOfChecks) == 8, "dwNoOfChecks offset");
static_assert(sizeof(tagINDEX_CHECK_ENTRY) == 16, "tagINDEX_CHECK_ENTRY layout");
static_assert(sizeof(tagINDEX_ENTRY) == 77, "tagINDEX_ENTRY layout");
static_assert(offsetof(tagINDEX_ENTRY, szDefFileName) == 6, "szDefFileName offset");
static_assert(offsetof(tagINDEX_ENTRY, stCompatibility) == 56, "stCompatibility offset");
static_assert(offsetof(tagINDEX_ENTRY, stDefDate) == 62, "stDefDate offset");
static_assert(offsetof(tagINDEX_ENTRY, byReserved2) == 69, "byReserved2 offset");

// Reader of one index file. Every read positions the stream itself.
class CKxIndexFileEx {
public:
    CKxIndexFileEx() = default;
    CKxIndexFileEx(const CKxIndexFileEx&) = delete;
    CKxIndexFileEx& operator=(const CKxIndexFileEx&) = delete;

    // Opens and validates signature and checksum; true leaves the file open.
    bool OpenIndexFileEx(const std::string& path);
    void CloseIndexFile();
    bool ReadHeader(tagINDEX_HEADER* header);
    bool ValidateChecksum();
    // Byte sum (signed bytes) after the header; 0 when it cannot be calculated.
    uint32_t CalculateChecksum();
    bool ReadIndexInfo(tagINDEX_INFO* info);
    uint32_t GetCount();
    uint32_t GetNoOfChecks();
    bool SetAtEntryStart(int index);
    bool GetEntry(int index, tagINDEX_ENTRY* entry);
    bool GetEntryList(std::list<tagINDEX_ENTRY>& entries);
    bool SetCheckAtEntryStart(int index);
    bool GetCheckEntry(int index, tagINDEX_CHECK_ENTRY* check);
    void SetLastException(const std::exception& e);

    std::ifstream m_ifsIndexFile;
    std::string m_strLastException;

private:
    bool IsOpen() const { return m_ifsIndexFile.is_open(); }
    // File length with the stream position kept; -1 on failure.
    int64_t FileLength();
    bool ReadAt(int64_t offset, void* out, size_t size);
    // Sum over the body; false when it cannot be calculated.
    bool SumBody(uint32_t* sum);
};
