#pragma once

#include <avahi-common/watch.h>

// The Avahi client's poll interface served by the Qt event loop of the thread that makes it (socket
// notifiers and timers), so that every Avahi callback runs on that thread.
class AvahiQtPoll {
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* api() const { return &m_api; }

private:
    AvahiPoll m_api{};
};
