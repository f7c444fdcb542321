// Self-protection forwarders: client registration, protection switches and queries, trust,
// protection and exclusion of processes, directories and paths, forwarded to libcourier.so,
// and the resolver of their thirty entry points.
#include "nebint/forwarder.h"

// Defines one zero-initialized atomic slot per entry point, named after the member. For example,
// X(EnableVASP, PFN_RPC_None) yields g_pfnRPCEnableVASP of type std::atomic<PFN_RPC_None>.
// VASPGetProcAddresses fills the slots, and each forwarder reads only its own.
#define DEFINE_ENTRY_POINT(Name, Type) std::atomic<Type> g_pfnRPC##Name{nullptr};
// The one list of the thirty self-protection entry points, each with its function-pointer type.
// Expanding it with DEFINE_ENTRY_POINT defines the slots, and expanding it with
// RESOLVE_ENTRY_POINT looks them up, so a member added here gets both. Its exported forwarder
// below must still be written with the FORWARDER_ macro whose record matches that type.
#define SELF_PROTECTION_ENTRY_POINTS(X)                \
    X(RegisterClientForVASP, PFN_RPC_PP)               \
    X(DeregisterClientForVASP, PFN_RPC_P)              \
    X(ReloadClientConfigForVASP, PFN_RPC_PP)           \
    X(IsVASPEnabled, PFN_RPC_Value)                    \
    X(IsVASPEnabledForClient, PFN_RPC_PValue)          \
    X(EnableVASP, PFN_RPC_None)                        \
    X(DisableVASP, PFN_RPC_None)                       \
    X(EnableVASPForClient, PFN_RPC_P)                  \
    X(DisableVASPForClient, PFN_RPC_P)                 \
    X(TrustProcessByPid, PFN_RPC_PI)                   \
    X(UntrustProcessByPid, PFN_RPC_PI)                 \
    X(TrustProcessesInDirectory, PFN_RPC_PPI)          \
    X(UntrustProcessesInDirectory, PFN_RPC_PPI)        \
    X(TrustProcessesByPath, PFN_RPC_PP)                \
    X(UntrustProcessesByPath, PFN_RPC_PP)              \
    X(ProtectDirectory, PFN_RPC_PPI)                   \
    X(UnprotectDirectory, PFN_RPC_PPI)                 \
    X(ProtectFilepath, PFN_RPC_PP)                     \
    X(UnprotectFilepath, PFN_RPC_PP)                   \
    X(ExcludeDirectoryFromProtection, PFN_RPC_PPI)     \
    X(UnexcludeDirectoryFromProtection, PFN_RPC_PPI)   \
    X(ExcludeFilepathFromProtection, PFN_RPC_PP)       \
    X(UnexcludeFilepathFromProtection, PFN_RPC_PP)     \
    X(ProtectProcessByPid, PFN_RPC_PI)                 \
    X(UnprotectProcessByPid, PFN_RPC_PI)               \
    X(ProtectProcessesInDirectory, PFN_RPC_PPI)        \
    X(UnprotectProcessesInDirectory, PFN_RPC_PPI)      \
    X(ProtectProcessesByPath, PFN_RPC_PP)              \
    X(UnprotectProcessesByPath, PFN_RPC_PP)            \
    X(IsVASPRunning, PFN_RPC_Value)

// Expanded at namespace scope without static, so every slot has external linkage.
SELF_PROTECTION_ENTRY_POINTS(DEFINE_ENTRY_POINT)

