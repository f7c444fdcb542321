// Local-UI forwarders: a product's registration, state, version, notifications, menu items
// and command-line options in the agent's user interface, forwarded to libcourier.so, and
// the resolver of their twelve entry points.
#include "nebint/forwarder.h"

// Defines one global atomic entry point per list member, named g_pfnRPC followed by the member
// name and null until the resolver stores a value; each forwarder loads it before calling.
#define DEFINE_ENTRY_POINT(Name, Type) std::atomic<Type> g_pfnRPC##Name{nullptr};
// One list of twelve members, each a name and its pointer type, expands both into the definitions
// below and into the lookups in VALUIGetProcAddresses, so a member added here is defined and
// resolved alike.
#define LOCAL_UI_ENTRY_POINTS(X)                                   \
    X(RegisterClientForLUI, PFN_RPC_PPP)                           \
    X(DeregisterClientForLUI, PFN_RPC_P)                           \
    X(ReloadClientLUIInfo, PFN_RPC_PPP)                            \
    X(UpdateClientStateInfo, PFN_RPC_PIP)                          \
    X(UpdateClientVersionInfo, PFN_RPC_PP)                         \
    X(DisplayClientNotificationWithDesc, PFN_RPC_PP)               \
    X(DisplayClientNotificationWithDescAndInfo, PFN_RPC_PPP)       \
    X(DisplayClientNotificationWithYesNoButtons, PFN_RPC_PPPP)     \
    X(SetClientMenuItemStateEnabled, PFN_RPC_PPI)                  \
    X(SetClientMenuItemStateInProgress, PFN_RPC_PPI)               \
    X(SetClientCLIOptionStateEnabled, PFN_RPC_PPI)                 \
    X(SetClientCLIOptionStateInProgress, PFN_RPC_PPI)

// Defines the twelve atomic pointers at namespace scope with external linkage, so other files that
// declare them can read them.
LOCAL_UI_ENTRY_POINTS(DEFINE_ENTRY_POINT)

namespace {

// Unit name logged by every forwarder here and by the resolver.
constexpr const char* kUnit = "valuiint";

// Expanded inside each forwarder's call, so __func__ and __LINE__ name the export and the line of
// its ForwardToCommunication call.
#define LUI_SITE CallSite{kUnit, __func__, __LINE__}

// The texts every member logs with its own name; members that differ change a copy.
#define LOCAL_UI_LINES(Name)                                                       \
    ForwarderLines                                                                 \
    {                                                                              \
        "Entry: " #Name "()", "Error Occurred:Invalid input (ErrorCode:%d)",       \
            "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)",               \
            "Error Occurred : NEB Communication Service not Subscribe(ErrorCode: %d)", \
            "Error Occurred:RPC" #Name " failed (ErrorCode:%u)", #Name " Success",  \
            "Exit: " #Name "()", NEB_LOG_INFO                                      \
    }

}  // namespace

// Looks up all twelve entry points in the library behind `handle`, each under its list name
// prefixed with "RPC", e.g. "RPCRegisterClientForLUI", and answers true only if every lookup
// succeeds.
bool VALUIGetProcAddresses(void* handle)
{
    constexpr const char* kFunction = "VALUIGetProcAddresses";
    NebLog(NEB_LOG_TRACE, kUnit, kFunction, __LINE__, "%s", "Entry:VALUIGetProcAddresses()");
    // A null handle fails before any lookup, leaving every entry point as it was.
    if (handle == nullptr) {
        NebLog(NEB_LOG_ERROR, kUnit, kFunction, __LINE__,
               " Error Occurred: Invalid Params (ErrorCode:%d)", 0);
        return false;
    }
    bool resolved = true;
// `&=` rather than `&&` keeps evaluating Resolve after a failure, so one missing symbol does not
// stop the remaining members from being looked up.
#define RESOLVE_ENTRY_POINT(Name, Type) resolved &= Resolve(handle, "RPC" #Name, g_pfnRPC##Name);
    LOCAL_UI_ENTRY_POINTS(RESOLVE_ENTRY_POINT)
#undef RESOLVE_ENTRY_POINT
    if (!resolved) {
        // A false answer clears none of the pointers already stored; each forwarder checks only
        // its own pointer for null.
        NebLog(NEB_LOG_ERROR, kUnit, kFunction, __LINE__,
               "Error Occurres:GETPROCADDR failed (ErrorCode:%d)", 0);
        return false;
    }
    NebLog(NEB_LOG_INFO, kUnit, kFunction, __LINE__, "%s", " VALUIGetProcAddresses Success");
    NebLog(NEB_LOG_TRACE, kUnit, kFunction, __LINE__, "%s", "Exit: VALUIGetProcAddresses()");
    return true;
}

