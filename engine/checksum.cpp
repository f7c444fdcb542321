// Self-checksummed files: the first four bytes hold the standard CRC-32 of the rest.
#include "engine/checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "common/kx_crc32.h"
#include "common/safe_io.h"

namespace {

// Standard CRC-32 from the descriptor's position to the end; a read error fails.
bool CrcFromPosition(int fd, uint32_t* out)
{
    // Starts the register at all ones and inverts the final value, the pre- and post-conditioning
    // of standard CRC-32; on a read failure out stays unchanged.
    CKXCrc32 crc;
    uint32_t r = 0xFFFFFFFFu;
    if (!crc.CrcToEnd(fd, &r))
        return false;
    *out = ~r;
    return true;
}

}  // namespace

extern "C" {

bool CalculateCheckSum(const char* path, uint32_t* out)
{
    if (!path || !out)
        return false;
    kxio::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    // Seeking to offset 4 skips the stored checksum, so the sum covers only the bytes after it.
    if (!file.Valid() || lseek(file.Get(), 4, SEEK_SET) != 4)
        return false;
    return CrcFromPosition(file.Get(), out);
}

bool CalculateCheckSumEx(int fd, uint32_t* out)
{
    if (fd == -1 || !out)
        return false;
    return CrcFromPosition(fd, out);
}

bool AddCheckSumToFile(const char* path)
{
    uint32_t sum;
    // The sum is computed through a separate read-only descriptor before the file is opened for
    // writing.
    if (!CalculateCheckSum(path, &sum))
        return false;
    kxio::UniqueFd file = kxio::OpenNoFollow(path, O_RDWR);
    if (!file.Valid())
        return false;
    // The value is written in the host's byte order at offset 0, which leaves the summed bytes
    // from offset 4 on unchanged.
    return pwrite(file.Get(), &sum, sizeof sum, 0) == static_cast<ssize_t>(sizeof sum);
}

bool CheckCheckSumOfFile(const char* path)
{
    uint32_t sum;
    if (!CalculateCheckSum(path, &sum))
        return false;
    kxio::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    uint32_t stored;
    if (!file.Valid() ||
        pread(file.Get(), &stored, sizeof stored, 0) != static_cast<ssize_t>(sizeof stored))
        return false;
    return stored == sum;
}

bool CFCalculateCheckSumOfFile(int fd, int offset, uint32_t* out)
{
    if (fd == -1 || !out)
        return false;
    // A negative offset is refused before lseek, and an lseek that lands anywhere but the offset
    // fails too.
    if (offset < 0 || lseek(fd, offset, SEEK_SET) != static_cast<off_t>(offset))
        return false;
    return CrcFromPosition(fd, out);
}

}  // extern "C"