namespace {

// The unit under which every line of these forwarders and of the resolver is logged. It sits in
// the unnamed namespace, so it does not clash with the "nebint" kUnit of the subscription code.
constexpr const char* kUnit = "vaspint";

// The texts every member logs with its own name; members that differ change a copy.
#define SELF_PROTECTION_LINES(Name)                                                \
    ForwarderLines                                                                 \
    {                                                                              \
        "Entry: " #Name "()", "Error Occurred:Invalid input (ErrorCode:%d)",       \
            "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",               \
            "Error Occurred : NEB Communication Service not Subscribe(ErrorCode: %d)", \
            "Error Occurred:RPC" #Name " failed (ErrorCode:%u)", #Name " Success",  \
            "Exit: " #Name "()", NEB_LOG_INFO                                      \
    }

// The caller's out value receives the service's answer only when the call succeeds.
template <typename Call>
int32_t Query(int32_t* out, Call&& call)
{
    // Starts at zero, so a service that answers 0 without writing its out value hands the caller a
    // zero rather than an indeterminate value.
    int32_t value = 0;
    const int32_t answer = call(&value);
    // Only a zero answer counts as success. If the service answers 7, the caller's out value keeps
    // what it held, and 7 goes back as the result.
    if (answer == 0)
        *out = value;
    return answer;
}

}  // namespace

// Resolves all thirty self-protection entry points from the communication library and reports
// whether every one was found. SubscribeCommunication calls it with the handle it has just opened
// and unsubscribes when it returns false. A null handle returns before any slot is written, so the
// slots then keep their earlier values.
bool VASPGetProcAddresses(void* handle)
{
    constexpr const char* kFunction = "VASPGetProcAddresses";
    NebLog(NEB_LOG_TRACE, kUnit, kFunction, __LINE__, "%s", "Entry: VASPGetProcAddresses()");
    if (handle == nullptr) {
        NebLog(NEB_LOG_ERROR, kUnit, kFunction, __LINE__,
               "Error Occurred:Invalid Params (ErrorCode:%d )", 0);
        return false;
    }
    // The results are combined with &= rather than &&, so a missing name does not skip the lookups
    // after it. Every slot is written: a found name stores its address and a missing one stores
    // null. One miss among thirty makes the result false.
    bool resolved = true;
// The symbol looked up is "RPC" followed by the member name, so ProtectDirectory resolves
// "RPCProtectDirectory" into g_pfnRPCProtectDirectory. Resolve's template argument comes from the
// slot, so each lookup is cast to that slot's own pointer type.
#define RESOLVE_ENTRY_POINT(Name, Type) resolved &= Resolve(handle, "RPC" #Name, g_pfnRPC##Name);
    SELF_PROTECTION_ENTRY_POINTS(RESOLVE_ENTRY_POINT)
#undef RESOLVE_ENTRY_POINT
    if (!resolved) {
        // The failing name is not logged; the slots left null after this call show which names
        // were missing.
        NebLog(NEB_LOG_ERROR, kUnit, kFunction, __LINE__,
               "Error Occurred:GETPROCADDR failed (ErrorCode:%d)", 0);
        return false;
    }
    // Reached only when all thirty lookups returned non-null.
    NebLog(NEB_LOG_INFO, kUnit, kFunction, __LINE__, "%s", "VASPGetProcAddresses Success");
    NebLog(NEB_LOG_TRACE, kUnit, kFunction, __LINE__, "%s", "Exit:VASPGetProcAddresses()");
    return true;
}

// One definition per argument list. `Adjust` changes the member's lines where its texts
// differ from the common ones.
#define FORWARDER_P(Name, Adjust)                                                          \
    NEB_EXPORT int32_t Name(const void* p1)                                                \
    {                                                                                      \
        ForwarderLines lines = SELF_PROTECTION_LINES(Name);                                \
        Adjust;                                                                            \
        return ForwardToCommunication(CallSite{kUnit, __func__, __LINE__}, lines,          \
                                      p1 != nullptr, g_pfnRPC##Name,                       \
                                      [&](PFN_RPC_P entry) { return entry({p1}); });       \
    }
// The validity flag handed to ForwardToCommunication is true only when both pointers are non-null.
// Both pointers travel in one tagRECORD_PP passed by value. __func__ gives the exported member's
// own name, for example "ProtectFilepath". Adjust is pasted in as a statement, and braces do not
// shield commas from the preprocessor, so an Adjust with a comma outside parentheses would be
// split into extra macro arguments.
#define FORWARDER_PP(Name, Adjust)                                                         \
    NEB_EXPORT int32_t Name(const void* p1, const void* p2)                                \
    {                                                                                      \
        ForwarderLines lines = SELF_PROTECTION_LINES(Name);                                \
        Adjust;                                                                            \
        return ForwardToCommunication(CallSite{kUnit, __func__, __LINE__}, lines, p1 && p2, \
                                      g_pfnRPC##Name,                                      \
                                      [&](PFN_RPC_PP entry) { return entry({p1, p2}); });  \
    }
