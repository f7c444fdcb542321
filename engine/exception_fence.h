// The exception fence of the engine's readers and helpers that keep no log of their
// own; the operations' fence with its log line and code is the operation frame's.
#pragma once

#include <exception>

namespace kxengine {

// Exception fence of the readers that keep no log: a standard exception's text goes to
// the owner's SetLastException and failure is returned; anything else escapes to the
// operation's frame.
template <typename Owner, typename Result, typename Body>
Result Fenced(Owner& owner, Result failure, Body&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        owner.SetLastException(e);
        return failure;
    }
}

// The same for readers whose callers expect no exception of any kind.
template <typename Owner, typename Result, typename Body>
Result FencedAll(Owner& owner, Result failure, Body&& body)
{
    try {
        return Fenced(owner, failure, body);
    } catch (...) {
        return failure;
    }
}

}  // namespace kxengine
