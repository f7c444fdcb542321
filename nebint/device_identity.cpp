// Device-identity forwarders: the device identifier and the device details from
// devident.so. An unresolved entry point and a missing subscription both answer 3.
#include "nebint/forwarder.h"

namespace {

// Unit name written with every line this file logs, next to the function and line of the export
// that logs it.
constexpr const char* kUnit = "udiint";

// Expands to the names `function` and `line`, so it only compiles where a local or parameter with
// each name is in scope; IsPhysicalMachine declares both for this reason.
#define UDI_LOG(level, ...) NebLog((level), kUnit, function, line, __VA_ARGS__)

// Translates the service's answer: 101 becomes NEB_SUB_ERR_UDI_101 (5) and 102 becomes
// NEB_SUB_ERR_CALLER_NOT_AUTH (8); any other nonzero answer, say 42, is returned unchanged as 42.
int32_t GetErrorCode(int32_t serviceCode)
{
    switch (serviceCode) {
    case 101:
        return NEB_SUB_ERR_UDI_101;
    case 102:
        return NEB_SUB_ERR_CALLER_NOT_AUTH;
    default:
        return serviceCode;
    }
}

struct UdiLines {
    const char* entry;
    const char* failure;
    const char* success;
    const char* exit;
};

// Checks in order the arguments (6), then the resolved entry point and the subscription together
// (3), then calls the service and translates a nonzero answer; an exception from any step yields
// NEB_SUB_ERR_INVAL_INPUT (4).
template <typename Pfn, typename Call>
int32_t ForwardToDeviceIdentity(const char* function, int32_t line, const UdiLines& lines,
                                bool argumentsPresent, const std::atomic<Pfn>& entryPoint,
                                Call&& call)
{
    return CatchAll<int32_t>(NEB_SUB_ERR_INVAL_INPUT, [&]() -> int32_t {
        UDI_LOG(NEB_LOG_TRACE, "%s", lines.entry);
        if (!argumentsPresent) {
            UDI_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_NULL_POINTER (ErrorCode:%d)",
                    NEB_SUB_ERR_NULL_POINTER);
            return NEB_SUB_ERR_NULL_POINTER;
        }
        // Loaded once, so the pointer that is null-checked is the same one that is called even if
        // the resolver stores a new value meanwhile.
        const Pfn pfn = entryPoint.load();
        if (pfn == nullptr || !IsSubscribed(NEB_SERVICE_UDI)) {
            UDI_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",
                    NEB_SUB_ERR_GETPROCADDR);
            return NEB_SUB_ERR_GETPROCADDR;
        }
        const int32_t answer = call(pfn);
        if (answer != 0) {
            const int32_t code = GetErrorCode(answer);
            UDI_LOG(NEB_LOG_ERROR, lines.failure, code);
            return code;
        }
        UDI_LOG(NEB_LOG_INFO, "%s", lines.success);
        UDI_LOG(NEB_LOG_TRACE, "%s", lines.exit);
        return NEB_SUB_SUCCESS;
    });
}

const UdiLines kGetUDILines = {"Entry:GetUDI", "Error Occurred:GetUDI failed (ErrorCode:%d)",
                               "GetUDI Success", "Exit: GetUDI()"};
const UdiLines kGetDeviceDetailsLines = {
    "Entry", "Error Occurred:GetDeviceDetails failed (ErrorCode:%d)", "GetDeviceDetails Success",
    "Exit: GetDeviceDetails()"};

}  // namespace

extern "C" {

NEB_EXPORT int32_t GetUDI(char* buffer, uint64_t size)
{
    // A zero size counts as a missing argument, so GetUDI(buf, 0) answers NEB_SUB_ERR_NULL_POINTER
    // (6) without reaching the service.
    return ForwardToDeviceIdentity(__func__, __LINE__, kGetUDILines, buffer != nullptr && size != 0,
                                   g_pfnProcGetUdi,
                                   [&](PFN_GeneratUDI entry) { return entry(buffer, size); });
}

NEB_EXPORT int32_t GetDeviceDetails(void* details)
{
    return ForwardToDeviceIdentity(__func__, __LINE__, kGetDeviceDetailsLines, details != nullptr,
                                   g_pfnProcGetDeviceDetails,
                                   [&](PFN_GetDevDetails entry) { return entry(details); });
}

// The service's "IsPhysicallMachine" has no arguments or answer fixed for this system, so it
// is never called; the answer is always 0.
NEB_EXPORT int32_t IsPhysicalMachine(void)
{
    // Named so that UDI_LOG can find them.
    const char* function = __func__;
    const int32_t line = __LINE__;
    UDI_LOG(NEB_LOG_TRACE, "%s", "Entry:IsPhysicalMachine");
    if (g_pfnIsPhysicalMachine.load() == nullptr || !IsSubscribed(NEB_SERVICE_UDI))
        UDI_LOG(NEB_LOG_ERROR, "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",
                NEB_SUB_ERR_GETPROCADDR);
    return 0;
}

}  // extern "C"
