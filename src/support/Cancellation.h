#pragma once

#include <exception>
#include <stop_token>

// Thrown inside a task when its stop token was triggered. A cancellation is never a failure: callers
// that catch it end quietly and show nothing to the user.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Throws CancelledError when `token` asks to stop.
inline void throwIfStopRequested(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancelledError();
}

// True when `error` holds a CancelledError.
inline bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}
