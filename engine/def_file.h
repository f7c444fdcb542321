// Definition files: the fixed 56-byte header and the object that
// checks one file's header and checksum, extracts its archive and answers the apply
// phase with the restart rule and the plug-in names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/records.h"
#include "engine/state_files.h"

class CArchiveLib;

#pragma pack(push, 1)
struct tagDEF_HEADER {
    uint32_t dwSignature;
    uint32_t dwChecksum;
    tagCOMPATIBILITY_INFO stCompatibility;
    char chUpdateFrequency;
    uint8_t byFromMajorVer;
    uint8_t byFromMinorVer;
    uint8_t byToMajorVer;
    uint8_t byToMinorVer;
    uint8_t byBeforeUpgradeExePresent;
    uint8_t byBeforeUpgradeShowWindow;
    uint8_t byBeforeUpgradeWaitForCompletion;
    uint8_t byBeforeUpgradeDllPresent;
    uint8_t byAfterUpgradeExePresent;
    uint8_t byAfterUpgradeShowWindow;
    uint8_t byAfterUpgradeWaitForCompletion;
    uint8_t byAfterUpgradeDllPresent;
    uint8_t byReserved1;
    uint8_t byRestartRequired;
    tagKXDEFDATE stDefDate;
    uint8_t byReserved2[4];
    uint8_t byBeforeUpgradeDllCount;
    uint8_t byAfterUpgradeDllCount;
    uint8_t byReserved3[14];
};
#pragma pack(pop)
static_assert(sizeof(tagDEF_HEADER) == 56, "tagDEF_HEADER layout");
static_assert(offsetof(tagDEF_HEADER, dwChecksum) == 4, "dwChecksum offset");
static_assert(offsetof(tagDEF_HEADER, stCompatibility) == 8, "stCompatibility offset");
static_assert(offsetof(tagDEF_HEADER, chUpdateFrequency) == 14, "chUpdateFrequency offset");
static_assert(offsetof(tagDEF_HEADER, byToMinorVer) == 18, "byToMinorVer offset");
static_assert(offsetof(tagDEF_HEADER, byBeforeUpgradeExePresent) == 19, "plug-in flags offset");
static_assert(offsetof(tagDEF_HEADER, byAfterUpgradeDllPresent) == 26, "plug-in flags end");
static_assert(offsetof(tagDEF_HEADER, byRestartRequired) == 28, "byRestartRequired offset");
static_assert(offsetof(tagDEF_HEADER, stDefDate) == 29, "stDefDate offset");
static_assert(offsetof(tagDEF_HEADER, byBeforeUpgradeDllCount) == 40, "dll count offset");
static_assert(offsetof(tagDEF_HEADER, byAfterUpgradeDllCount) == 41, "dll count offset");

enum : uint32_t {
    DEF_SIGNATURE_TYPE5 = 0xDEDF,  // definition files of update types 1 and 2
    DEF_SIGNATURE_TYPE6 = 0xDFDF,  // definition files of update type 3
};

// Values CDefFileEx::ExtractDef writes to its error out-parameter.
enum : uint32_t {
    DEF_EXTRACT_ERR_NONE = 0,
    DEF_EXTRACT_ERR_STOPPED = 2,
    DEF_EXTRACT_ERR_ARCHIVE = 3,
    DEF_EXTRACT_ERR_FILE_LIST = 4,
};

// Flushes a descriptor to disk; the fsync result.
int mycommit(int fd);

class CDefFileEx {
public:
    CDefFileEx(uint32_t updateId, const tagKXVERINFO* installedVersion);
    // Copies every field, the descriptor included; objects are copied only while closed.
    CDefFileEx(const CDefFileEx& other);
    CDefFileEx& operator=(const CDefFileEx& other);

    // Virtual operations in their fixed slot order.
    virtual bool OpenFile(const char* path);
    virtual bool CloseFile();
    virtual ~CDefFileEx();
    virtual bool ExtractDef(const char* upgradeFolder, CArchiveLib& archive,
                            const std::atomic<bool>* stopFlag, uint32_t* extractError);
    virtual bool ReadHeader(tagDEF_HEADER* header);
    virtual int EncryptBuffer(char* buffer, int key, int length);
    virtual uint32_t CalculateChecksum();
    virtual bool ValidateChecksum();
    virtual bool ExtractFromFile(const char* defFile, const char* targetFolder,
                                 CArchiveLib& archive);
    virtual bool GetArjFile(const char* targetPath);
    virtual bool SetDefFilePath(const char* name);
    virtual bool SetLocalFilePath(const char* folder);
    virtual bool GetHeader(const char* path);
    virtual bool IsRestartRequired();
    virtual bool IsOutBreakUpdate();
    virtual tagKXSYSTEMTIME GetVDBDate();

    bool ValidateExtraction(const char* fileListPath, const char* folder,
                            const std::atomic<bool>* stopFlag);
    static bool CleanFolder(const char* folder);

    bool IsBeforeUpgradeExePresent() const;
    bool IsBeforeUpgradeShowWindow() const;
    bool IsBeforeUpgradeWaitForCompletion() const;
    bool IsBeforeUpgradeDllPresent() const;
    bool IsAfterUpgradeExePresent() const;
    bool IsAfterUpgradeShowWindow() const;
    bool IsAfterUpgradeWaitForCompletion() const;
    bool IsAfterUpgradeDllPresent() const;
    uint8_t GetBeforeUpgradeDllCount() const;
    uint8_t GetAfterUpgradeDllCount() const;

    std::string GetBeforeUpgradeExeName() const;
    std::string GetBeforeUpgradeDllName(uint32_t index) const;
    std::string GetBeforeUpgradeDylibName() const;
    std::string GetAfterUpgradeExeName() const;
    std::string GetAfterUpgradeDllName(uint32_t index) const;
    std::string GetAfterUpgradeDylibName() const;

    int32_t m_fdDefFile;
    uint32_t m_dwOwnerUpdateId;
    char m_szOpenedFile[1024];
    tagKXVERINFO m_installedVersion;
    uint32_t m_bIsPresent;
    char m_szDefFileName[1024];
    char m_szLocalFilePath[1024];
    tagDEF_HEADER m_defHeader;
    uint32_t m_bIsSolo;
    uint32_t m_bHasIndexDate;
    tagKXDEFDATE m_indexDate;

private:
    // Sum of the 1024-byte block registers from the current position to the end;
    // false when a read fails. The position is restored.
    bool SumBlockRegisters(uint32_t* sum);
};
