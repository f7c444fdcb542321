// Readers of updtconf.dat, scanver.cnf and enupinfo.dat, the rewrite of scanver.cnf
// after an extraction, and the engine's date and folder routines.
#include "engine/state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/kx_crc32.h"
#include "common/kx_logger.h"
#include "engine/engine_paths.h"
#include "engine/format_io.h"

namespace {

// Each file name is appended directly to the folder argument, so callers pass a folder that ends
// in '/': "/opt/x/" gives "/opt/x/updtconf.dat", while "/opt/x" would give "/opt/xupdtconf.dat".
const char kUpdateConfigFile[] = "updtconf.dat";
const char kVersionFile[] = "scanver.cnf";
const char kCompatibilityFile[] = "enupinfo.dat";
// Both signatures are compared with memcmp over their exact array sizes (4 and 6 bytes), not as
// strings, so neither array carries a terminating zero.
const char kUpdateConfigSignature[4] = {'U', 'P', 'C', 'N'};
const char kCompatibilitySignature[6] = {'E', 'N', 'G', 'U', 'P', 'D'};
// Header layout: 4 signature bytes, then a little-endian CRC at offset 4, then a little-endian
// record count at offset 8.
const size_t kUpdateConfigHeaderSize = 12;
// The file size is checked against this value before any read, so both reads below and the copy
// from kCompatibilityInfoOffset stay within the one stack buffer of this size.
const int64_t kCompatibilityFileSize = 792;
const size_t kCompatibilityFirstRead = 266;
const size_t kCompatibilityInfoOffset = 786;

kxio::UniqueFd OpenForReading(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of any program started by exec; callers test Valid()
    // rather than errno.
    return kxio::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

void KeepException(const std::exception& e, std::string* lastException)
{
    // A null lastException or a null what() leaves the stored text as it was.
    if (lastException && e.what())
        *lastException = e.what();
}

}  // namespace

// Exchanging the halves is its own inverse: 0x3A becomes 0xA3, and a second pass gives 0x3A again.
// A length of zero or less does nothing.
void UpdConfDecryptEx(uint8_t* buffer, int length)
{
    if (!buffer)
        return;
    for (int i = 0; i < length; ++i)
        buffer[i] = static_cast<uint8_t>((buffer[i] << 4) | (buffer[i] >> 4));
}

// Order: header, signature, count range, exact file size, then each record is read, added to the
// CRC and decoded. The list is cleared only after every header check passes, so an early failure
// leaves the caller's list untouched.
bool ReadUpdateConfigData(const std::string& folder, std::list<tagUPDATECONFIG_RECORD>& records)
{
    try {
        kxio::UniqueFd fd = OpenForReading(folder + kUpdateConfigFile);
        if (!fd.Valid())
            return false;
        uint8_t header[kUpdateConfigHeaderSize];
        if (!kxfmt::ReadExact(fd.Get(), header, sizeof(header)))
            return false;
        if (memcmp(header, kUpdateConfigSignature, sizeof(kUpdateConfigSignature)) != 0)
            return false;
        const uint32_t storedCrc = kxfmt::LoadLe32(header + 4);
        const uint32_t count = kxfmt::LoadLe32(header + 8);
        // Zero records, or more than UPDATECONFIG_MAX_RECORDS, fail before the size is computed.
        if (count < 1 || count > UPDATECONFIG_MAX_RECORDS)
            return false;
        // Worked in int64_t: three records need 12 + 540 * 3 = 1632 bytes; one byte more or less
        // rejects the file.
        const int64_t expected = static_cast<int64_t>(kUpdateConfigHeaderSize) +
                                 static_cast<int64_t>(sizeof(tagUPDATECONFIG_RECORD)) * count;
        if (kxfmt::FileSizeOf(fd.Get()) != expected)
            return false;

        records.clear();
        CKXCrc32 crc;
        // reg is passed by pointer on every call, so each record continues the CRC of the records
        // before it; the final register is compared directly with the stored value.
        uint32_t reg = 0xFFFFFFFF;
        for (uint32_t i = 0; i < count; ++i) {
            tagUPDATECONFIG_RECORD record;
            if (!kxfmt::ReadExact(fd.Get(), &record, sizeof(record)))
                return false;
            auto* bytes = reinterpret_cast<uint8_t*>(&record);
            // The CRC covers the bytes as stored on disk, before the nibble exchange, so the
            // stored CRC must match the encoded form.
            crc.GetBuffCrc32Ex(bytes, static_cast<int>(sizeof(record)), &reg);
            UpdConfDecryptEx(bytes, static_cast<int>(sizeof(record)));
            // If a later read fails, the records already pushed stay in the list while the call
            // returns false.
            records.push_back(record);
        }
        return reg == storedCrc;
    } catch (...) {
        return false;
    }
}

std::string VersionText(const tagKXVERINFO& info)
{
    char text[32];
    int n = snprintf(text, sizeof(text), "%d.%02d", static_cast<int>(info.shMajor),
                     static_cast<int>(info.shMinor));
    // An empty string signals a formatting failure or a truncation; callers test for it.
    return n > 0 && static_cast<size_t>(n) < sizeof(text) ? std::string(text) : std::string();
}

bool ReadVersionInfo(const std::string& folder, tagKXVERINFO* info, std::string& text,
                     std::string* lastException)
{
    if (!info)
        return false;
    try {
        kxio::UniqueFd fd = OpenForReading(folder + kVersionFile);
        if (!fd.Valid())
            return false;
        // The size must equal the struct exactly, so a file with another layout is rejected before
        // anything is read. info is zeroed only after this point, so an open or size failure
        // leaves the caller's struct unchanged.
        if (kxfmt::FileSizeOf(fd.Get()) != static_cast<int64_t>(sizeof(tagKXVERINFO)))
            return false;
        memset(info, 0, sizeof(*info));
        if (!kxfmt::ReadExact(fd.Get(), info, sizeof(*info)))
            return false;
        text = VersionText(*info);
        // info is already filled when this returns false for a formatting failure.
        return !text.empty();
    } catch (const std::exception& e) {
        KeepException(e, lastException);
        return false;
    } catch (...) {
        return false;
    }
}

bool ReadCompatibilityInfo(const std::string& folder, tagCOMPATIBILITY_INFO* info)
{
    if (!info)
        return false;
    try {
        kxio::UniqueFd fd = OpenForReading(folder + kCompatibilityFile);
        if (!fd.Valid())
            return false;
        if (kxfmt::FileSizeOf(fd.Get()) != kCompatibilityFileSize)
            return false;
        uint8_t content[kCompatibilityFileSize];
        // The signature is checked after the first read, so a wrong file fails without the
        // remainder being read. The second read continues from offset kCompatibilityFirstRead.
        if (!kxfmt::ReadExact(fd.Get(), content, kCompatibilityFirstRead))
            return false;
        if (memcmp(content, kCompatibilitySignature, sizeof(kCompatibilitySignature)) != 0)
            return false;
        if (!kxfmt::ReadExact(fd.Get(), content + kCompatibilityFirstRead,
                              sizeof(content) - kCompatibilityFirstRead))
            return false;
        // Only the bytes from kCompatibilityInfoOffset onward reach info; the rest of the content
        // is read but not kept.
        memcpy(info, content + kCompatibilityInfoOffset, sizeof(*info));
        return true;
    } catch (...) {
        return false;
    }
}

bool ModifyVersionInfo(const std::string& folder, const tagKXVERINFO* version, tagKXVERINFO* result,
                       std::string& text, std::string* lastException)
{
    // The call reads the current record, replaces only the two version numbers and writes the
    // whole struct back at offset 0. result ends up holding the contents that were written.
    CKXLogger log("ModifyVersionInfo", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!version || !result) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas");
        return false;
    }
    try {
        const std::string path = folder + kVersionFile;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Path: (%s)", path.c_str());

        // A link at the name is refused like a file that does not open.
        kxio::UniqueFd fd = kxio::OpenNoFollow(path.c_str(), O_RDWR);
        if (!fd.Valid()) {
            log.WriteToLog(KXLOG_ERROR, "Error: open failed, errno(%u) File(%s)",
                           static_cast<unsigned>(errno), path.c_str());
            return false;
        }
        // A failed mode change does not stop the rewrite.
        fchmod(fd.Get(), 0644);

        const int64_t size = kxfmt::FileSizeOf(fd.Get());
        // The size test comes before any read or write, so a file of the wrong size is left
        // unchanged.
        if (size != static_cast<int64_t>(sizeof(tagKXVERINFO))) {
            log.WriteToLog(KXLOG_ERROR,
                           "Error: Invalid file size, Expected(%u) Actual(%u) File(%s)",
                           static_cast<unsigned>(sizeof(tagKXVERINFO)), static_cast<unsigned>(size),
                           path.c_str());
            return false;
        }
        memset(result, 0, sizeof(*result));
        // pread reads at offset 0 and does not move the file offset; the lseek below places the
        // write at the start in any case.
        ssize_t got = pread(fd.Get(), result, sizeof(*result), 0);
        if (got != static_cast<ssize_t>(sizeof(*result))) {
            log.WriteToLog(KXLOG_ERROR,
                           "Error: read failed, errno(%u) BytesToRead(%d) BytesRead(%d) File(%s)",
                           static_cast<unsigned>(errno), static_cast<int>(sizeof(*result)),
                           static_cast<int>(got), path.c_str());
            return false;
        }
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Extracted Version: Major(%d) Minor(%d)",
                       static_cast<int>(result->shMajor), static_cast<int>(result->shMinor));