extern "C" {

// Needs all three pointers; results are NEB_SUB_ERR_NULL_POINTER (6) if any is null,
// NEB_SUB_ERR_GETPROCADDR (3) when unresolved, NEB_SUB_ERR_NOT_SUBSCRIBED (7) without a
// communication subscription, the service's answer through GetNEBErrorCode on failure, and
// NEB_SUB_ERR_INVAL_INPUT (4) on an exception.
NEB_EXPORT int32_t RegisterClientForLUI(const void* p1, const void* p2, const void* p3)
{
    // Starts from the shared texts and overrides a few; the copy lives on this frame and is read
    // by reference only during the forward.
    ForwarderLines lines = LOCAL_UI_LINES(RegisterClientForLUI);
    lines.invalidInput = "Error Occurred:Invalid input (ErrorCode:%d) ";
    lines.unresolved = "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d) ";
    lines.success = " RegisterClientForLUI Success";
    lines.exit = "Exit: RegisterClientForLUI";
    // Pointers go to the service in the caller's order; the data they point to is not inspected
    // here.
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2 && p3, g_pfnRPCRegisterClientForLUI,
                                  [&](PFN_RPC_PPP entry) { return entry({p1, p2, p3}); });
}

// Only the one pointer is checked; a null p1 answers 6 before the entry point is even loaded.
NEB_EXPORT int32_t DeregisterClientForLUI(const void* p1)
{
    ForwarderLines lines = LOCAL_UI_LINES(DeregisterClientForLUI);
    lines.success = " DeregisterClientForLUI Success";
    lines.exit = "Exit: DeregisterClientForLUI";
    return ForwardToCommunication(LUI_SITE, lines, p1 != nullptr, g_pfnRPCDeregisterClientForLUI,
                                  [&](PFN_RPC_P entry) { return entry({p1}); });
}

NEB_EXPORT int32_t ReloadClientLUIInfo(const void* p1, const void* p2, const void* p3)
{
    ForwarderLines lines = LOCAL_UI_LINES(ReloadClientLUIInfo);
    lines.notSubscribed = "Error Occurred : NEB Communication Service not Subscribe(ErrorCode: %d) ";
    lines.failure = "Error Occurred : RPCReloadClientLUIInfo failed (ErrorCode:%u)";
    lines.success = "Successfully Reload Client LUI Info";
    lines.exit = "Exit: ReloadClientLUIInfo";
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2 && p3, g_pfnRPCReloadClientLUIInfo,
                                  [&](PFN_RPC_PPP entry) { return entry({p1, p2, p3}); });
}

// Only p1 and p2 are checked and n goes through with any value, so UpdateClientStateInfo(a, -1, b)
// reaches the service while UpdateClientStateInfo(a, 0, nullptr) answers 6.
NEB_EXPORT int32_t UpdateClientStateInfo(const void* p1, int32_t n, const void* p2)
{
    ForwarderLines lines = LOCAL_UI_LINES(UpdateClientStateInfo);
    lines.success = "Update client state Info Success";
    lines.exit = "Exit: UpdateClientStateInfo";
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2, g_pfnRPCUpdateClientStateInfo,
                                  [&](PFN_RPC_PIP entry) { return entry({p1, n, p2}); });
}

NEB_EXPORT int32_t UpdateClientVersionInfo(const void* p1, const void* p2)
{
    ForwarderLines lines = LOCAL_UI_LINES(UpdateClientVersionInfo);
    lines.invalidInput = " Error Occurred:Invalid input (ErrorCode:%d)";
    // Only the invalid-input text differs; the failure line still reports the translated code with
    // %u.
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2, g_pfnRPCUpdateClientVersionInfo,
                                  [&](PFN_RPC_PP entry) { return entry({p1, p2}); });
}

