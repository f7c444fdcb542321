// The proxy-details answer: this program stands in for the communication service, hands
// the input out as the answer of command 1003 and checks that each answer comes back once.
#include <cstdlib>
#include <cstring>
#include <string>

#include "nebint/nebint.h"
#include "ucsdrv/update_options.h"

namespace {
std::string g_answer;
char* g_outstanding = nullptr;  // handed out, not yet handed back
}  // namespace

// The program's own definitions come before libnebint's for the service core's calls.
extern "C" int32_t ProcessCommand(int32_t, const char*, char** answer)
{
    g_outstanding = strdup(g_answer.c_str());
    *answer = g_outstanding;
    return 0;
}

extern "C" void FreeResponse(char* answer)
{
    if (answer == nullptr || answer != g_outstanding)
        abort();  // an answer not handed out, or handed back twice
    free(answer);
    g_outstanding = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_answer.assign(reinterpret_cast<const char*>(data), size);
    CUpdateOptions options;
    // Twice, as after a new subscription: the second answer lands on filled fields.
    for (int i = 0; i < 2; ++i) {
        options.FetchDetailsFromNEB();
        if (g_outstanding != nullptr)
            abort();  // an answer never handed back
    }
    return 0;
}
