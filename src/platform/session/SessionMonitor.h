#pragma once

#include "platform/session/SessionEvent.h"

#include <QtCore/QObject>

// Reports what happens to the user's login session: sleep and wake, screen lock, screen saver and
// switches to another session. The application uses DBusSessionMonitor; tests use
// FakeSessionMonitor. Main thread only; signals are sent from the main thread's event loop.
class SessionMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts watching; nothing when already watching.
    virtual void start() = 0;
    // Stops watching; no signal is sent after it until the next start.
    virtual void stop() = 0;
    virtual bool isWatching() const = 0;
    // Asks for the current state of the user's session, answered later by stateRead. Nothing is
    // answered when not watching or when the system knows no session of the user.
    virtual void requestState() = 0;

Q_SIGNALS:
    void noticed(SessionEvent event);
    // The session's state: whether its screen is locked and whether it is the active session at its
    // seat.
    void stateRead(bool isScreenLocked, bool isSessionActive);
};
