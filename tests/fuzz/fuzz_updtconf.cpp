// updtconf.dat: the record reader and the update types built from its records.
#include <list>
#include <string>

#include "common/kx_logger.h"
#include "engine/update_type.h"
#include "tests/fuzz/fuzz_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_dwCurrentTraceLevel__ = 0;
    // The input is written under the file name the reader takes from the folder passed below.
    fuzzinput::WriteInput("updtconf.dat", data, size);
    std::list<CLorvexUpdateTypeEx> types;
    std::string connection;
    ReadUpdateTypes(fuzzinput::ScratchFolder(), types, connection);
    // Each type built from fuzzed records gets a fixed local URL and a definition entry from its
    // own folder, so these setters run on whatever the records held.
    for (CLorvexUpdateTypeEx& type : types) {
        type.SetUrl("http://127.0.0.1/", 0);
        type.AddDefinitionFileNameEntry(type.GetFolder(), nullptr);
    }
    return 0;
}
