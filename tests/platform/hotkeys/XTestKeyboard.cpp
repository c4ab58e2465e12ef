/*
 * Turns key symbols into keycodes and sends them to the X server as faked key events, lock changes
 * and key grabs, over one connection that lives as long as the object. The constructor reports
 * trouble only through a reason text, so check that before calling anything else: the other
 * methods use the connection without testing it. Every request ends in XSync, so the server has
 * processed it by the time the call returns.
 */
#include "XTestKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>

namespace HotKeyTest {

namespace {

// Shared between recordError and grab because an Xlib error handler gets no user data. Grabs must
// therefore not run in parallel.
int lastGrabError = Success;

// Replaces Xlib's default handler, which would end the process on a refused grab.
int recordError(Display*, XErrorEvent* error)
{
    lastGrabError = error->error_code;
    return 0;
}

// The key of a key symbol; the thirteenth function key by its key name where the keymap gives it
// another symbol.
KeyCode keycodeFor(Display* display, unsigned long keySymbol)
{
    KeyCode keycode = XKeysymToKeycode(display, keySymbol);
    if (keycode != 0 || keySymbol != XK_F13)
        return keycode;
    // Key names belong to key positions, not symbols, so the search works whatever symbol the key
    // has. Names fill all four characters without a terminator, hence the bounded compare.
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (keyboard && XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && keycode == 0; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, "FK13", XkbKeyNameLength) == 0)
                keycode = KeyCode(code);
        }
    }
    if (keyboard)
        XkbFreeKeyboard(keyboard, 0, True);
    return keycode;
}

}  // namespace

XTestKeyboard::XTestKeyboard(const QByteArray& display)
{
    m_display = XOpenDisplay(display.constData());
    if (!m_display) {
        m_unavailableReason = "cannot connect to " + display.toStdString();
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
        m_unavailableReason = "the X server has no XTest extension";
}

XTestKeyboard::~XTestKeyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XTestKeyboard::press(unsigned long keySymbol)
{
    XTestFakeKeyEvent(m_display, keycodeFor(m_display, keySymbol), True, CurrentTime);
    XSync(m_display, False);
}

void XTestKeyboard::release(unsigned long keySymbol)
{
    XTestFakeKeyEvent(m_display, keycodeFor(m_display, keySymbol), False, CurrentTime);
    XSync(m_display, False);
}

void XTestKeyboard::tap(std::initializer_list<unsigned long> modifiers, unsigned long keySymbol)
{
    for (const unsigned long modifier : modifiers)
        press(modifier);
    press(keySymbol);
    release(keySymbol);
    for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier)
        release(*modifier);
}

void XTestKeyboard::lock(unsigned locks)
{
    // The mask names both locks and the value picks those to set: for capsLock the mask is 18 and
    // the value 2, so Num Lock goes off.
    XkbLockModifiers(m_display, XkbUseCoreKbd, capsLock | numLock, locks);
    XSync(m_display, False);
}

bool XTestKeyboard::grab(unsigned long keySymbol, unsigned modifiers)
{
    // Errors of earlier requests still reach the previous handler and aren't taken for a grab
    // error.
    XSync(m_display, False);
    lastGrabError = Success;
    const XErrorHandler previous = XSetErrorHandler(recordError);
    XGrabKey(m_display, keycodeFor(m_display, keySymbol), modifiers, DefaultRootWindow(m_display), False,
             GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply; a refusal comes back later as an error. Waiting here makes it arrive
    // while recordError is still installed.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return lastGrabError == Success;
}

void XTestKeyboard::ungrab(unsigned long keySymbol, unsigned modifiers)
{
    XUngrabKey(m_display, keycodeFor(m_display, keySymbol), modifiers, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

}  // namespace HotKeyTest
