// files.lst: open, check and read the records, and run the files.lst check of an
// extraction over them against an empty upgrade folder.
#include <sys/stat.h>

#include <atomic>
#include <vector>

#include "engine/def_file.h"
#include "engine/file_list.h"
#include "common/kx_logger.h"
#include "tests/fuzz/fuzz_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_dwCurrentTraceLevel__ = 0;
    static const std::string upgrade = [] {
        std::string folder = fuzzinput::ScratchFolder() + "upgrade/";
        mkdir(folder.c_str(), 0755);
        return folder;
    }();
    const std::string path = fuzzinput::WriteInput("upgrade/files.lst", data, size);
    CGenConfigFile list;
    if (list.Open(path.c_str(), 0)) {
        std::vector<tagFILELIST_RECORD> records;
        list.ReadRecords(records);
        list.Close();
    }
    std::atomic<bool> stop{false};
    CDefFileEx def(1, nullptr);
    def.ValidateExtraction(path.c_str(), upgrade.c_str(), &stop);
    return 0;
}
