// Records shared by the engine's file formats and the outside libraries: the system
// time and version of the installed definitions, the product's compatibility ids and
// the packed date of definition headers, index entries and version lists.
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

// Stored unaligned inside headers and index entries; compared as 7 raw bytes.
struct tagKXDEFDATE {
    uint16_t wYear;
    uint8_t byMonth;
    uint8_t byDay;
    uint8_t byHour;
    uint8_t byMinute;
    uint8_t bySecond;
};
#pragma pack(pop)
static_assert(sizeof(tagKXSYSTEMTIME) == 16, "tagKXSYSTEMTIME layout");
static_assert(sizeof(tagKXVERINFO) == 20, "tagKXVERINFO layout");
static_assert(offsetof(tagKXVERINFO, stVDBDate) == 4, "stVDBDate offset");
static_assert(sizeof(tagCOMPATIBILITY_INFO) == 6, "tagCOMPATIBILITY_INFO layout");
static_assert(offsetof(tagCOMPATIBILITY_INFO, PlatformId) == 4, "PlatformId offset");
static_assert(sizeof(tagKXDEFDATE) == 7, "tagKXDEFDATE layout");
static_assert(offsetof(tagKXDEFDATE, byMonth) == 2, "byMonth offset");
static_assert(offsetof(tagKXDEFDATE, bySecond) == 6, "bySecond offset");
