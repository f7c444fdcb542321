// The options file as it lies on disk: Base64 decoding, the options key, Blowfish and its
// padding, then the JSON reader for whatever deciphers.
#include "tests/fuzz/fuzz_file_input.h"
#include "ucsdrv/update_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzinput::WriteInput("ucopt.dat", data, size);
    CUpdateOptions options;
    options.PopulateUpdtOptionsFrom(path.c_str());
    return 0;
}
