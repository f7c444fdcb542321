// Communication forwarders: commands and their answers, data transfers, service
// configuration, telemetry and log uploads, tenant and identifier queries, all forwarded to
// libcourier.so with the service's codes translated.
#include <cstring>

#include "nebint/forwarder.h"

namespace {

// Unit name placed into every CallSite this file builds.
constexpr const char* kUnit = "csint";

// Expands at each use to the unit name, the enclosing function's name and the line of that use, so
// each forwarder passes its own call site to ForwardToCommunication.
#define CS_SITE CallSite{kUnit, __func__, __LINE__}

// Lines shared by most operations; each operation's own texts follow.
constexpr const char* kInvalidInput = "Error Occurred:Invalid input (ErrorCode:%d)";
// Shared so that operations logging identical texts point at one string; the texts that differ in
// spacing or wording are written out in their own tables.
constexpr const char* kUnresolved = "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)";
constexpr const char* kNotSubscribed =
    "Error Occurred:NEB Communication Service not Subscribe (ErrorCode:%d)";
constexpr const char* kNotSubscribedSpaced =
    "Error Occurred : NEB Communication Service not Subscribe(ErrorCode: %d)";

// Each table lists, in order, the entry, invalid-input, unresolved, not-subscribed, failure,
// success and exit texts, then the log level. The failure texts print with %u and the others with
// %d.
const ForwarderLines kSendDataLines = {
    "Entry: SendData()", " Error Occurred:Invalid input (ErrorCode:%d)", kUnresolved,
    "Error Occurred:NEB Communication service not Subscribe(ErrorCode:%d)",
    "Error Occurred:Send Data failed (ErrorCode:%u)", "successfully SendData", "Exit: SendData()",
    NEB_LOG_INFO};
const ForwarderLines kFetchDataLines = {
    "Entry: FetchData()", kInvalidInput, kUnresolved, kNotSubscribed,
    "Error Occurred:FetchData failed (ErrorCode:%u)", "FetchData Success", "Exit: FetchData()",
    NEB_LOG_INFO};
// ConfigureCS passes a fixed true as its input check, so its table has nullptr where the
// invalid-input text goes.
const ForwarderLines kConfigureCSLines = {
    "Entry: ConfigureCS()", nullptr, kUnresolved, kNotSubscribed,
    "Error Occurred:ConfigureCS failed (ErrorCode:%u)", "ConfigureCS Success",
    "Exit: ConfigureCS()", NEB_LOG_INFO};
const ForwarderLines kSendTelemetryLines = {
    "Entry: SendTelemetry()", kInvalidInput, kUnresolved, kNotSubscribed,
    "Error Occurred:SendTelemetry failed (ErrorCode:%u)", "SendTelemetry successful",
    "Exit: SendTelemetry()", NEB_LOG_INFO};
const ForwarderLines kSendLogsLines = {
    "Entry: SendLogs()", kInvalidInput, kUnresolved,
    "Error Occurred : NEB Communication Service not Subscribe(ErrorCode: %d)",
    "Error Occurred:SendLogs failed (ErrorCode:%u)", "SendLogs Success", "Exit: SendLogs()",
    NEB_LOG_INFO};
const ForwarderLines kProcessCommandLines = {
    "Entry: ProcessCommand()", kInvalidInput, kUnresolved, kNotSubscribedSpaced,
    "Error Occurred:ProcessCommand failed (ErrorCode:%u)", "ProcessCommand Success ",
    "Exit: ProcessCommand()", NEB_LOG_INFO};
const ForwarderLines kGetTenantIDLines = {
    "Entry: GetTenantID()", kInvalidInput, kUnresolved, kNotSubscribedSpaced,
    "Error Occurred:GetTenantID failed (ErrorCode:%u)", "GetTenantID Success",
    "Exit: GetTenantID()", NEB_LOG_INFO};
const ForwarderLines kGetUDIFromVALines = {
    "Entry: GetUDIFromVA()", kInvalidInput, kUnresolved, kNotSubscribedSpaced,
    "Error Occurred:GetUDIFromVA failed (ErrorCode:%u)", "GetUDIFromVA Success",
    "Exit: GetUDIFromVA()", NEB_LOG_INFO};

// Copies a text into a field of fieldSize bytes: at most fieldSize - 1 characters and a zero.
void CopyText(char* to, const char* from, size_t fieldSize)
{
    // strnlen reads at most fieldSize - 1 characters of from, so a text without a zero inside that
    // range is cut there. For example, "abc" into a 4-byte field copies 3 characters and the zero.
    const size_t length = strnlen(from, fieldSize - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

// Only the service codes 651, 652 and 653 map to named NEB codes. Every other code passes through
// unchanged, reinterpreted as int32_t.
int32_t GetNEBErrorCode(uint32_t serviceCode)
{
    switch (serviceCode) {
    case 651:
        return NEB_SUB_ERR_RPC_651;
    case 652:
        return NEB_SUB_ERR_RPC_652;
    case 653:
        return NEB_SUB_ERR_RPC_653;
    default:
        return static_cast<int32_t>(serviceCode);
    }
}

extern "C" {

// The input check requires only answer; request may be null. The response record starts at 0 and
// carries the caller's answer pointer into the entry.
NEB_EXPORT int32_t ProcessCommand(int32_t commandId, const char* request, char** answer)
{
    return ForwardToCommunication(CS_SITE, kProcessCommandLines, answer != nullptr,
                                  g_pfnProcessCommand, [&](PFN_RPCProcessCommand entry) {
                                      tagRPCRESPONSE response = {0, answer};
                                      return entry(&response, tagRPCCOMMAND{commandId, request});
                                  });
}

// Returns quietly when answer is null, the entry is unresolved or the communication service is not
// subscribed. The entry's result goes through CatchAll and is then dropped.
NEB_EXPORT void FreeResponse(char* answer)
{
    const PFN_RPCFreeResponse entry = g_pfnProcFreeResponse.load();
    if (answer == nullptr || entry == nullptr || !IsSubscribed(NEB_SERVICE_COMMUNICATION))
        return;
    CatchAll<int32_t>(0, [&]() { return entry(answer); });
}

// All three pointers must be non-null. first and second form the data record, and third goes into
// the response record.
NEB_EXPORT int32_t SendData(void* first, void* second, void* third)
{
    return ForwardToCommunication(CS_SITE, kSendDataLines, first && second && third,
                                  g_pfnProcSendData, [&](PFN_RPCSendData entry) {
                                      tagRPCRESPONSE response = {0, third};
                                      return entry(tagRPCDATA{first, second}, &response);
                                  });
}

// Unlike SendData, the response record gets second, while first and third form the data record.
NEB_EXPORT int32_t FetchData(void* first, void* second, void* third)
{
    return ForwardToCommunication(CS_SITE, kFetchDataLines, first && second && third,
                                  g_pfnProcFetchData, [&](PFN_RPCFetchData entry) {
                                      tagRPCRESPONSE response = {0, second};
                                      return entry(tagRPCDATA{first, third}, &response);
                                  });
}

// config arrives by value, and the entry gets a zeroed copy rather than config itself.
NEB_EXPORT int32_t ConfigureCS(tagCSCONFIG config)
{
    return ForwardToCommunication(CS_SITE, kConfigureCSLines, true, g_pfnProcConfigureCS,
                                  [&](PFN_RPCConfigureCS entry) {
                                      // A fresh record: the caller's text up to its zero
                                      // (at most 1023 characters), nothing after it.
                                      tagCSCONFIG copy = {};
                                      CopyText(copy.szText, config.szText,
                                                     sizeof copy.szText);
                                      copy.nValue1 = config.nValue1;
                                      copy.nValue2 = config.nValue2;
                                      copy.nValue3 = config.nValue3;
                                      copy.nValue4 = config.nValue4;
                                      return entry(copy);
                                  });
}

NEB_EXPORT int32_t SendTelemetry(void* first, void* second)
{
    return ForwardToCommunication(CS_SITE, kSendTelemetryLines, first && second,
                                  g_pfnProcSendTelemetry, [&](PFN_RPCSendTelemetry entry) {
                                      return entry(tagRPCDATA{first, second});
                                  });
}

// The entry gets a zeroed 16-byte local area that exists only for the duration of this call.
NEB_EXPORT int32_t SendLogs(void* first, void* second)
{
    return ForwardToCommunication(CS_SITE, kSendLogsLines, first && second, g_pfnProcSendLogs,
                                  [&](PFN_RPCSendLogs entry) {
                                      unsigned char area[16] = {};
                                      return entry(tagRPCDATA{first, second}, area);
                                  });
}

// The response record starts at 0 and carries tenant to the entry.
NEB_EXPORT int32_t GetTenantID(void* tenant)
{
    return ForwardToCommunication(CS_SITE, kGetTenantIDLines, tenant != nullptr,
                                  g_pfnGetTenantID, [&](PFN_RPCGetTenantID entry) {
                                      tagRPCRESPONSE response = {0, tenant};
                                      return entry(&response);
                                  });
}

// buffer must hold 2 * MAX_LEN_UDI bytes: the first id fills the first half and the second id the
// second, each cut to MAX_LEN_UDI - 1 characters plus its zero.
NEB_EXPORT int32_t GetUDIFromVA(char* buffer)
{
    return ForwardToCommunication(
        CS_SITE, kGetUDIFromVALines, buffer != nullptr, g_pfnGetUDIFromVA,
        [&](PFN_RPCGetUDIFromVA entry) {
            tagRPCUDIRESPONSE response = {};
            const int32_t answer = entry(&response);
            if (answer == 0) {  // on failure the caller's buffer stays as it was
                CopyText(buffer, response.szFirstId, MAX_LEN_UDI);
                CopyText(buffer + MAX_LEN_UDI, response.szSecondId, MAX_LEN_UDI);
            }
            return answer;
        });
}

}  // extern "C"
