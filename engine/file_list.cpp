// files.lst container: header and checksum check, creation with a fresh header,
// and reading of the enciphered records.
#include "engine/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/buffer_cipher.h"
#include "engine/checksum.h"
#include "engine/format_io.h"

namespace {

const char kSignature[4] = {'K', 'X', 'C', 'F'};
const char kMaker[] = "Karvellion Technologies Pvt. Ltd.";
const int64_t kHeaderSize = sizeof(tagFILELIST_HEADER);

}  // namespace

bool CGenConfigFile::Open(const char* path, int flags)
{
    if (!path)
        return false;
    Close();
    struct stat st;
    // Any stat error other than ENOENT counts as existing, so only a plainly absent name is
    // created; flags of 0 never create, and open then fails on a missing file.
    const bool exists = stat(path, &st) == 0 || errno != ENOENT;
    if (exists || flags == 0) {
        m_fd = open(path, flags | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        if (!IsFileValid()) {
            Close();
            return false;
        }
        return true;
    }
    // A fresh list: never created through a link placed at the name.
    m_fd = open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return false;
    tagFILELIST_HEADER header;
    // Zeroing leaves dwChecksum, byReserved and the tail of szMaker at 0; the new list is just the
    // 71-byte header, with the position after it.
    memset(&header, 0, sizeof(header));
    memcpy(header.szSignature, kSignature, sizeof(kSignature));
    header.byFormat1 = 1;
    header.byFormat2 = 0;
    memcpy(header.szMaker, kMaker, sizeof(kMaker) - 1);
    return kxio::WriteAll(m_fd, &header, sizeof(header));
}

bool CGenConfigFile::IsFileValid()
{
    if (m_fd < 0)
        return false;
    tagFILELIST_HEADER header;
    if (!kxfmt::ReadExact(m_fd, &header, sizeof(header)))
        return false;
    if (memcmp(header.szSignature, kSignature, sizeof(kSignature)) != 0)
        return false;
    uint32_t crc = 0;
    // Reading the header moved the position to offset 71; the stored dwChecksum must equal what
    // this call yields, so the descriptor must start at 0, as Open leaves it.
    if (!CFCalculateCheckSumOfFile(m_fd, static_cast<int>(kHeaderSize), &crc))
        return false;
    return crc == header.dwChecksum;
}

uint32_t CGenConfigFile::GetRecordsCount(uint16_t recordSize)
{
    if (m_fd < 0 || recordSize == 0)
        return 0;
    lseek(m_fd, 0, SEEK_SET);
    const off_t size = lseek(m_fd, 0, SEEK_END);
    // Example: a 1689-byte file with 536-byte records gives (1689 - 71) / 536 = 3; the 10 trailing
    // bytes are dropped.
    if (size < kHeaderSize)
        return 0;
    // Not cut to 16 bits: every whole record counts.
    const int64_t count = (static_cast<int64_t>(size) - kHeaderSize) / recordSize;
    return count > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(count);
}

bool CGenConfigFile::ReadRecord(void* record, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(record);
    if (!kxfmt::ReadExact(m_fd, bytes, size))
        return false;
    return DecryptBuffer(bytes, bytes, static_cast<uint32_t>(size), FILELIST_RECORD_KEY);
}

template <typename Record>
bool CGenConfigFile::ReadRecords(std::vector<Record>& records)
{
    if (m_fd < 0)
        return false;
    // A failed read leaves the records read so far; a list with no records returns true with the
    // vector empty.
    records.clear();
    const uint32_t count = GetRecordsCount(static_cast<uint16_t>(sizeof(Record)));
    if (count == 0)
        return true;
    // GetRecordsCount left the position at the end, so this seek back to the first record is
    // required.
    if (lseek(m_fd, kHeaderSize, SEEK_SET) != kHeaderSize)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        Record record;
        if (!ReadRecord(&record, sizeof(record)))
            return false;
        records.push_back(record);
    }
    return true;
}

template bool CGenConfigFile::ReadRecords<tagFILELIST_RECORD>(
    std::vector<tagFILELIST_RECORD>& records);

void CGenConfigFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}
