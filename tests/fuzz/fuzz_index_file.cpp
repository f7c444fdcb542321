// Index files: open and validate, then every read by position.
#include <list>

#include "engine/index_file.h"
#include "common/kx_logger.h"
#include "tests/fuzz/fuzz_file_input.h"

// Writes the input as an index file and reads it through each accessor, including positions at or
// past the end; a file that fails to open ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_dwCurrentTraceLevel__ = 0;
    const std::string path = fuzzinput::WriteInput("index.dat", data, size);
    CKxIndexFileEx index;
    if (!index.OpenIndexFileEx(path))
        return 0;
    const uint32_t count = index.GetCount();
    tagINDEX_ENTRY entry;
    // The cap of 300 bounds the time of one run when the header claims a huge count.
    for (uint32_t i = 0; i < count && i < 300; ++i)
        index.GetEntry(static_cast<int>(i), &entry);
    // One position past the last entry, so the out-of-range read runs on every input.
    index.GetEntry(static_cast<int>(count), &entry);
    tagINDEX_CHECK_ENTRY check;
    // The modulo keeps the position small, yet it can still reach or pass the check count: 70
    // checks give 6, and 5 checks give 5, one past the last.
    index.GetCheckEntry(static_cast<int>(index.GetNoOfChecks() % 64), &check);
    std::list<tagINDEX_ENTRY> entries;
    // The whole list is built only for counts up to 4096, which bounds memory.
    if (count <= 4096)
        index.GetEntryList(entries);
    index.CloseIndexFile();
    return 0;
}
