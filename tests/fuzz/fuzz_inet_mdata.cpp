// libFuzzer target: the "kxmdata.dat" reader (header, checksum, count and records).
// The first byte chooses whether the checksum and signature are made to fit, so that the
// record checks are reached as often as the header checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inetfetch/inet_common.h"
#include "inetfetch/mdata_file.h"

using namespace inetfetch;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwCurrentTraceLevel__ = 0;  // no log lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + sizeof(tagKXMETADATA_HEADER))
        return 0;
    const bool fitChecksum = data[0] & 1;
    ++data;
    --size;
    uint8_t header[sizeof(tagKXMETADATA_HEADER)];
    memcpy(header, data, sizeof(header));
    // The body in its own block, so that reads past it are caught.
    std::vector<uint8_t> body(data + sizeof(header), data + size);
    if (fitChecksum) {
        memcpy(header, "KXUP", 4);
        uint32_t crc = StandardCrc32(body.data(), body.size());
        memcpy(header + offsetof(tagKXMETADATA_HEADER, dwChecksum), &crc, sizeof(crc));
    }
    tagKXMETADATA_RECORDLIST* list = nullptr;
    unsigned code = 0;
    if (ParseMDDB(header, body.data(), body.size(), &list, &code)) {
        for (auto* node = list; node; node = node->next) {
            const tagKXMETADATA_RECORD& r = node->metadata_record;
            // What the reader accepts is safe to use: terminated names, bounded blocks.
            if (strlen(r.szTempFileName) >= sizeof(r.szTempFileName) || strchr(r.szTempFileName, '/') ||
                r.dwStartCRC_Length1 > kMaxCheckBlock || r.dwEndCRC_Length2 > kMaxCheckBlock ||
                r.dwDwnldStatus > LOCAL_DOWNLOAD_INCOMPLETE)
                __builtin_trap();
        }
    } else if (list != nullptr) {
        __builtin_trap();
    }
    DeleteLinkedList(&list);
    return 0;
}
