#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

// Runs the main thread's event loop until `condition` holds or `limit` passes; returns whether it
// holds. The limit is only a guard against a hang: a passing test never reaches it, even on a busy
// machine or under the sanitizer.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace TestSupport
