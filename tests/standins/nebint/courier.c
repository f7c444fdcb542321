/* Stand-in of the communication service library libcourier.so: records every call with the
 * bytes of the records it receives, answers as told, hands out command answers that must be
 * taken back with RPCFreeResponse, and raises notifications on a thread of its own. It opens
 * no channel. */
#include "standin_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The records as the service receives them: fields in order, no padding. */
#pragma pack(push, 1)
typedef struct { char host[16]; int32_t port; } endpoint_record;
typedef struct { void* first; void* second; } data_record;
typedef struct { uint32_t reserved; void* answer; } response_record;
typedef struct { int32_t command; const char* request; } command_record;
typedef struct { char text[1024]; int32_t values[4]; } cs_config_record;
typedef struct { uint32_t reserved; char first[256]; char second[256]; } udi_response_record;
typedef struct { const void* p1; } record_p;
typedef struct { const void* p1; const void* p2; } record_pp;
typedef struct { const void* p1; const void* p2; const void* p3; } record_ppp;
typedef struct { const void* p1; const void* p2; const void* p3; const void* p4; } record_pppp;
typedef struct { const void* p1; int32_t n; } record_pi;
typedef struct { const void* p1; int32_t n; const void* p2; } record_pip;
typedef struct { const void* p1; const void* p2; int32_t n; } record_ppi;
#pragma pack(pop)

/* These sizes hold for 8-byte pointers with packing. For example, response_record is 4+8=12 and
   record_pip is 8+4+8=20, where natural alignment would give 16 and 24. */
_Static_assert(sizeof(endpoint_record) == 20, "endpoint");
_Static_assert(sizeof(response_record) == 12 && sizeof(command_record) == 12, "holders");
_Static_assert(sizeof(cs_config_record) == 1040 && sizeof(udi_response_record) == 516, "records");
_Static_assert(sizeof(record_pi) == 12 && sizeof(record_pip) == 20 && sizeof(record_ppi) == 20,
               "packed records");

/* A "load" event is recorded as soon as the library is mapped. */
__attribute__((constructor)) static void loaded(void) { standin_event("load", "libcourier.so"); }
__attribute__((destructor)) static void unloaded(void)
{
    /* The relay stored by RPCRegisterCallbackNotifications is cleared before the unload event is
       recorded. */
    standin_set_relay(NULL);
    standin_event("unload", "libcourier.so");
}

/* Returns the answer told for the entry, with 0 as the default. */
static int32_t answer_of(const char* entry) { return (int32_t)standin_answer(entry, 0); }

/* Records a call whose arguments are records (by value or behind a pointer). */
static int32_t record_blobs(const char* entry, const void* first, size_t first_size,
                            const void* second, size_t second_size)
{
    /* Each non-null argument is recorded as a blob of the given size. The call is committed before
       its answer is read, so it is recorded even when it is told to fail. */
    standin_call* call = standin_begin(entry);
    if (first)
        standin_blob(call, first, first_size);
    if (second)
        standin_blob(call, second, second_size);
    standin_commit(call);
    return answer_of(entry);
}

/* The 20-byte endpoint is recorded by value. The call then reaches the "InitRPC" hold before the
   passphrase check. */
STANDIN_EXPORT int32_t InitRPC(const char* passphrase, const char* product_id,
                               endpoint_record endpoint)
{
    standin_call* call = standin_begin("InitRPC");
    standin_text(call, passphrase);
    standin_text(call, product_id);
    standin_blob(call, &endpoint, sizeof endpoint);
    standin_commit(call);
    standin_hold("InitRPC");
    /* Told the passphrase it expects, it refuses a caller that does not prove itself. */
    const char* expected = getenv("UC_STANDIN_PASSPHRASE");
    /* Only when UC_STANDIN_PASSPHRASE is set: a missing or different passphrase returns 8 without
       consulting the told answer. */
    if (expected != NULL && (passphrase == NULL || strcmp(passphrase, expected) != 0))
        return 8;
    const int32_t answer = answer_of("InitRPC");
    /* Held here, the caller is about to be subscribed: a test acts in that moment. */
    if (answer == 0)
        standin_hold("ACCEPTING_InitRPC");
    return answer;
}

/* The relay is stored even when the told answer is a failure. */
STANDIN_EXPORT int32_t RPCRegisterCallbackNotifications(standin_relay relay)
{
    standin_call* call = standin_begin("RPCRegisterCallbackNotifications");
    standin_pointer(call, (const void*)relay);
    standin_commit(call);
    standin_set_relay(relay);
    return answer_of("RPCRegisterCallbackNotifications");
}

