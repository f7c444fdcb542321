// How the engine holds a text that may carry a user name and password: an update URL, the
// local update source or the proxy host.
#pragma once

#include <string>
#include <utility>

#include "common/url_text.h"
#include "engine/engine_paths.h"

// The text as given, which only the download library and the file calls see, and the form
// the log shows (UrlForLog), made once when the text comes in. A text built from it is
// built in both forms, so whatever a log line shows is cut from the log form.
class LoggedText {
public:
    LoggedText() = default;
    explicit LoggedText(const std::string& text) : m_raw(text), m_log(UrlForLog(text)) {}

    // For the download library and for opening files; never for a log line.
    const std::string& Raw() const { return m_raw; }
    // For log lines.
    const std::string& Log() const { return m_log; }
    bool empty() const { return m_raw.empty(); }

    // The text followed by a relative path.
    LoggedText operator+(const std::string& tail) const
    {
        return LoggedText(m_raw + tail, m_log + tail);
    }
    // The folder or URL joined with a name, as JoinPath joins them.
    LoggedText Joined(const std::string& name) const
    {
        return LoggedText(JoinPath(m_raw, name), JoinPath(m_log, name));
    }
    LoggedText WithTrailingSlash() const
    {
        return LoggedText(::WithTrailingSlash(m_raw), ::WithTrailingSlash(m_log));
    }

private:
    LoggedText(std::string raw, std::string log) : m_raw(std::move(raw)), m_log(std::move(log)) {}

    std::string m_raw;
    std::string m_log;
};
