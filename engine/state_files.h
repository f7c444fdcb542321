// Records of the product state files: dates, the installed version, compatibility ids.
// (The formats helper extends this header with the readers of updtconf.dat,
// scanver.cnf and enupinfo.dat.)
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct tagKXSYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

struct tagKXVERINFO {
    int16_t shMajor;
    int16_t shMinor;
    tagKXSYSTEMTIME stVDBDate;
};

struct tagCOMPATIBILITY_INFO {
    uint16_t ProductId;
    uint16_t LanguageId;
    uint8_t PlatformId;
    uint8_t ArchitectureId;
};
#pragma pack(pop)
static_assert(sizeof(tagKXSYSTEMTIME) == 16, "tagKXSYSTEMTIME layout");
static_assert(sizeof(tagKXVERINFO) == 20, "tagKXVERINFO layout");
static_assert(offsetof(tagKXVERINFO, stVDBDate) == 4, "stVDBDate offset");
static_assert(sizeof(tagCOMPATIBILITY_INFO) == 6, "tagCOMPATIBILITY_INFO layout");
static_assert(offsetof(tagCOMPATIBILITY_INFO, PlatformId) == 4, "PlatformId offset");
