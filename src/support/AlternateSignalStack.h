#pragma once

#include <cstddef>

// Each thread has its own alternate signal stack, or none: a thread never inherits the one of the
// thread that started it. A crash signal that asks for the alternate stack (as the crash handler's
// do) runs on the crashing thread's own stack when that thread has none, and a thread whose stack
// has overflowed then dies without a report. Every thread the application starts calls
// ensureForThisThread() first.
namespace AlternateSignalStack {

// The size of each thread's alternate stack: room for the crash handler's report and backtrace.
inline constexpr std::size_t size = 256 * 1024;

// Gives the calling thread an alternate signal stack of `size` bytes when it has none yet; it is
// released when the thread ends. After the first call on a thread this costs a thread-local read.
// Any thread; async-signal-unsafe (it maps memory).
void ensureForThisThread();

}  // namespace AlternateSignalStack