/* The response's answer field is the address where the answer pointer goes. Both records are
   recorded as raw bytes besides the command number and request text. */
STANDIN_EXPORT int32_t RPCProcessCommand(response_record* response, command_record command)
{
    standin_call* call = standin_begin("RPCProcessCommand");
    standin_number(call, command.command);
    standin_text(call, command.request);
    standin_blob(call, response, sizeof *response);
    standin_blob(call, &command, sizeof command);
    standin_commit(call);
    int32_t answer = answer_of("RPCProcessCommand");
    void* holder = response ? response->answer : NULL;
    /* "RPCProcessCommand.null" set to 1: success with no answer handed out. */
    if (answer == 0 && holder != NULL && standin_answer("RPCProcessCommand.null", 0) == 0) {
        char key[64];
        /* The answer text comes from a key per command, for example command 5 reads
           "RPCProcessCommand.5", falling back to "{}". */
        snprintf(key, sizeof key, "RPCProcessCommand.%d", (int)command.command);
        char* text = standin_text_copy(key, "{}");
        char* handed = standin_hand_out(text);
        /* Only the copy is freed here. The handed-out pointer stays live until RPCFreeResponse
           takes it back. */
        free(text);
        /* The pointer's bytes are copied into the holder the caller supplied. */
        memcpy(holder, &handed, sizeof handed);
    }
    return answer;
}

STANDIN_EXPORT int32_t RPCFreeResponse(char* answer)
{
    /* It always returns 0, whatever the told answer, after taking the pointer back. */
    standin_call* call = standin_begin("RPCFreeResponse");
    standin_pointer(call, answer);
    standin_commit(call);
    standin_take_back(answer);
    return 0;
}

STANDIN_EXPORT int32_t RPCSendData(data_record data, response_record* response)
{
    return record_blobs("RPCSendData", &data, sizeof data, response, sizeof *response);
}

STANDIN_EXPORT int32_t RPCFetchData(data_record data, response_record* response)
{
    return record_blobs("RPCFetchData", &data, sizeof data, response, sizeof *response);
}

STANDIN_EXPORT int32_t RPCConfigureCS(cs_config_record config)
{
    return record_blobs("RPCConfigureCS", &config, sizeof config, NULL, 0);
}

STANDIN_EXPORT int32_t RPCSendLogs(data_record data, void* area)
{
    /* The area is recorded as exactly 16 bytes. */
    return record_blobs("RPCSendLogs", &data, sizeof data, area, 16);
}

STANDIN_EXPORT int32_t RPCSendTelemetry(data_record data)
{
    return record_blobs("RPCSendTelemetry", &data, sizeof data, NULL, 0);
}

#ifndef STANDIN_OMIT_RPCGetTenantID
/* A build variant leaves this entry out. */
STANDIN_EXPORT int32_t RPCGetTenantID(response_record* response)
{
    return record_blobs("RPCGetTenantID", response, sizeof *response, NULL, 0);
}
#endif

/* Only on success are both fields filled from told texts. snprintf keeps at most 255 characters
   plus a terminating zero. */
STANDIN_EXPORT int32_t RPCGetUDIFromVA(udi_response_record* response)
{
    int32_t answer = record_blobs("RPCGetUDIFromVA", response, sizeof *response, NULL, 0);
    if (answer == 0 && response != NULL) {
        char* first = standin_text_copy("RPCGetUDIFromVA.first", "standin-first-id");
        char* second = standin_text_copy("RPCGetUDIFromVA.second", "standin-second-id");
        snprintf(response->first, sizeof response->first, "%s", first);
        snprintf(response->second, sizeof response->second, "%s", second);
        /* Told so, a service that breaks its word: both fields filled to the last byte, with
         * no terminating zero. */
        if (standin_answer("RPCGetUDIFromVA.unterminated", 0) != 0) {
            /* Each 256-byte field is filled with the text's first character, or with 'F' or 'S'
               when the text is empty. */
            memset(response->first, first[0] ? first[0] : 'F', sizeof response->first);
            memset(response->second, second[0] ? second[0] : 'S', sizeof response->second);
        }
        free(first);
        free(second);
    }
    return answer;
}

