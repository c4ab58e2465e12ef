#pragma once

// A change of the user's session that the system reports and the app lock reacts to.
enum class SessionEvent {
    // The computer is about to sleep.
    systemWillSleep,
    // The computer woke from sleep.
    systemDidWake,
    // The session's screen was locked, or its locker was asked to lock it.
    screenLocked,
    // The session's screen was unlocked.
    screenUnlocked,
    // The screen saver started.
    screenSaverStarted,
    // The screen saver stopped.
    screenSaverStopped,
    // The user's session stopped being the active one at its seat (another session took over).
    sessionResignedActive,
    // The user's session became the active one at its seat again.
    sessionBecameActive,
};
