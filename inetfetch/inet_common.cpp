// The small text helpers that every part of the download library shares.
#include "inetfetch/inet_common.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace inetfetch {

// A null text copies as an empty string. The text must leave room for its terminating zero: with
// size 4, "abc" fits, while "abcd" fails and leaves the field empty.
bool CopyText(char* field, size_t size, const char* text)
{
    if (!field || size == 0)
        return false;
    size_t length = text ? strlen(text) : 0;
    if (length >= size) {
        field[0] = '\0';
        return false;
    }
    memcpy(field, text ? text : "", length + 1);
    return true;
}

// localtime_r fills a struct owned by this call rather than a shared static one. tm_year counts
// from 1900 and tm_mon from 0, which is why 1900 and 1 are added.
bool LocalInetTime(time_t moment, tagINET_SYSTEMTIME* out)
{
    struct tm local;
    if (!localtime_r(&moment, &local))
        return false;
    out->wYear = static_cast<uint16_t>(local.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    out->wDay = static_cast<uint16_t>(local.tm_mday);
    out->wHour = static_cast<uint16_t>(local.tm_hour);
    out->wMinute = static_cast<uint16_t>(local.tm_min);
    out->wSecond = static_cast<uint16_t>(local.tm_sec);
    out->wMilliseconds = 0;
    return true;
}

}  // namespace inetfetch
