// Helpers of the interface-library tests: what the logger stand-in received, whether a
// service library is loaded, and subscription with the passphrase the tests use.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/standins/nebint/standin_control.h"

namespace nebtest {

constexpr const char* kPassphrase = "tZ3kq9VvQm1xR0bYc8JdLw2nHs5fUe7aPg4iKo6tMrE=";
constexpr const char* kProductId = "Update_Client";

// Whether the loader holds a library of that bare name (never loads it).
inline bool IsLoaded(const char* library)
{
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

struct LogLine {
    int level;
    int line;
    std::string text;
    std::string module;
    std::string source;
    std::string function;
};

// Every line the logger stand-in received, in order.
inline std::vector<LogLine> LoggedLines()
{
    std::vector<LogLine> lines;
    for (int i = 0, n = standin_call_count(); i < n; ++i) {
        const standin_call* call = standin_call_at(i);
        if (std::string(call->entry) != "WritLog")
            continue;
        auto text = [&](int k) { return std::string(call->texts[k] ? call->texts[k] : ""); };
        lines.push_back({static_cast<int>(call->numbers[0]), static_cast<int>(call->numbers[1]),
                         text(0), text(1), text(2), text(3)});
    }
    return lines;
}

// Whether the logger received `text` from `function` at `level`.
inline bool Logged(const std::string& function, const std::string& text, int level)
{
    for (const LogLine& line : LoggedLines())
        if (line.function == function && line.text == text && line.level == level)
            return true;
    return false;
}

inline bool LoggedContaining(const std::string& function, const std::string& part, int level)
{
    for (const LogLine& line : LoggedLines())
        if (line.function == function && line.level == level &&
            line.text.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace nebtest
