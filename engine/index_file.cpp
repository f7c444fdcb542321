// Reader of index files: signature and byte-sum check, then reads by position.
#include "engine/index_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/kx_logger.h"
#include "engine/exception_fence.h"

namespace {

const int64_t kHeaderSize = sizeof(tagINDEX_HEADER);
// Entries follow the 8-byte header, the 20-byte info block and dwNoOfChecks 16-byte check entries,
// so the check table starts at 28.
const int64_t kEntriesBase = sizeof(tagINDEX_HEADER) + sizeof(tagINDEX_INFO);
// Chunk size for the byte sum, so a large body is never read whole into memory.
const int64_t kChecksumChunk = 64 * 1024;

bool IsIndexSignature(uint32_t signature)
{
    return signature == INDEX_SIGNATURE_TYPE3 || signature == INDEX_SIGNATURE_TYPE2 ||
           signature == INDEX_SIGNATURE_TYPE1;
}

}  // namespace

void CKxIndexFileEx::SetLastException(const std::exception& e)
{
    if (e.what())
        m_strLastException = e.what();
}

int64_t CKxIndexFileEx::FileLength()
{
    // Cleared first because tellg returns -1 on a stream with a failed state, e.g. after an
    // earlier read hit end of file; the old position is restored unless it could not be had.
    m_ifsIndexFile.clear();
    const std::streampos kept = m_ifsIndexFile.tellg();
    m_ifsIndexFile.seekg(0, std::ios::end);
    const std::streampos end = m_ifsIndexFile.tellg();
    m_ifsIndexFile.clear();
    if (kept != std::streampos(-1))
        m_ifsIndexFile.seekg(kept);
    return end == std::streampos(-1) ? -1 : static_cast<int64_t>(end);
}

bool CKxIndexFileEx::ReadAt(int64_t offset, void* out, size_t size)
{
    // Cleared so an end-of-file state left by an earlier read does not block the seek; a short
    // read returns false through gcount even though the stream then holds a failure flag.
    m_ifsIndexFile.clear();
    m_ifsIndexFile.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!m_ifsIndexFile)
        return false;
    m_ifsIndexFile.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return m_ifsIndexFile.gcount() == static_cast<std::streamsize>(size);
}

bool CKxIndexFileEx::OpenIndexFileEx(const std::string& path)
{
    CKXLogger log("OpenIndexFileEx", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    const bool opened = kxengine::Fenced(*this, false, [&] {
        // Any file already open is closed first, so a failed open leaves the object with no file.
        CloseIndexFile();
        m_ifsIndexFile.clear();
        m_ifsIndexFile.open(path, std::ios::in | std::ios::binary);
        if (!m_ifsIndexFile.is_open()) {
            log.WriteToLog(KXLOG_ERROR, "Error: Failed To Open: (%s) errno:(%u)", path.c_str(),
                           static_cast<unsigned>(errno));
            return false;
        }
        tagINDEX_HEADER header{};
        if (!ReadHeader(&header)) {
            log.WriteToLog(KXLOG_ERROR, "Error: ReadHeader failed");
            return false;
        }
        if (!IsIndexSignature(header.dwSignature)) {
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid Signature: (%08X)", header.dwSignature);
            return false;
        }
        // ValidateChecksum reads the header again on its own, so the read above serves only the
        // signature check.
        if (!ValidateChecksum()) {
            log.WriteToLog(KXLOG_ERROR, "Error: ValidateChecksum Failed");
            return false;
        }
        return true;
    });
    // A file that fails any check is not left open.
    if (!opened)
        CloseIndexFile();
    return opened;
}

void CKxIndexFileEx::CloseIndexFile()
{
    if (m_ifsIndexFile.is_open())
        m_ifsIndexFile.close();
    m_ifsIndexFile.clear();
}

bool CKxIndexFileEx::ReadHeader(tagINDEX_HEADER* header)
{
    if (!header || !IsOpen())
        return false;
    return kxengine::Fenced(*this, false, [&] {
        // Zeroed first so a short read leaves the unread part as 0 rather than the caller's bytes;
        // the result is still false.
        memset(header, 0, sizeof(*header));
        return ReadAt(0, header, sizeof(*header));
    });
}

bool CKxIndexFileEx::SumBody(uint32_t* sum)
{
    const int64_t length = FileLength();
    // A file shorter than the header fails; one exactly 8 bytes long has an empty body and sums to
    // 0.
    if (length < kHeaderSize)
        return false;
    m_ifsIndexFile.clear();
    const std::streampos kept = m_ifsIndexFile.tellg();
    // Streamed in chunks: the same sum as one read of the whole body.
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChecksumChunk]);
    if (!chunk)
        return false;
    bool ok = true;
    uint32_t total = 0;
    int64_t offset = kHeaderSize;
    while (ok && offset < length) {
        // Each pass reads at most 64 KiB and the last takes only what remains, e.g. a 70000-byte
        // file sums 65536 bytes from offset 8, then 4456.
        const int64_t want = std::min(kChecksumChunk, length - offset);
        ok = ReadAt(offset, chunk.get(), static_cast<size_t>(want));
        // Each byte is sign-extended before adding, so 0xFF adds 0xFFFFFFFF, which is -1: bytes 01
        // FF sum to 0. The total wraps modulo 2^32.
        for (int64_t i = 0; ok && i < want; ++i)
            total +=
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(chunk[i])));
        offset += want;
    }
    // The caller's stream position is restored whether or not the sum succeeded.
    m_ifsIndexFile.clear();
    if (kept != std::streampos(-1))
        m_ifsIndexFile.seekg(kept);
    if (ok)
        *sum = total;
    return ok;
}