/* Local-UI and self-protection calls: one record by value. */
#define BY_RECORD(Name, Record)                                           \
    STANDIN_EXPORT int32_t Name(Record record)                            \
    {                                                                     \
        return record_blobs(#Name, &record, sizeof record, NULL, 0);      \
    }

/* Query forms: the value as received (zero-filled), then the answer written into it. */
static int32_t query(const char* entry, const void* record, size_t record_size, int32_t* value)
{
    /* Without a record, the incoming value is recorded as the first blob. With a record, the
       record comes first and the value second. On success the value is replaced by the told
       "<entry>.value" answer, which defaults to 1. */
    int32_t answer = record_blobs(entry, record ? record : (const void*)value,
                                  record ? record_size : sizeof *value,
                                  record ? (const void*)value : NULL, sizeof *value);
    if (answer == 0 && value != NULL) {
        char key[96];
        snprintf(key, sizeof key, "%s.value", entry);
        *value = (int32_t)standin_answer(key, 1);
    }
    return answer;
}

/* Each expansion exports one entry that records its record by value and returns the answer told
   for its own name. */
BY_RECORD(RPCRegisterClientForLUI, record_ppp)
BY_RECORD(RPCDeregisterClientForLUI, record_p)
BY_RECORD(RPCReloadClientLUIInfo, record_ppp)
BY_RECORD(RPCUpdateClientStateInfo, record_pip)
BY_RECORD(RPCUpdateClientVersionInfo, record_pp)
BY_RECORD(RPCDisplayClientNotificationWithDesc, record_pp)
BY_RECORD(RPCDisplayClientNotificationWithDescAndInfo, record_ppp)
BY_RECORD(RPCDisplayClientNotificationWithYesNoButtons, record_pppp)
BY_RECORD(RPCSetClientMenuItemStateEnabled, record_ppi)
BY_RECORD(RPCSetClientMenuItemStateInProgress, record_ppi)
BY_RECORD(RPCSetClientCLIOptionStateEnabled, record_ppi)
#ifndef STANDIN_OMIT_RPCSetClientCLIOptionStateInProgress
BY_RECORD(RPCSetClientCLIOptionStateInProgress, record_ppi)
#endif

BY_RECORD(RPCRegisterClientForVASP, record_pp)
BY_RECORD(RPCDeregisterClientForVASP, record_p)
BY_RECORD(RPCReloadClientConfigForVASP, record_pp)
STANDIN_EXPORT int32_t RPCIsVASPEnabled(int32_t* value)
{
    return query("RPCIsVASPEnabled", NULL, 0, value);
}
STANDIN_EXPORT int32_t RPCIsVASPEnabledForClient(record_p record, int32_t* value)
{
    return query("RPCIsVASPEnabledForClient", &record, sizeof record, value);
}
/* These take no arguments, so only the call itself is recorded. */
STANDIN_EXPORT int32_t RPCEnableVASP(void) { return record_blobs("RPCEnableVASP", NULL, 0, NULL, 0); }
STANDIN_EXPORT int32_t RPCDisableVASP(void) { return record_blobs("RPCDisableVASP", NULL, 0, NULL, 0); }
BY_RECORD(RPCEnableVASPForClient, record_p)
BY_RECORD(RPCDisableVASPForClient, record_p)
BY_RECORD(RPCTrustProcessByPid, record_pi)
BY_RECORD(RPCUntrustProcessByPid, record_pi)
BY_RECORD(RPCTrustProcessesInDirectory, record_ppi)
BY_RECORD(RPCUntrustProcessesInDirectory, record_ppi)
BY_RECORD(RPCTrustProcessesByPath, record_pp)
BY_RECORD(RPCUntrustProcessesByPath, record_pp)
BY_RECORD(RPCProtectDirectory, record_ppi)
BY_RECORD(RPCUnprotectDirectory, record_ppi)
BY_RECORD(RPCProtectFilepath, record_pp)
BY_RECORD(RPCUnprotectFilepath, record_pp)
BY_RECORD(RPCExcludeDirectoryFromProtection, record_ppi)
BY_RECORD(RPCUnexcludeDirectoryFromProtection, record_ppi)
BY_RECORD(RPCExcludeFilepathFromProtection, record_pp)
BY_RECORD(RPCUnexcludeFilepathFromProtection, record_pp)
BY_RECORD(RPCProtectProcessByPid, record_pi)
BY_RECORD(RPCUnprotectProcessByPid, record_pi)
BY_RECORD(RPCProtectProcessesInDirectory, record_ppi)
BY_RECORD(RPCUnprotectProcessesInDirectory, record_ppi)
BY_RECORD(RPCProtectProcessesByPath, record_pp)
BY_RECORD(RPCUnprotectProcessesByPath, record_pp)
#ifndef STANDIN_OMIT_RPCIsVASPRunning
STANDIN_EXPORT int32_t RPCIsVASPRunning(int32_t* value)
{
    /* A build variant leaves this entry out. */
    return query("RPCIsVASPRunning", NULL, 0, value);
}
#endif
