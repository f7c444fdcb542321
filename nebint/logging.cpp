// Logging forwarders: WriteLog and WriteCustomLog format a message and hand it to the logger
// service; SetConfig passes the logger configuration on. None writes a line of its own.
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <memory>
#include <new>

#include "nebint/forwarder.h"

namespace {

// Messages up to this size (text and terminating zero) are formatted on the stack.
constexpr int32_t kStackBufferSize = 260;

// Set while notification 1, raised by a logger's answer to a line, is delivered on this
// thread. Lines written meanwhile (the relay's own line, whatever the product logs) raise
// no further notification 1, so a logger that answers 1 to every line cannot recurse.
thread_local bool t_deliveringLoggerNotification = false;

class DeliveryGuard {
public:
    DeliveryGuard() { t_deliveringLoggerNotification = true; }
    ~DeliveryGuard() { t_deliveringLoggerNotification = false; }
    DeliveryGuard(const DeliveryGuard&) = delete;
    DeliveryGuard& operator=(const DeliveryGuard&) = delete;
};

// Length of the formatted text plus one, worked out on a copy of the argument list; 0 for a
// null format. A format that cannot be formatted counts as an empty text.
int32_t GetLength(const char* format, va_list args)
{
    if (format == nullptr)
        return 0;
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return 1;
    return length == INT_MAX ? INT_MAX : length + 1;
}

const char* GetDepType(enumDEPLOYMENT_TYPE type)
{
    switch (type) {
    case DEPLOYMENT_ONCLOUD:
        return "neb-oncloud";
    case DEPLOYMENT_ONPREM:
        return "neb-onprem";
    case DEPLOYMENT_DEFAULT:
    default:
        return "neb-default";
    }
}

// Formats the message and hands the text to `write`; the logger's answer 1 raises
// notification 1 to the product before the call returns.
template <typename Write>
void FormatAndWrite(const char* format, va_list args, Write&& write)
{
    if (format == nullptr)
        return;
    const int32_t length = GetLength(format, args);
    char stackBuffer[kStackBufferSize] = {};
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    size_t capacity = sizeof stackBuffer;
    if (length > kStackBufferSize) {
        heapBuffer.reset(new (std::nothrow) char[static_cast<size_t>(length)]());
        if (heapBuffer) {  // otherwise the text is cut to fit the stack buffer
            buffer = heapBuffer.get();
            capacity = static_cast<size_t>(length);
        }
    }
    if (std::vsnprintf(buffer, capacity, format, args) < 0)
        buffer[0] = '\0';
    const int32_t answer = write(buffer);
    if (answer == 1 && !t_deliveringLoggerNotification) {
        DeliveryGuard guard;
        CallbackProduct(1, nullptr);
    }
}

// The answer of a logger call when the logger is not subscribed: the line is dropped.
constexpr int32_t kDropped = 0;

}  // namespace

extern "C" {

NEB_EXPORT void WriteLog(int32_t level, const char* format, const char* module,
                         const char* sourceFile, const char* function, int32_t line, ...)
{
    va_list args;
    va_start(args, line);
    CatchAll<int32_t>(0, [&]() {
        FormatAndWrite(format, args, [&](const char* text) {
            const PFN_WritLog write = g_pfnProcAddWriteLog.load();
            if (write == nullptr || !IsSubscribed(NEB_SERVICE_LOGGER))
                return kDropped;
            return write(level, text, module, sourceFile, function, line);
        });
        return 0;
    });
    va_end(args);
}

NEB_EXPORT void WriteCustomLog(int32_t level, const char* customName, const char* format,
                               const char* module, const char* sourceFile,
                               const char* function, int32_t line, ...)
{
    va_list args;
    va_start(args, line);
    CatchAll<int32_t>(0, [&]() {
        FormatAndWrite(format, args, [&](const char* text) {
            const PFN_WritCustomLog write = g_pfnProcAddWriteCustomLog.load();
            if (write == nullptr || !IsSubscribed(NEB_SERVICE_LOGGER))
                return kDropped;
            return write(level, text, customName, module, sourceFile, function, line);
        });
        return 0;
    });
    va_end(args);
}

NEB_EXPORT bool SetConfig(tagLOGCONFIG* config)
{
    return CatchAll<bool>(false, [&]() {
        const PFN_SetConfg setConfig = g_pfnProcAddSetConfig.load();
        if (config == nullptr || setConfig == nullptr || !IsSubscribed(NEB_SERVICE_LOGGER))
            return false;
        return setConfig(config->pszTitle, GetDepType(config->eDeploymentType),
                         config->pszLogFilePath, config->nValueA, config->bFlagB,
                         config->bFlagA, static_cast<int64_t>(config->nValueB),
                         static_cast<int64_t>(config->nValueC), config->pszExtra,
                         config->qwExtra);
    });
}

}  // extern "C"
