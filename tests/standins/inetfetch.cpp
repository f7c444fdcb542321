// Test stand-in of the download library for the engine's initialisation: the factory
// pair and an object that downloads nothing. Switches (environment, read per call):
//   CHECK_INETFETCH_INIT=0          InitINetFetchInstance fails (code 2)
//   CHECK_INETFETCH_PRODUCT_PATH=0  SetProductPath refuses (code 1)
//   CHECK_INETFETCH_LOG_PATH=0      SetLogPath refuses (code 1)
//   CHECK_INETFETCH_LOG=<file>      one line per factory call and path setter
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inetfetch/inetfetch_iface.h"

namespace {

// Counts a switch as on unless its variable is exactly "0". Unset, empty, "1" or "00" all leave it
// on, so every switch defaults to success.
bool Switch(const char* name)
{
    const char* value = getenv(name);
    return !(value && strcmp(value, "0") == 0);
}

// Appends one "what text" line per call, opening and closing the file each time, and writes
// nothing while CHECK_INETFETCH_LOG is unset. A null text is printed as "(null)".
void Log(const char* what, const char* text)
{
    const char* path = getenv("CHECK_INETFETCH_LOG");
    if (!path)
        return;
    if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%s %s\n", what, text ? text : "(null)");
        fclose(f);
    }
}

// Every transfer method fails with a fixed code: 7 for a connection, 8 for a file or download, and
// 4 for a read, size or time query. Only the two path setters consult switches, and the close
// methods always succeed.
class StandinFetch : public INetFetch {
public:
    // Callers must pass a non-null code. The return value is derived from the code, so the two
    // always agree: 0 with true, or 1 with false when the switch is "0".
    bool SetLogPath(const char* folder, unsigned* code) override
    {
        Log("SetLogPath", folder);
        *code = Switch("CHECK_INETFETCH_LOG_PATH") ? 0 : 1;
        return *code == 0;
    }
    bool SetProductPath(const char* folder, unsigned* code) override
    {
        Log("SetProductPath", folder);
        *code = Switch("CHECK_INETFETCH_PRODUCT_PATH") ? 0 : 1;
        return *code == 0;
    }
    bool OpenInternetConnection(const char*, bool, bool, const char*, unsigned short, const char*,
                                const char*, bool, unsigned, unsigned, unsigned, void**,
                                unsigned* code) override
    {
        *code = 7;
        return false;
    }
    // Assigning 0 and negating it yields true, so closing always succeeds with code 0.
    bool CloseInternetConnection(void*, unsigned* code) override { return !(*code = 0); }
    bool OpenInternetFile(void*, const char*, bool, const char*, const char*, bool, void**,
                          unsigned* code) override
    {
        *code = 8;
        return false;
    }
    bool CloseInternetFile(void*, unsigned* code) override { return !(*code = 0); }
    bool ReadInternetFile(void*, void*, unsigned, unsigned*, unsigned* code) override
    {
        *code = 4;
        return false;
    }
    bool GetFileSize(void*, unsigned*, unsigned* code) override
    {
        *code = 4;
        return false;
    }
    bool GetFileTime(void*, tagINET_SYSTEMTIME*, unsigned* code) override
    {
        *code = 4;
        return false;
    }
    // Both cleanup calls do nothing.
    void CleanDownloadTemp() override {}
    void DeleteSpecificFileFromDownloadTemp(const char*, const char*) override {}
    bool DownloadFile(const char*, const char*, bool, bool, const char*, unsigned short,
                      const char*, const char*, unsigned* code) override
    {
        *code = 8;
        return false;
    }
    // Reports no error, whatever failed before.
    long InternetGetLastError() override { return 0; }
};

}  // namespace

extern "C" {

// Each call is logged before any check. With a null code it returns false and writes nothing. With
// a null out it sets code 1. With the switch off it sets out to null and code 2. Otherwise the
// caller owns the new object until DeinitINetFetchInstance.
__attribute__((visibility("default"))) bool InitINetFetchInstance(INetFetch** out, unsigned* code)
{
    Log("InitINetFetchInstance", "");
    if (!code)
        return false;
    *code = 0;
    if (!out) {
        *code = 1;
        return false;
    }
    if (!Switch("CHECK_INETFETCH_INIT")) {
        *out = nullptr;
        *code = 2;
        return false;
    }
    *out = new StandinFetch;
    return true;
}

// With a null code it returns without deleting anything. With a null object it sets code 1.
// Otherwise it deletes the object after setting code 0.
__attribute__((visibility("default"))) void DeinitINetFetchInstance(INetFetch* object,
                                                                    unsigned* code)
{
    Log("DeinitINetFetchInstance", "");
    if (!code)
        return;
    *code = 0;
    if (!object) {
        *code = 1;
        return;
    }
    delete object;
}
}
