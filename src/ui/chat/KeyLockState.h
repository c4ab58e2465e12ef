#pragma once

#include <QtGui/QKeyEvent>

// The lock keys' state that a key event carries from this desktop's window system.
namespace KeyLockState {

// The Lock bit (LockMask) of the X11 core modifier state, which is also the xkb state's Caps Lock
// bit under Wayland.
inline constexpr quint32 capsLockMask = 0x2;

// Whether Caps Lock was on for `event`. Qt's own modifiers leave it out; the window system's
// state, which the event carries as its native modifiers, has it. Num Lock (another bit) does not
// count.
inline bool isCapsLockOn(const QKeyEvent& event) { return (event.nativeModifiers() & capsLockMask) != 0; }

}  // namespace KeyLockState
