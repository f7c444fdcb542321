// The options plaintext: the input is enciphered with the build's options key and written
// as an options file, so every input reaches the JSON reader and the option keys.
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_file_input.h"
#include "uc_build_settings.h"
#include "ucsdrv/platform/base64.h"
#include "ucsdrv/platform/blowfish.h"
#include "ucsdrv/platform/key_wrap.h"
#include "ucsdrv/update_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1400)  // larger texts do not fit the file's 2048 letters
        return 0;
    const char wrapped[] = UC_OPTIONS_WRAPPED_KEY_BYTES;
    unsigned char key[16] = {};
    if (!edkd(wrapped, sizeof wrapped, key, sizeof key))
        return 0;
    CBlowFish cipher;
    cipher.SetKey(key, static_cast<unsigned>(strnlen(reinterpret_cast<char*>(key), sizeof key)));
    std::vector<unsigned char> cipherText(CBlowFish::GetOutputLength(static_cast<unsigned>(size)));
    unsigned length = static_cast<unsigned>(cipherText.size());
    if (!cipher.Encrypt(data, static_cast<unsigned>(size), cipherText.data(), &length))
        return 0;
    std::vector<char> text(cipherText.size() * 4 / 3 + 8);
    unsigned long textLength = text.size();
    Base64 coder;
    if (!coder.Encode(reinterpret_cast<char*>(cipherText.data()), length, text.data(), &textLength, 0))
        return 0;
    const std::string path =
        fuzzinput::WriteInput("ucopt.dat", reinterpret_cast<const uint8_t*>(text.data()), textLength);
    CUpdateOptions options;
    options.PopulateUpdtOptionsFrom(path.c_str());
    return 0;
}
