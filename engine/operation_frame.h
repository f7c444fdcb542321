// The frame every engine operation stands on: the exception fence, the error code
// and the stop check, each written once. Operations differ only in the texts they
// pass: the log lines are part of what the host and its support staff read.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/kx_logger.h"
#include "engine/exception_fence.h"
#include "engine/updtengine.h"

namespace kxengine {

// The line of 41 '*' that brackets the initialisations and the check operations.
extern const char kStarLine[];

// Where the fence logs a caught exception: a printf format taking the exception's text
// and the code 1004 (a format may leave the code out), and the text written for an
// exception that is not a standard one. A null format logs nothing.
struct ExceptionLine {
    const char* format;
    const char* unknownText;
};

// The public operations' lines ...
extern const ExceptionLine kOperationException;  // "Error: Exception (%s), Code(%d)"
// ... and the phases', which name the text only.
extern const ExceptionLine kPhaseException;  // "Error: Exception (%s)"

// One operation's frame: its engine, its logger and the caller's error slot.
class OperationFrame {
public:
    OperationFrame(CKXUpdtengine& engine, CKXLogger& log, uint32_t* err)
        : m_engine(engine),
          m_log(log),
          m_err(err)
    {}

    // Runs body and returns its result. No exception leaves: the text of a standard
    // one is recorded as the engine's last exception, the line logged and 1004 set.
    template <typename Body>
    bool Run(const ExceptionLine& line, Body&& body)
    {
        try {
            return RunPhase(line, body);
        } catch (...) {
            return Caught(line, nullptr);
        }
    }

    // Run for the cycle operations: a stop request, checked first, fails with 1001.
    template <typename Body>
    bool RunStoppable(Body&& body)
    {
        return Run(kOperationException, [&] { return !Stopped(StopNote::WithCode) && body(); });
    }

    // Like Run, for a phase inside an operation: only standard exceptions are caught
    // here; anything else reaches the operation's own fence.
    template <typename Body>
    bool RunPhase(const ExceptionLine& line, Body&& body)
    {
        try {
            return body();
        } catch (const std::exception& e) {
            return Caught(line, &e);
        }
    }

    // Opening of an initialisation or cycle operation after its entry lines: without
    // its arguments (or the error slot) it logs the refusal and records 1002 in the
    // last error only; otherwise success is preset.
    bool Begin(bool argumentsOk);

    // True when the host asked to stop: logs it and sets 1001.
    bool Stopped(StopNote note = StopNote::Bare)
    {
        return m_engine.StopRequested(m_log, m_err, note);
    }

    // Sets the code and fails.
    bool Fail(uint32_t code)
    {
        m_engine.SetUpdateErrorCode(code, m_err);
        return false;
    }

    // A phase failed: logs the line (when given) with the last error, which becomes
    // the operation's code.
    bool PhaseFailed(const char* line);

private:
    bool Caught(const ExceptionLine& line, const std::exception* e);

    CKXUpdtengine& m_engine;
    CKXLogger& m_log;
    uint32_t* m_err;
};

}  // namespace kxengine
