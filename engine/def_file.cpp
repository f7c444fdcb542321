// One definition file: header and checksum checks, extraction through the archive
// library with the files.lst check, header accessors and plug-in names.
#include "engine/def_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/kx_crc32.h"
#include "common/kx_logger.h"
#include "engine/file_list.h"
#include "engine/format_io.h"
#include "engine/md5.h"
#include "engine/outside_libs.h"

namespace {

// SumBlockRegisters computes one CRC register per 1024-byte block and reads 64 blocks (65536
// bytes) per pass. Changing kChecksumBlock changes every sum. Changing kChecksumReadBlocks only
// changes how much is read at a time, because each pass is a whole number of blocks.
const size_t kChecksumBlock = 1024;
const size_t kChecksumReadBlocks = 64;
// GetArjFile XORs only this many bytes, the ones right after the header, with kArjKey; the rest of
// the file is copied unchanged.
const size_t kArjKeyedBytes = 90;
const int kArjKey = 0x6E;
const char kFileListName[] = "files.lst";

// Copies text into a fixed field; false when it does not fit with its NUL.
bool CopyField(char* field, size_t capacity, const char* text)
{
    // strnlen stops at capacity, so a text with no NUL in the first capacity bytes returns
    // capacity and is refused. With capacity 1024, a 1023-character text fits and a 1024-character
    // one does not.
    const size_t length = strnlen(text, capacity);
    if (length >= capacity)
        return false;
    memcpy(field, text, length + 1);
    return true;
}

// Words of the plug-in names by frequency letter.
void PluginWords(char letter, const char** before, const char** after)
{
    // Any letter other than 'e' to 'i' gets the "hrs" pair, including the zero byte of a header
    // that was never read.
    switch (letter) {
    case 'e':
        *before = "preupday", *after = "pstupday";
        break;
    case 'f':
        *before = "preupwek", *after = "pstupwek";
        break;
    case 'g':
        *before = "preupfnt", *after = "pstupfnt";
        break;
    case 'h':
        *before = "preupmon", *after = "pstupmon";
        break;
    case 'i':
        *before = "preupfix", *after = "pstupfix";
        break;
    default:
        *before = "preuphrs", *after = "pstuphrs";
        break;
    }
}

std::string IdPrefix(uint32_t id)
{
    char text[16];
    // Eight lowercase hex digits, zero-padded, then '_'. Id 0x1A2B gives "00001a2b_", nine
    // characters plus NUL within 16.
    snprintf(text, sizeof(text), "%08x_", id);
    return text;
}

// With id 0x1A2B and letter 'e', the before name is "00001a2b_preupday", with no extension.
std::string ExeName(uint32_t id, const char* word) { return IdPrefix(id) + word; }

std::string DllName(uint32_t id, const char* word, uint32_t index)
{
    // The index is appended in decimal before ".so", so index 2 gives "00001a2b_preupday2.so";
    // DylibName below is the same without the index.
    return IdPrefix(id) + word + std::to_string(index) + ".so";
}

std::string DylibName(uint32_t id, const char* word) { return IdPrefix(id) + word + ".so"; }

// The name of a files.lst record: the low byte of each 16-bit character up to the
// first zero, the last character forced to zero.
std::string RecordName(tagFILELIST_RECORD& record)
{
    const size_t count = sizeof(record.wszFileName) / sizeof(record.wszFileName[0]);
    // Forcing the last element to zero bounds the loop below at count-1 characters even when the
    // record has no terminator; the caller's record is modified.
    record.wszFileName[count - 1] = 0;
    std::string name;
    for (size_t i = 0; i < count; ++i) {
        // Only the low byte is kept. A character above 0xFF is cut to that byte, and one whose low
        // byte is zero ends the name early.
        const char c = static_cast<char>(record.wszFileName[i] & 0xFF);
        if (c == 0)
            break;
        name += c;
    }
    return name;
}

// Opens a listed file below the folder one component at a time, never following a
// link, so neither the mode change nor the digest read can leave the folder.
// Fails for a name that begins with "/", has a ".." component, or does not end in a
// regular file.
kxio::UniqueFd OpenInsideFolder(const char* folder, const std::string& name)
{
    // An empty or absolute name is refused before splitting.
    if (name.empty() || name[0] == '/')
        return kxio::UniqueFd();
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= lets a name ending in '/' yield a final empty part, which is dropped. Empty and "."
    // parts are skipped, so "a//./b" splits to a, b.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        // Any ".." component rejects the whole name, even one that would stay inside, such as
        // "a/../b".
        if (part == "..")
            return kxio::UniqueFd();
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    // A name made only of "." and slashes leaves nothing to open.
    if (parts.empty())
        return kxio::UniqueFd();

    kxio::UniqueFd dir(
        open(kxio::StripTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Every component but the last must be a real directory; O_NOFOLLOW makes a symbolic link at
    // any step fail the open. The folder itself is opened normally, so a link there is followed.
    for (size_t i = 0; dir.Valid() && i + 1 < parts.size(); ++i)
        dir = kxio::UniqueFd(
            openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid())
        return kxio::UniqueFd();
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then rejects.
    kxio::UniqueFd file(
        openat(dir.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return kxio::UniqueFd();
    return file;
}

}  // namespace

// The fsync result: 0 on success, -1 with errno set.
int mycommit(int fd) { return fsync(fd); }

CDefFileEx::CDefFileEx(uint32_t updateId, const tagKXVERINFO* installedVersion)
    : m_fdDefFile(-1),
      m_dwOwnerUpdateId(updateId),
      m_szOpenedFile{},
      m_installedVersion{},
      m_bIsPresent(0),
      m_szDefFileName{},
      m_szLocalFilePath{},
      m_defHeader{},
      m_bIsSolo(0),
      m_bHasIndexDate(0),
      m_indexDate{}
{
    // A null installedVersion leaves the zeroed version from the initializer list.
    if (installedVersion)
        m_installedVersion = *installedVersion;
}

// Delegates to operator=, which overwrites every data member.
CDefFileEx::CDefFileEx(const CDefFileEx& other) { *this = other; }

CDefFileEx& CDefFileEx::operator=(const CDefFileEx& other)
{
    if (this == &other)
        return *this;
    m_fdDefFile = other.m_fdDefFile;
    m_dwOwnerUpdateId = other.m_dwOwnerUpdateId;
    memcpy(m_szOpenedFile, other.m_szOpenedFile, sizeof(m_szOpenedFile));
    m_installedVersion = other.m_installedVersion;
    m_bIsPresent = other.m_bIsPresent;
    memcpy(m_szDefFileName, other.m_szDefFileName, sizeof(m_szDefFileName));
    memcpy(m_szLocalFilePath, other.m_szLocalFilePath, sizeof(m_szLocalFilePath));
    m_defHeader = other.m_defHeader;
    m_bIsSolo = other.m_bIsSolo;
    m_bHasIndexDate = other.m_bHasIndexDate;
    m_indexDate = other.m_indexDate;
    return *this;
}

CDefFileEx::~CDefFileEx() { CloseFile(); }

bool CDefFileEx::OpenFile(const char* path)
{
    CKXLogger log("OpenFile", KXLOG_ALL);
    if (!path) {
        log.WriteToLog(KXLOG_ERROR, "Invalid Parmas");
        return false;
    }
    // Any earlier descriptor is closed first, so one object holds at most one open file.
    CloseFile();
    memset(m_szOpenedFile, 0, sizeof(m_szOpenedFile));
    // A path longer than 1023 characters is stored truncated. The name is stored even when the
    // open below fails.
    strncpy(m_szOpenedFile, path, sizeof(m_szOpenedFile) - 1);
    m_fdDefFile = open(path, O_RDONLY | O_CLOEXEC);
    if (m_fdDefFile < 0) {
        log.WriteToLog(KXLOG_ERROR, "Error: _topen failed, File(%s), errno(%d)", path, errno);
        return false;
    }
    return true;
}

bool CDefFileEx::CloseFile()
{
    // false only means nothing was open, which is why GetHeader ignores the result.
    if (m_fdDefFile < 0)
        return false;
    close(m_fdDefFile);
    m_fdDefFile = -1;
    return true;
}

bool CDefFileEx::ReadHeader(tagDEF_HEADER* header)
{
    if (!header || m_fdDefFile < 0)
        return false;
    // Seeking to 0 makes the header read independent of earlier reads. Afterwards the position is
    // just past the 56-byte header, where ValidateChecksum starts summing.
    if (lseek(m_fdDefFile, 0, SEEK_SET) != 0)
        return false;
    return kxfmt::ReadExact(m_fdDefFile, header, sizeof(*header));
}

int CDefFileEx::EncryptBuffer(char* buffer, int key, int length)
{
    if (!buffer)
        return 0;
    int done = 0;
    // XOR with the low byte of key, so applying it twice restores the data. A length of zero or
    // less changes nothing and returns 0.
    for (; done < length; ++done)
        buffer[done] = static_cast<char>(buffer[done] ^ static_cast<char>(key & 0xFF));
    return done;
}

bool CDefFileEx::SumBlockRegisters(uint32_t* sum)
{
    if (m_fdDefFile < 0)
        return false;
    // The offset is saved and restored below even after a failed read, so callers keep their
    // place.
    const off_t kept = lseek(m_fdDefFile, 0, SEEK_CUR);
    if (kept < 0)
        return false;
    CKXCrc32 crc;
    uint32_t total = 0;
    bool ok = true;
    // Read in large pieces, each filled whole before it is summed, so the blocks
    // fall at the same 1024-byte boundaries whatever a single read returns.
    std::vector<uint8_t> buffer(kChecksumReadBlocks * kChecksumBlock);
    for (;;) {
        size_t filled = 0;
        // Reading continues until the buffer is full, at end of file (0), or on an error (-1,
        // which also clears ok).
        while (filled < buffer.size()) {
            ssize_t got =
                kxio::ReadSome(m_fdDefFile, buffer.data() + filled, buffer.size() - filled);
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        if (!ok)
            break;
        // Example: a 70000-byte payload gives one full pass of 64 blocks, then a pass of 4464
        // bytes summed as four 1024-byte blocks and one 368-byte block. The total is an unsigned
        // 32-bit sum and wraps.
        for (size_t at = 0; at < filled; at += kChecksumBlock) {
            uint32_t reg = 0;
            crc.GetBuffCrc32(buffer.data() + at,
                             static_cast<int>(std::min(kChecksumBlock, filled - at)), &reg);
            total += reg;
        }
        // A short fill means end of file. An exactly full buffer loops once more and stops on an
        // empty read that adds nothing.
        if (filled < buffer.size())
            break;
    }
    lseek(m_fdDefFile, kept, SEEK_SET);
    // sum is left untouched on failure.
    if (ok)
        *sum = total;
    return ok;
}

uint32_t CDefFileEx::CalculateChecksum()
{
    uint32_t sum = 0;
    // A failed read and a true sum of 0 both give 0 here, whereas ValidateChecksum tells them
    // apart.
    return SumBlockRegisters(&sum) ? sum : 0;
}

bool CDefFileEx::ValidateChecksum()
{
    // The header is cleared before each read and stays in m_defHeader afterwards. The flag
    // accessors, IsRestartRequired, GetVDBDate and the plug-in names all read it.
    memset(&m_defHeader, 0, sizeof(m_defHeader));
    if (!ReadHeader(&m_defHeader))
        return false;
    // A payload that cannot be read whole fails; it is never taken as a sum of 0.
    uint32_t sum = 0;
    // The stored checksum covers only the bytes after the header.
    return SumBlockRegisters(&sum) && m_defHeader.dwChecksum == sum;
}

bool CDefFileEx::GetHeader(const char* path)
{
    CKXLogger log("GetHeader", KXLOG_ALL);
    if (!path) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "File: %s", path);
    if (!OpenFile(path)) {
        log.WriteToLog(KXLOG_ERROR, "Error: OpenFile failed");
        return false;
    }
    // The checksum is checked before the signature. Either failure closes the file but leaves
    // whatever header was read in m_defHeader.
    if (!ValidateChecksum()) {
        log.WriteToLog(KXLOG_ERROR, "Error: ValidateChecksum failed");
        CloseFile();
        return false;
    }
    if (m_defHeader.dwSignature != DEF_SIGNATURE_TYPE6 &&
        m_defHeader.dwSignature != DEF_SIGNATURE_TYPE5) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Def Signature (%08x)", m_defHeader.dwSignature);
        CloseFile();
        return false;
    }
    // Success also closes the file; only m_defHeader is kept for the later accessors.
    CloseFile();
    return true;
}

bool CDefFileEx::SetDefFilePath(const char* name)
{
    // Any '/' is refused, so the name is a single path component.
    if (!name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return CopyField(m_szDefFileName, sizeof(m_szDefFileName), name);
}

bool CDefFileEx::SetLocalFilePath(const char* folder)
{
    if (!folder || folder[0] == '\0')
        return false;
    // strnlen caps the length at the field size, so a folder of 1024 or more characters is refused
    // at the next check.
    std::string path(folder, strnlen(folder, sizeof(m_szLocalFilePath)));
    if (path.size() >= sizeof(m_szLocalFilePath))
        return false;
    // Example: folder "/var/up" and name "d.def" give "/var/up/d.def"; a folder that already ends
    // in '/' gets no second one.
    if (path.back() != '/') {
        path += '/';
        if (path.size() >= sizeof(m_szLocalFilePath))
            return false;
    }
    // Uses m_szDefFileName, so SetDefFilePath must come first; otherwise the still-empty name
    // leaves just the folder.
    path += m_szDefFileName;
    return CopyField(m_szLocalFilePath, sizeof(m_szLocalFilePath), path.c_str());
}

bool CDefFileEx::ExtractFromFile(const char* defFile, const char* targetFolder,
                                 CArchiveLib& archive)
{
    CKXLogger log("ExtractFromFile", KXLOG_ALL);
    if (!defFile || !targetFolder) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    // An unbound library is a failed extraction, not a call through null.
    const int result =
        archive.m_pfnExtractKXDefFile ? archive.m_pfnExtractKXDefFile(defFile, targetFolder) : -1;
    // Only a return of exactly 1 counts as success. Any other value, including the -1 for an
    // unbound library, is logged.
    if (result != 1) {
        log.WriteToLog(KXLOG_ERROR, "Error: ExtractKXDefFile failed, Archive Error(%d), File(%s)",
                       result, defFile);
        return false;
    }
    return true;
}

bool CDefFileEx::ExtractDef(const char* upgradeFolder, CArchiveLib& archive,
                            const std::atomic<bool>* stopFlag, uint32_t* extractError)
{
    CKXLogger log("ExtractDef", KXLOG_ALL);
    if (!upgradeFolder || !stopFlag || !extractError) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    *extractError = DEF_EXTRACT_ERR_NONE;
    log.WriteToLog(KXLOG_INFO, "File: (%s)", m_szLocalFilePath);
    // Extracts the path built by SetLocalFilePath, so that must be set first.
    if (!ExtractFromFile(m_szLocalFilePath, upgradeFolder, archive)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ExtractFromFile failed, File: (%s)", m_szLocalFilePath);
        *extractError = DEF_EXTRACT_ERR_ARCHIVE;
        return false;
    }
    // The stop flag is checked only once extraction has finished, so a stop requested during
    // extraction is seen here.
    if (stopFlag->load()) {
        log.WriteToLog(KXLOG_INFO, "StopUpdateOperations called");
        *extractError = DEF_EXTRACT_ERR_STOPPED;
        return false;
    }
    char listPath[1024];
    // The list name is appended with no separator, so upgradeFolder must end in '/'. A path of
    // 1024 or more characters fails as a file-list error.
    int n = snprintf(listPath, sizeof(listPath), "%s%s", upgradeFolder, kFileListName);
    const bool fits = n > 0 && static_cast<size_t>(n) < sizeof(listPath);
    if (fits)
        log.WriteToLog(KXLOG_INFO, "LST: (%s)", listPath);
    if (!fits || !ValidateExtraction(listPath, upgradeFolder, stopFlag)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ValidateExtraction failed.");
        *extractError = DEF_EXTRACT_ERR_FILE_LIST;
        return false;
    }
    // files.lst is removed only after every listed file has passed; on failure it is left in the
    // folder.
    unlink(listPath);
    return true;
}

bool CDefFileEx::ValidateExtraction(const char* fileListPath, const char* folder,
                                    const std::atomic<bool>* stopFlag)
{
    CKXLogger log("ValidateExtraction", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Called...");
    if (!fileListPath || !folder || !stopFlag) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        return false;
    }
    {
        // The list is opened without following a link and must be a regular file before its mode
        // is set to 0644. The descriptor closes at the end of this block.
        kxio::UniqueFd list = kxio::OpenNoFollow(fileListPath, O_RDONLY | O_NONBLOCK);
        struct stat st;
        if (!list.Valid() || fstat(list.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            log.WriteToLog(KXLOG_ERROR, "File path (%s) dosen't exist.", fileListPath);
            return false;
        }
        fchmod(list.Get(), 0644);
    }
    std::vector<tagFILELIST_RECORD> records;
    {
        // All records are read in their own scope, so the list is closed before any listed file is
        // opened.
        CGenConfigFile fileList;
        if (!fileList.Open(fileListPath, 0)) {
            log.WriteToLog(KXLOG_ERROR, "CGenConfigFile::Open failed.");
            return false;
        }
        if (!fileList.ReadRecords(records)) {
            log.WriteToLog(KXLOG_ERROR, "CGenConfigFile::ReadRecords failed.");
            return false;
        }
    }
    // An empty list passes.
    for (tagFILELIST_RECORD& record : records) {
        // The stop flag is checked before each record, so a stop leaves the rest unchecked and
        // returns false.
        if (stopFlag->load()) {
            log.WriteToLog(KXLOG_INFO, "CGenConfigFile:: StopUpdateOperations called");
            return false;
        }
        const std::string name = RecordName(record);
        char path[260];
        // This joined path is only logged and length-checked. The file itself is opened through
        // OpenInsideFolder, with folder and name kept separate.
        int n = snprintf(path, sizeof(path), "%s%s", folder, name.c_str());
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
            log.WriteToLog(KXLOG_ERROR, "snprintf failed for file in files.lst");
            return false;
        }
        log.WriteToLog(KXLOG_ENTRY_EXIT, "File: %s", path);
        kxio::UniqueFd file = OpenInsideFolder(folder, name);
        if (!file.Valid()) {
            log.WriteToLog(KXLOG_ERROR, "File inaccesible.");
            return false;
        }
        // The mode is set through the descriptor, so it applies to the regular file just verified.
        fchmod(file.Get(), 0644);
        uint8_t digest[16];
        if (!Md5OfDescriptor(file.Get(), digest)) {
            log.WriteToLog(KXLOG_ERROR, "CalculateMD5Wrapper failed.");
            return false;
        }
        // All 16 digest bytes must match the record. The first missing or mismatched file ends the
        // whole check.
        if (memcmp(digest, record.byMd5, sizeof(digest)) != 0) {
            log.WriteToLog(KXLOG_ERROR, "!!!CheckSum mismatch!!!");
            return false;
        }
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Success...");
    return true;
}

bool CDefFileEx::GetArjFile(const char* targetPath)
{
    // Requires a file opened by OpenFile.
    if (!targetPath || m_fdDefFile < 0)
        return false;
    tagDEF_HEADER header;
    if (!ReadHeader(&header))
        return false;
    // Created with mode 0600 if missing, without following a link at the path.
    kxio::UniqueFd target = kxio::OpenNoFollow(targetPath, O_RDWR | O_CREAT, 0600);
    if (!target.Valid())
        return false;
    const int64_t size = kxfmt::FileSizeOf(m_fdDefFile);
    // A file no larger than its header has no payload and is refused.
    if (size <= static_cast<int64_t>(sizeof(tagDEF_HEADER)))
        return false;
    // ReadHeader left the position just past the header, so these are the first 90 payload bytes.
    // They are XORed with kArjKey and written, then CopyToEnd copies the rest as is.
    char keyed[kArjKeyedBytes];
    if (!kxfmt::ReadExact(m_fdDefFile, keyed, sizeof(keyed)))
        return false;
    EncryptBuffer(keyed, kArjKey, static_cast<int>(sizeof(keyed)));
    if (!kxio::WriteAll(target.Get(), keyed, sizeof(keyed))) {
        mycommit(target.Get());
        return false;
    }
    if (!kxio::CopyToEnd(m_fdDefFile, target.Get()))
        return false;
    mycommit(target.Get());
    return target.Reset();
}

bool CDefFileEx::CleanFolder(const char* folder)
{
    if (!folder)
        return false;
    DIR* dir = opendir(folder);
    if (!dir)
        return false;
    const int dfd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        // Every name starting with '.' is skipped, hidden files included, not only "." and "..".
        if (entry->d_name[0] == '.')
            continue;
        char path[1024];
        // The joined path is only a length check; an entry whose full path would exceed 1023
        // characters is left in place.
        int n = snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
            continue;
        // Removed by name inside the open folder: a link goes, never its target.
        if (unlinkat(dfd, entry->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
            unlinkat(dfd, entry->d_name, AT_REMOVEDIR);
    }
    // A directory that fails the plain unlink with EISDIR or EPERM is retried with AT_REMOVEDIR,
    // which removes it only when empty. Nothing recurses, and true is returned whatever the
    // individual removals did.
    closedir(dir);
    return true;
}

bool CDefFileEx::IsRestartRequired()
{
    // Only frequency 'i' honours the restart byte: 'e' with byRestartRequired 1 gives false.
    return m_defHeader.chUpdateFrequency == 'i' && m_defHeader.byRestartRequired != 0;
}

// Always false, whatever the header holds.
bool CDefFileEx::IsOutBreakUpdate() { return false; }

tagKXSYSTEMTIME CDefFileEx::GetVDBDate()
{
    const tagKXDEFDATE& d = m_defHeader.stDefDate;
    // Day of week and milliseconds stay 0; the other fields are copied one by one from the header
    // date.
    tagKXSYSTEMTIME time{};
    time.wYear = d.wYear;
    time.wMonth = d.byMonth;
    time.wDayOfWeek = 0;
    time.wDay = d.byDay;
    time.wHour = d.byHour;
    time.wMinute = d.byMinute;
    time.wSecond = d.bySecond;
    time.wMilliseconds = 0;
    return time;
}

bool CDefFileEx::IsBeforeUpgradeExePresent() const
{
    // Each flag counts only when it is exactly 1, so a stored 2 reads as false.
    return m_defHeader.byBeforeUpgradeExePresent == 1;
}
bool CDefFileEx::IsBeforeUpgradeShowWindow() const
{
    return m_defHeader.byBeforeUpgradeShowWindow == 1;
}
bool CDefFileEx::IsBeforeUpgradeWaitForCompletion() const
{
    return m_defHeader.byBeforeUpgradeWaitForCompletion == 1;
}
bool CDefFileEx::IsBeforeUpgradeDllPresent() const
{
    return m_defHeader.byBeforeUpgradeDllPresent == 1;
}
bool CDefFileEx::IsAfterUpgradeExePresent() const
{
    return m_defHeader.byAfterUpgradeExePresent == 1;
}
bool CDefFileEx::IsAfterUpgradeShowWindow() const
{
    return m_defHeader.byAfterUpgradeShowWindow == 1;
}
bool CDefFileEx::IsAfterUpgradeWaitForCompletion() const
{
    return m_defHeader.byAfterUpgradeWaitForCompletion == 1;
}
bool CDefFileEx::IsAfterUpgradeDllPresent() const
{
    return m_defHeader.byAfterUpgradeDllPresent == 1;
}
// Counts are returned as stored; nothing here checks them against the Dll present flags.
uint8_t CDefFileEx::GetBeforeUpgradeDllCount() const { return m_defHeader.byBeforeUpgradeDllCount; }
uint8_t CDefFileEx::GetAfterUpgradeDllCount() const { return m_defHeader.byAfterUpgradeDllCount; }

std::string CDefFileEx::GetBeforeUpgradeExeName() const
{
    const char *before, *after;
    // The word pair comes from the header's frequency letter and the id from the constructor, so
    // the names depend on a header having been read; with a zeroed header the "hrs" pair is used.
    PluginWords(m_defHeader.chUpdateFrequency, &before, &after);
    return ExeName(m_dwOwnerUpdateId, before);
}

std::string CDefFileEx::GetBeforeUpgradeDllName(uint32_t index) const
{
    const char *before, *after;
    PluginWords(m_defHeader.chUpdateFrequency, &before, &after);
    return DllName(m_dwOwnerUpdateId, before, index);
}

std::string CDefFileEx::GetBeforeUpgradeDylibName() const
{
    const char *before, *after;
    PluginWords(m_defHeader.chUpdateFrequency, &before, &after);
    return DylibName(m_dwOwnerUpdateId, before);
}

std::string CDefFileEx::GetAfterUpgradeExeName() const
{
    const char *before, *after;
    PluginWords(m_defHeader.chUpdateFrequency, &before, &after);
    return ExeName(m_dwOwnerUpdateId, after);
}

std::string CDefFileEx::GetAfterUpgradeDllName(uint32_t index) const
{
    const char *before, *after;
    PluginWords(m_defHeader.chUpdateFrequency, &before, &after);
    return DllName(m_dwOwnerUpdateId, after, index);
}

std::string CDefFileEx::GetAfterUpgradeDylibName() const
{
    const char *before, *after;
    PluginWords(m_defHeader.chUpdateFrequency, &before, &after);
    return DylibName(m_dwOwnerUpdateId, after);
}