NEB_EXPORT int32_t DisplayClientNotificationWithDesc(const void* p1, const void* p2)
{
    ForwarderLines lines = LOCAL_UI_LINES(DisplayClientNotificationWithDesc);
    lines.entry = "Entry: DisplayClientNotificationWithDesc";
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2,
                                  g_pfnRPCDisplayClientNotificationWithDesc,
                                  [&](PFN_RPC_PP entry) { return entry({p1, p2}); });
}

NEB_EXPORT int32_t DisplayClientNotificationWithDescAndInfo(const void* p1, const void* p2,
                                                            const void* p3)
{
    // No text is overridden, so the shared set is used as it is and can stay const.
    const ForwarderLines lines = LOCAL_UI_LINES(DisplayClientNotificationWithDescAndInfo);
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2 && p3,
                                  g_pfnRPCDisplayClientNotificationWithDescAndInfo,
                                  [&](PFN_RPC_PPP entry) { return entry({p1, p2, p3}); });
}

NEB_EXPORT int32_t DisplayClientNotificationWithYesNoButtons(const void* p1, const void* p2,
                                                             const void* p3, const void* p4)
{
    ForwarderLines lines = LOCAL_UI_LINES(DisplayClientNotificationWithYesNoButtons);
    lines.notSubscribed = "Error Occurred : NEB Communication Service not Subscribe (ErrorCode: %d)";
    // All four pointers must be non-null before the service is reached.
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2 && p3 && p4,
                                  g_pfnRPCDisplayClientNotificationWithYesNoButtons,
                                  [&](PFN_RPC_PPPP entry) { return entry({p1, p2, p3, p4}); });
}

// Like the other state setters, only the two pointers are checked and n is forwarded unchecked,
// e.g. an n of 0 and an n of 1 both reach the service.
NEB_EXPORT int32_t SetClientMenuItemStateEnabled(const void* p1, const void* p2, int32_t n)
{
    ForwarderLines lines = LOCAL_UI_LINES(SetClientMenuItemStateEnabled);
    lines.unresolved = "Error occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d)";
    lines.failure = "Error Occurred: RPCSetClientMenuItemStateEnabled failed (ErrorCode:%u)";
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2, g_pfnRPCSetClientMenuItemStateEnabled,
                                  [&](PFN_RPC_PPI entry) { return entry({p1, p2, n}); });
}

NEB_EXPORT int32_t SetClientMenuItemStateInProgress(const void* p1, const void* p2, int32_t n)
{
    ForwarderLines lines = LOCAL_UI_LINES(SetClientMenuItemStateInProgress);
    lines.invalidInput = "Error occurred:Invalid input (ErrorCode:%d)";
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2,
                                  g_pfnRPCSetClientMenuItemStateInProgress,
                                  [&](PFN_RPC_PPI entry) { return entry({p1, p2, n}); });
}

NEB_EXPORT int32_t SetClientCLIOptionStateEnabled(const void* p1, const void* p2, int32_t n)
{
    ForwarderLines lines = LOCAL_UI_LINES(SetClientCLIOptionStateEnabled);
    lines.unresolved = "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:%d):";
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2,
                                  g_pfnRPCSetClientCLIOptionStateEnabled,
                                  [&](PFN_RPC_PPI entry) { return entry({p1, p2, n}); });
}

NEB_EXPORT int32_t SetClientCLIOptionStateInProgress(const void* p1, const void* p2, int32_t n)
{
    // Same checks as SetClientCLIOptionStateEnabled; only the logged texts differ.
    const ForwarderLines lines = LOCAL_UI_LINES(SetClientCLIOptionStateInProgress);
    return ForwardToCommunication(LUI_SITE, lines, p1 && p2,
                                  g_pfnRPCSetClientCLIOptionStateInProgress,
                                  [&](PFN_RPC_PPI entry) { return entry({p1, p2, n}); });
}

}  // extern "C"
