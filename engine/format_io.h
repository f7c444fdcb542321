// Small read helpers shared by the readers of the engine's file formats.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/safe_io.h"

namespace kxfmt {

// Reads exactly size bytes: false on a read error or an early end of file.
inline bool ReadExact(int fd, void* data, size_t size)
{
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t got = kxio::ReadSome(fd, out, size);
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// A little-endian uint32 from four bytes.
inline uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Size of an open file; -1 when it cannot be had.
inline int64_t FileSizeOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}


}  // namespace kxfmt
