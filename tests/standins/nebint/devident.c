/* Stand-in of the device-identity service library devident.so: records every call and
 * answers as told; the identifier it writes is the "GeneratUDI" text. */
#include "standin_control.h"

#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void loaded(void) { standin_event("load", "devident.so"); }
__attribute__((destructor)) static void unloaded(void) { standin_event("unload", "devident.so"); }

/* The buffer and size are recorded. On success the told text is copied, truncated to size-1 bytes
   and terminated, so size 8 with the default "STANDIN-UDI-0001" gives "STANDIN". A null buffer or
   size 0 is left untouched. */
STANDIN_EXPORT int32_t GeneratUDI(char* buffer, uint64_t size)
{
    standin_call* call = standin_begin("GeneratUDI");
    standin_pointer(call, buffer);
    standin_number(call, (int64_t)size);
    standin_commit(call);
    int32_t answer = (int32_t)standin_answer("GeneratUDI", 0);
    if (answer == 0 && buffer != NULL && size > 0) {
        char* id = standin_text_copy("GeneratUDI", "STANDIN-UDI-0001");
        size_t length = strlen(id);
        if (length > size - 1)
            length = (size_t)size - 1;
        memcpy(buffer, id, length);
        buffer[length] = '\0';
        free(id);
    }
    return answer;
}

/* The passphrase is recorded and the told answer returned, with no check of its own. */
STANDIN_EXPORT int32_t Autheticate(const char* passphrase)
{
    standin_call* call = standin_begin("Autheticate");
    standin_text(call, passphrase);
    standin_commit(call);
    return (int32_t)standin_answer("Autheticate", 0);
}

#ifndef STANDIN_OMIT_IsPhysicallMachine
STANDIN_EXPORT int32_t IsPhysicallMachine(void)
{
    standin_commit(standin_begin("IsPhysicallMachine"));
    return (int32_t)standin_answer("IsPhysicallMachine", 0);
}
#endif

/* Only the pointer is recorded; nothing is written into the details. */
STANDIN_EXPORT int32_t GetDevDetails(void* details)
{
    standin_call* call = standin_begin("GetDevDetails");
    standin_pointer(call, details);
    standin_commit(call);
    return (int32_t)standin_answer("GetDevDetails", 0);
}