uint32_t CKxIndexFileEx::CalculateChecksum()
{
    if (!IsOpen())
        return 0;
    return kxengine::Fenced(*this, uint32_t{0}, [&]() -> uint32_t {
        uint32_t sum = 0;
        // A failed sum and a true sum of 0 both give 0 here; ValidateChecksum calls SumBody
        // directly to tell them apart.
        return SumBody(&sum) ? sum : 0;
    });
}

bool CKxIndexFileEx::ValidateChecksum()
{
    CKXLogger log("ValidateChecksum", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    return kxengine::Fenced(*this, false, [&] {
        tagINDEX_HEADER header{};
        if (!ReadHeader(&header)) {
            log.WriteToLog(KXLOG_ERROR, "ReadHeader Failed");
            return false;
        }
        // A sum that cannot be calculated fails; it is never taken as 0.
        uint32_t sum = 0;
        if (!SumBody(&sum))
            return false;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "ValidateChecksum: Checksum: (%d) (%d)",
                       static_cast<int>(header.dwChecksum), static_cast<int>(sum));
        return header.dwChecksum == sum;
    });
}

bool CKxIndexFileEx::ReadIndexInfo(tagINDEX_INFO* info)
{
    if (!info || !IsOpen())
        return false;
    return kxengine::Fenced(*this, false, [&] {
        memset(info, 0, sizeof(*info));
        // The info block lies directly after the 8-byte header, at offset 8.
        return ReadAt(kHeaderSize, info, sizeof(*info));
    });
}

uint32_t CKxIndexFileEx::GetCount()
{
    if (!IsOpen())
        return 0;
    return kxengine::Fenced(*this, uint32_t{0}, [&]() -> uint32_t {
        tagINDEX_INFO info{};
        if (!ReadIndexInfo(&info))
            return 0;
        // dwNoOfChecks is widened to 64 bits before the multiply, so even the largest count cannot
        // overflow the offset.
        const int64_t start = kEntriesBase + static_cast<int64_t>(sizeof(tagINDEX_CHECK_ENTRY)) *
                                                 static_cast<int64_t>(info.dwNoOfChecks);
        const int64_t length = FileLength();
        if (length < start)
            return 0;
        // Example: dwNoOfChecks 2 and a 291-byte file give a start of 28 + 32 = 60 and (291 - 60)
        // / 77 = 3 entries; a partial trailing entry is dropped, and a start past the end gives 0.
        const int64_t count = (length - start) / static_cast<int64_t>(sizeof(tagINDEX_ENTRY));
        return count > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(count);
    });
}

