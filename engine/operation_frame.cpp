// The engine's operation frame: error code, last exception, stop check and the
// exception fence's failure path.
#include "engine/operation_frame.h"

namespace kxengine {

const char kStarLine[] = "*****************************************";
// 41 stars plus the terminating NUL make 42 bytes.
static_assert(sizeof kStarLine == 42, "a line of 41 '*'");

const ExceptionLine kOperationException = {"Error: Exception (%s), Code(%d)", "unknown exception"};
const ExceptionLine kPhaseException = {"Error: Exception (%s)", "unknown"};

// On bad arguments or a null err, only m_dwLastError is set and *err is left unwritten; otherwise
// *err starts as UPDATE_ERR_SUCCESS.
bool OperationFrame::Begin(bool argumentsOk)
{
    if (!argumentsOk || !m_err) {
        m_log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas, Code(%d)",
                         UPDATE_ERR_INVALID_PARAMS);
        m_engine.SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    m_engine.SetUpdateErrorCode(UPDATE_ERR_SUCCESS, m_err);
    return true;
}

// line must take a single unsigned argument, the last error. The code is copied to *err unchanged,
// and false is returned so callers can return the call itself.
bool OperationFrame::PhaseFailed(const char* line)
{
    if (line)
        m_log.WriteToLog(KXLOG_ERROR, line, m_engine.m_dwLastError);
    if (m_err)
        *m_err = m_engine.m_dwLastError;
    return false;
}

// A null e stands for an exception of no standard type and is shown with unknownText. Otherwise
// the stored text is shown, which still holds the previous text if copying what() failed.
bool OperationFrame::Caught(const ExceptionLine& line, const std::exception* e)
{
    const char* text = line.unknownText;
    if (e) {
        m_engine.SetLastException(*e);
        text = m_engine.m_strLastException.c_str();
    }
    if (line.format)
        m_log.WriteToLog(KXLOG_ERROR, line.format, text, UPDATE_ERR_EXCEPTION);
    return Fail(UPDATE_ERR_EXCEPTION);
}

}  // namespace kxengine

// m_dwLastError is always updated; *err only when a pointer is given.
void CKXUpdtengine::SetUpdateErrorCode(uint32_t code, uint32_t* err)
{
    if (err)
        *err = code;
    m_dwLastError = code;
}

void CKXUpdtengine::SetLastException(const std::exception& e)
{
    // Assigning to the string can throw; the catch keeps the previous text in place.
    try {
        const char* text = e.what();
        if (text)
            m_strLastException = text;
    } catch (...) {
        // Keeping the previous text is all that is left to do.
    }
}

// Returns false at once while no stop is requested. Otherwise it logs the line the note selects,
// sets UPDATE_ERR_STOPPED and returns true so the caller can end its work.
bool CKXUpdtengine::StopRequested(CKXLogger& log, uint32_t* err, kxengine::StopNote note,
                                  const char* file, uint32_t level)
{
    if (!m_bStopUpdateOperations.load())
        return false;
    switch (note) {
    case kxengine::StopNote::Bare:
        log.WriteToLog(level, "StopUpdateOperations called");
        break;
    case kxengine::StopNote::WithCode:
        log.WriteToLog(level, "StopUpdateOperations called, Code(%d)", UPDATE_ERR_STOPPED);
        break;
    case kxengine::StopNote::WithFile:
        log.WriteToLog(level, "StopUpdateOperations called, File(%s)", file ? file : "");
        break;
    }
    SetUpdateErrorCode(UPDATE_ERR_STOPPED, err);
    return true;
}