        // Only these two fields come from version; every other field, including the date logged
        // below, keeps the value just read from the file.
        result->shMajor = version->shMajor;
        result->shMinor = version->shMinor;
        // The write is as long as the file, so its length stays sizeof(tagKXVERINFO).
        if (lseek(fd.Get(), 0, SEEK_SET) != 0 ||
            !kxio::WriteAll(fd.Get(), result, sizeof(*result))) {
            log.WriteToLog(KXLOG_ERROR, "Error: write failed, error(%d), File(%s)", errno,
                           path.c_str());
            return false;
        }
        // A false result from Reset fails the call even though the bytes have already been
        // written.
        if (!fd.Reset()) {
            log.WriteToLog(KXLOG_ERROR, "Error: flush failed, error(%d), File(%s)", errno,
                           path.c_str());
            return false;
        }

        // The text is formed after the file is written, so a formatting failure here returns false
        // with the file already changed.
        text = VersionText(*result);
        if (text.empty()) {
            log.WriteToLog(KXLOG_ERROR, "Error: _sntprintf_s failed");
            return false;
        }
        const tagKXSYSTEMTIME& d = result->stVDBDate;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "New Version: Major(%d) Minor(%d) VersionString(%s)",
                       static_cast<int>(result->shMajor), static_cast<int>(result->shMinor),
                       text.c_str());
        log.WriteToLog(KXLOG_ENTRY_EXIT,
                       "New VDB: (%02u/%02u/%04u %02u:%02u:%02u:%02u) (dd/mm/yyyy hh:mm:ss:ms)",
                       unsigned{d.wDay}, unsigned{d.wMonth}, unsigned{d.wYear}, unsigned{d.wHour},
                       unsigned{d.wMinute}, unsigned{d.wSecond}, unsigned{d.wMilliseconds});
        log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
        return true;
    } catch (const std::exception& e) {
        KeepException(e, lastException);
        log.WriteToLog(KXLOG_ERROR, "Error: Exception (%s)", e.what());
        return false;
    } catch (...) {
        log.WriteToLog(KXLOG_ERROR, "Error: Exception: ...");
        return false;
    }
}

