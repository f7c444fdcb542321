// Product state files: the records of updtconf.dat, scanver.cnf and enupinfo.dat,
// their readers, the rewrite of scanver.cnf after an extraction, and the engine's
// date and folder routines.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "engine/records.h"

// One record of updtconf.dat, after its nibbles are exchanged back.
#pragma pack(push, 1)
struct tagUPDATECONFIG_RECORD {
    uint32_t dwUpdateId;
    uint32_t dwUpdateType;
    char szFolder[512];
    uint32_t dwFlags;
    uint8_t byReserved[16];
};
#pragma pack(pop)
static_assert(sizeof(tagUPDATECONFIG_RECORD) == 540, "tagUPDATECONFIG_RECORD layout");
static_assert(offsetof(tagUPDATECONFIG_RECORD, szFolder) == 8, "szFolder offset");
static_assert(offsetof(tagUPDATECONFIG_RECORD, dwFlags) == 520, "dwFlags offset");

enum : uint32_t {
    UPDATECONFIG_FLAG_CONNECTION_CHECK = 1,
    UPDATECONFIG_FLAG_PATCH_VERSION = 2,
    UPDATECONFIG_MAX_RECORDS = 256,
};

// Reads folder + "updtconf.dat" into records (folder ends in '/'). False on any fault;
// on a CRC mismatch the list already holds every record.
bool ReadUpdateConfigData(const std::string& folder, std::list<tagUPDATECONFIG_RECORD>& records);
// Exchanges the two 4-bit halves of every byte in place; a null buffer does nothing.
void UpdConfDecryptEx(uint8_t* buffer, int length);

// folder + "scanver.cnf": the installed version and its "%d.%02d" text. A caught
// standard exception's text goes to *lastException when given.
bool ReadVersionInfo(const std::string& folder, tagKXVERINFO* info, std::string& text,
                     std::string* lastException = nullptr);
// folder + "enupinfo.dat": the product's compatibility ids.
bool ReadCompatibilityInfo(const std::string& folder, tagCOMPATIBILITY_INFO* info);
// Rewrites folder + "scanver.cnf" with the given version numbers, keeping its date.
bool ModifyVersionInfo(const std::string& folder, const tagKXVERINFO* version, tagKXVERINFO* result,
                       std::string& text, std::string* lastException = nullptr);
// "%d.%02d" of the two signed version numbers.
std::string VersionText(const tagKXVERINFO& info);

// Seconds first minus second, through local time with daylight saving off.
bool CompareDates(const tagKXSYSTEMTIME& first, const tagKXSYSTEMTIME& second, double* seconds);
void SystemTimeToTm(const tagKXSYSTEMTIME& time, struct tm& out);

// Creates a missing folder (0755); true when the path is then a real folder (not a
// link), whose mode is set to 0755.
bool MakeDirIfNotExist(const std::string& path);
// Removes every non-folder entry of a folder (links themselves, never their targets).
void CleanFolder(const std::string& folder);
