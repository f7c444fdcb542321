// The library's own log call, and the frame that every communication, local-UI and
// self-protection forwarder runs: argument check, resolved check, subscribed check, call,
// code translation.
#pragma once

#include <cxxabi.h>

#include "nebint/service_state.h"

constexpr const char* kModuleName = "nebint.dll";

// One of the library's own lines, written through WriteLog like any caller's.
template <typename... Args>
void NebLog(int32_t level, const char* unit, const char* function, int32_t line,
            const char* format, Args... args)
{
    WriteLog(level, format, kModuleName, unit, function, line, args...);
}

// Runs an export's body; no exception crosses the library's boundary (a thread
// cancellation still unwinds). An exception yields `onException`.
template <typename Result, typename Body>
Result CatchAll(Result onException, Body&& body)
{
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return onException;
    }
}

// Where a forwarder logs from: its source unit, its function and its line.
struct CallSite {
    const char* unit;
    const char* function;
    int32_t line;
};

// The texts a forwarder logs. Lines with a code carry one %d (or %u for the failure line).
struct ForwarderLines {
    const char* entry;
    const char* invalidInput;  // unused by forwarders without pointer arguments
    const char* unresolved;
    const char* notSubscribed;
    const char* failure;
    const char* success;
    const char* exit;
    int32_t successLevel;
};

// Runs `call(entryPoint)` for a communication-service forwarder and returns its result code.
// `call` builds the records on the stack and returns the service's answer.
template <typename Pfn, typename Call>
int32_t ForwardToCommunication(const CallSite& at, const ForwarderLines& lines,
                               bool argumentsPresent, const std::atomic<Pfn>& entryPoint,
                               Call&& call)
{
    // A service library that throws through its C entry point must not cross ours either.
    return CatchAll<int32_t>(NEB_SUB_ERR_INVAL_INPUT, [&]() -> int32_t {
        NebLog(NEB_LOG_TRACE, at.unit, at.function, at.line, "%s", lines.entry);
        if (!argumentsPresent) {
            NebLog(NEB_LOG_ERROR, at.unit, at.function, at.line, lines.invalidInput,
                   NEB_SUB_ERR_NULL_POINTER);
            return NEB_SUB_ERR_NULL_POINTER;
        }
        const Pfn pfn = entryPoint.load();
        if (pfn == nullptr) {
            NebLog(NEB_LOG_ERROR, at.unit, at.function, at.line, lines.unresolved,
                   NEB_SUB_ERR_GETPROCADDR);
            return NEB_SUB_ERR_GETPROCADDR;
        }
        if (!IsSubscribed(NEB_SERVICE_COMMUNICATION)) {
            NebLog(NEB_LOG_ERROR, at.unit, at.function, at.line, lines.notSubscribed,
                   NEB_SUB_ERR_NOT_SUBSCRIBED);
            return NEB_SUB_ERR_NOT_SUBSCRIBED;
        }
        const uint32_t answer = static_cast<uint32_t>(call(pfn));
        if (answer != 0) {
            const int32_t code = GetNEBErrorCode(answer);
            NebLog(NEB_LOG_ERROR, at.unit, at.function, at.line, lines.failure,
                   static_cast<unsigned>(code));
            return code;
        }
        NebLog(lines.successLevel, at.unit, at.function, at.line, "%s", lines.success);
        NebLog(NEB_LOG_TRACE, at.unit, at.function, at.line, "%s", lines.exit);
        return NEB_SUB_SUCCESS;
    });
}