uint32_t CKxIndexFileEx::GetNoOfChecks()
{
    tagINDEX_INFO info{};
    // No fence or open test of its own: ReadIndexInfo does both, and 0 also stands for a read
    // failure.
    return ReadIndexInfo(&info) ? info.dwNoOfChecks : 0;
}

bool CKxIndexFileEx::SetAtEntryStart(int index)
{
    if (index < 0 || !IsOpen())
        return false;
    return kxengine::Fenced(*this, false, [&] {
        tagINDEX_INFO info{};
        if (!ReadIndexInfo(&info))
            return false;
        // Entry n lies at 28 + 16 * dwNoOfChecks + 77 * n; the index is not checked against
        // GetCount, and the stream state after the seek is not tested, so a bad position shows up
        // only as a short read.
        const int64_t offset = kEntriesBase +
                               static_cast<int64_t>(sizeof(tagINDEX_CHECK_ENTRY)) *
                                   static_cast<int64_t>(info.dwNoOfChecks) +
                               static_cast<int64_t>(sizeof(tagINDEX_ENTRY)) * index;
        m_ifsIndexFile.clear();
        m_ifsIndexFile.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        return true;
    });
}

bool CKxIndexFileEx::GetEntry(int index, tagINDEX_ENTRY* entry)
{
    if (index < 0 || !entry || !IsOpen())
        return false;
    return kxengine::Fenced(*this, false, [&] {
        if (!SetAtEntryStart(index))
            return false;
        memset(entry, 0, sizeof(*entry));
        // The read starts wherever SetAtEntryStart left the stream, so the two must stay in this
        // order with no read in between.
        m_ifsIndexFile.read(reinterpret_cast<char*>(entry), sizeof(*entry));
        return m_ifsIndexFile.gcount() == static_cast<std::streamsize>(sizeof(*entry));
    });
}

bool CKxIndexFileEx::GetEntryList(std::list<tagINDEX_ENTRY>& entries)
{
    return kxengine::Fenced(*this, false, [&] {
        const uint32_t count = GetCount();
        // Unlike ReadRecords on file lists, an index with no entries is a failure here, and the
        // caller's list is left as it was.
        if (count < 1 || !SetAtEntryStart(0))
            return false;
        // Read entry by entry into a list of our own; the caller's list changes
        // only when every entry was read.
        std::list<tagINDEX_ENTRY> read;
        for (uint32_t i = 0; i < count; ++i) {
            tagINDEX_ENTRY entry{};
            m_ifsIndexFile.read(reinterpret_cast<char*>(&entry), sizeof(entry));
            if (m_ifsIndexFile.gcount() != static_cast<std::streamsize>(sizeof(entry)))
                return false;
            read.push_back(entry);
        }
        entries.swap(read);
        return true;
    });
}

bool CKxIndexFileEx::SetCheckAtEntryStart(int index)
{
    if (index < 0 || !IsOpen())
        return false;
    return kxengine::Fenced(*this, false, [&] {
        const int64_t offset =
            kEntriesBase + static_cast<int64_t>(sizeof(tagINDEX_CHECK_ENTRY)) * index;
        m_ifsIndexFile.clear();
        m_ifsIndexFile.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        return true;
    });
}

bool CKxIndexFileEx::GetCheckEntry(int index, tagINDEX_CHECK_ENTRY* check)
{
    if (index < 0 || !check || !IsOpen())
        return false;
    return kxengine::Fenced(*this, false, [&] {
        if (!SetCheckAtEntryStart(index))
            return false;
        memset(check, 0, sizeof(*check));
        m_ifsIndexFile.read(reinterpret_cast<char*>(check), sizeof(*check));
        return m_ifsIndexFile.gcount() == static_cast<std::streamsize>(sizeof(*check));
    });
}
