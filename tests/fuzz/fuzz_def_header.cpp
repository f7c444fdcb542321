// Definition files: header, checksum and signature checks, then the accessors.
#include "engine/def_file.h"
#include "common/kx_logger.h"
#include "tests/fuzz/fuzz_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_dwCurrentTraceLevel__ = 0;  // no log file while fuzzing
    const std::string path = fuzzinput::WriteInput("def.dat", data, size);
    CDefFileEx def(0x1a, nullptr);
    if (def.GetHeader(path.c_str())) {
        def.GetVDBDate();
        def.IsRestartRequired();
        def.GetAfterUpgradeDllName(def.GetAfterUpgradeDllCount());
        def.GetBeforeUpgradeExeName();
    }
    return 0;
}