// Only the pointer feeds the validity flag. The int32 goes into the 12-byte record unchecked, so
// zero or negative values reach the service as given.
#define FORWARDER_PI(Name, Adjust)                                                         \
    NEB_EXPORT int32_t Name(const void* p1, int32_t n)                                     \
    {                                                                                      \
        ForwarderLines lines = SELF_PROTECTION_LINES(Name);                                \
        Adjust;                                                                            \
        return ForwardToCommunication(CallSite{kUnit, __func__, __LINE__}, lines,          \
                                      p1 != nullptr, g_pfnRPC##Name,                       \
                                      [&](PFN_RPC_PI entry) { return entry({p1, n}); });   \
    }
// Both pointers feed the validity flag and the int32 passes unchecked. The packed record is 20
// bytes, with the int at offset 16.
#define FORWARDER_PPI(Name, Adjust)                                                        \
    NEB_EXPORT int32_t Name(const void* p1, const void* p2, int32_t n)                     \
    {                                                                                      \
        ForwarderLines lines = SELF_PROTECTION_LINES(Name);                                \
        Adjust;                                                                            \
        return ForwardToCommunication(CallSite{kUnit, __func__, __LINE__}, lines, p1 && p2, \
                                      g_pfnRPC##Name,                                      \
                                      [&](PFN_RPC_PPI entry) { return entry({p1, p2, n}); }); \
    }
// With no arguments to test, the validity flag is the constant true.
#define FORWARDER_NONE(Name, Adjust)                                                       \
    NEB_EXPORT int32_t Name(void)                                                          \
    {                                                                                      \
        ForwarderLines lines = SELF_PROTECTION_LINES(Name);                                \
        Adjust;                                                                            \
        return ForwardToCommunication(CallSite{kUnit, __func__, __LINE__}, lines, true,    \
                                      g_pfnRPC##Name,                                      \
                                      [&](PFN_RPC_None entry) { return entry(); });        \
    }
// The validity flag requires a non-null out pointer. The service writes into Query's local, which
// is copied to out only on a zero answer.
#define FORWARDER_VALUE(Name, Adjust)                                                      \
    NEB_EXPORT int32_t Name(int32_t* out)                                                  \
    {                                                                                      \
        ForwarderLines lines = SELF_PROTECTION_LINES(Name);                                \
        Adjust;                                                                            \
        return ForwardToCommunication(                                                     \
            CallSite{kUnit, __func__, __LINE__}, lines, out != nullptr, g_pfnRPC##Name,    \
            [&](PFN_RPC_Value entry) {                                                     \
                return Query(out, [&](int32_t* value) { return entry(value); });           \
            });                                                                            \
    }

// A no-op expression statement, passed as Adjust by members that log exactly the common texts.
#define SAME_LINES (void)0