void SystemTimeToTm(const tagKXSYSTEMTIME& time, struct tm& out)
{
    // Fields map one to one, except month (1 to 12 becomes 0 to 11) and year (counted from 1900):
    // wMonth 1 gives tm_mon 0, and wYear 1900 gives tm_year 0. Milliseconds are dropped.
    out = tm{};
    out.tm_sec = time.wSecond;
    out.tm_min = time.wMinute;
    out.tm_hour = time.wHour;
    out.tm_mday = time.wDay;
    out.tm_mon = static_cast<int>(time.wMonth) - 1;
    out.tm_year = static_cast<int>(time.wYear) - 1900;
    out.tm_wday = time.wDayOfWeek;
    out.tm_yday = 0;
    // tm_isdst 0 makes mktime read the time as standard time instead of choosing daylight saving
    // itself.
    out.tm_isdst = 0;
}

bool CompareDates(const tagKXSYSTEMTIME& first, const tagKXSYSTEMTIME& second, double* seconds)
{
    CKXLogger log("CompareDates", KXLOG_ALL);
    if (!seconds) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    struct tm a, b;
    SystemTimeToTm(first, a);
    SystemTimeToTm(second, b);
    // mktime normalises out-of-range fields instead of failing: day 32 rolls into the next month.
    // Only a result of -1 is treated as an error.
    time_t ta = mktime(&a);
    time_t tb = mktime(&b);
    if (ta == static_cast<time_t>(-1) || tb == static_cast<time_t>(-1)) {
        log.WriteToLog(KXLOG_ERROR, "Error: mktime failed");
        return false;
    }
    *seconds = difftime(ta, tb);
    return true;
}

bool MakeDirIfNotExist(const std::string& path)
{
    // With trailing slashes removed, lstat inspects the named entry itself; a trailing slash would
    // make it follow a link to a folder.
    const std::string target = kxio::StripTrailingSlashes(path);
    struct stat st;
    // Any lstat error other than ENOENT fails without trying mkdir.
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(target.c_str(), 0755) != 0)
            return false;
    }
    // IsDirectory runs after the optional mkdir, so a newly created folder and an existing one
    // pass the same test.
    if (!IsDirectory(target))
        return false;
    // Opened without following a link, so the mode change reaches this folder only.
    kxio::UniqueFd fd = kxio::OpenNoFollow(target.c_str(), O_RDONLY | O_DIRECTORY);
    // If the open fails, the call still returns true without the mode change.
    if (fd.Valid())
        fchmod(fd.Get(), 0755);
    return true;
}

void CleanFolder(const std::string& folder)
{
    // Only the top level is touched; subfolders and their contents stay. Failures of open,
    // fdopendir, stat or unlink are silent.
    if (folder.empty())
        return;
    const std::string target = kxio::StripTrailingSlashes(folder);
    kxio::UniqueFd fd = kxio::OpenNoFollow(target.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd.Valid())
        return;
    // If fdopendir fails, fd still owns the descriptor and closes it on return. On success,
    // Release hands it to dir, and closedir closes it.
    DIR* dir = fdopendir(fd.Get());
    if (!dir)
        return;
    const int dfd = fd.Release();
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        // AT_SYMLINK_NOFOLLOW stats a link itself, so a link to a folder is removed while a real
        // subfolder is skipped. Entries whose stat fails are skipped.
        if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        // The unlink result is ignored, so one failed removal does not stop the loop.
        unlinkat(dfd, entry->d_name, 0);
    }
    closedir(dir);
}