extern "C" {

// Adjust overrides only the fields it assigns, here the entry, success and exit texts. Every other
// text stays as SELF_PROTECTION_LINES built it; for example, the failure text is "Error
// Occurred:RPCRegisterClientForVASP failed (ErrorCode:%u)" and the success level is NEB_LOG_INFO.
FORWARDER_PP(RegisterClientForVASP, {
    lines.entry = "Entry : RegisterClientForVASP";
    lines.success = " : RegisterClientForVASP Success";
    lines.exit = "Exit : RegisterClientForVASP()";
})
FORWARDER_P(DeregisterClientForVASP, {
    lines.entry = "Entry : DeregisterClientForVASP()";
    lines.exit = "Exit : DeregisterClientForVASP()";
})
FORWARDER_PP(ReloadClientConfigForVASP, {
    lines.entry = "Entry : ReloadClientConfigForVASP()";
    lines.exit = "Exit : ReloadClientConfigForVASP()";
})
FORWARDER_VALUE(IsVASPEnabled, lines.entry = "Entry : IsVASPEnabled()")

NEB_EXPORT int32_t IsVASPEnabledForClient(const void* p1, int32_t* out)
{
    // Written out by hand because no macro covers a pointer plus an out value, but its lines are
    // built the same way as the generated members'.
    ForwarderLines lines = SELF_PROTECTION_LINES(IsVASPEnabledForClient);
    lines.exit = "Exit: IsVASPEnabledForClient() ";
    // The validity flag needs both the client pointer and the out pointer to be non-null.
    return ForwardToCommunication(
        CallSite{kUnit, __func__, __LINE__}, lines, p1 && out, g_pfnRPCIsVASPEnabledForClient,
        [&](PFN_RPC_PValue entry) {
            // The record carries only p1; the service writes into Query's local, which reaches out
            // only when the answer is zero.
            return Query(out, [&](int32_t* value) { return entry({p1}, value); });
        });
}

// Members with several changed texts pass a braced block, and members with one pass a bare
// assignment; either form becomes the Adjust statement inside the generated body.
FORWARDER_NONE(EnableVASP, {
    lines.entry = "Entry: EnableVASP() ";
    lines.success = "EnableVASP Success ";
    lines.exit = "Exit: EnableVASP() ";
})
FORWARDER_NONE(DisableVASP, {
    lines.entry = "Entry: DisableVASP() ";
    lines.exit = "Exit:DisableVASP";
})
FORWARDER_P(EnableVASPForClient, lines.entry = "Entry: EnableVASPForClient")
FORWARDER_P(DisableVASPForClient, lines.entry = "Entry: DisableVASPForClient")
FORWARDER_PI(TrustProcessByPid, lines.exit = "Exit TrustProcessByPid()")
FORWARDER_PI(UntrustProcessByPid, lines.exit = "Exit:UntrustProcessByPid()")
FORWARDER_PPI(TrustProcessesInDirectory, lines.exit = "Exit:TrustProcessesInDirectory()")
FORWARDER_PPI(UntrustProcessesInDirectory, SAME_LINES)
FORWARDER_PP(TrustProcessesByPath, SAME_LINES)
FORWARDER_PP(UntrustProcessesByPath, lines.exit = "Exit: UntrustProcessesByPath")
FORWARDER_PPI(ProtectDirectory, {
    lines.invalidInput = "Error Occurred :Invalid input (ErrorCode:%d)";
    lines.notSubscribed = "Error Occurred : NEB Communication Service not Subscribe (ErrorCode: %d)";
})
FORWARDER_PPI(UnprotectDirectory, lines.successLevel = NEB_LOG_TRACE)
FORWARDER_PP(ProtectFilepath, SAME_LINES)
FORWARDER_PP(UnprotectFilepath, SAME_LINES)
FORWARDER_PPI(ExcludeDirectoryFromProtection,
              lines.failure = "Error Occurred:RPCExcludeDirectoryFromProtection failed (errorCode:%u)")
FORWARDER_PPI(UnexcludeDirectoryFromProtection,
              lines.failure = "Error Occurred:RPCUnexcludeDirectoryFromProtection (ErrorCode:%u)")
FORWARDER_PP(ExcludeFilepathFromProtection, {
    lines.unresolved = "Error Code:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)";
    lines.success = " ExcludeFilepathFromProtection Success";
})
FORWARDER_PP(UnexcludeFilepathFromProtection, SAME_LINES)
FORWARDER_PI(ProtectProcessByPid, SAME_LINES)
FORWARDER_PI(UnprotectProcessByPid, SAME_LINES)
FORWARDER_PPI(ProtectProcessesInDirectory, SAME_LINES)
FORWARDER_PPI(UnprotectProcessesInDirectory, SAME_LINES)
FORWARDER_PP(ProtectProcessesByPath, SAME_LINES)
FORWARDER_PP(UnprotectProcessesByPath, SAME_LINES)
FORWARDER_VALUE(IsVASPRunning,
                lines.unresolved = " Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)")

}  // extern "C"
