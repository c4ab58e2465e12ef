#pragma once

#include <QtCore/QByteArray>

#include <string>

struct _XDisplay;

namespace HotKeyTest {

// Another client of an X server: types on the server's keyboard through the XTest extension, locks
// Caps Lock and Num Lock, and holds key grabs of its own. Key symbols are X key symbols (XK_...).
class XTestKeyboard {
public:
    // The modifier masks of the server's default keymap.
    static constexpr unsigned shift = 1u << 0;
    static constexpr unsigned capsLock = 1u << 1;
    static constexpr unsigned control = 1u << 2;
    static constexpr unsigned alt = 1u << 3;
    static constexpr unsigned numLock = 1u << 4;

    explicit XTestKeyboard(const QByteArray& display);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Empty when the keyboard works.
    const std::string& unavailableReason() const { return m_unavailableReason; }

    void press(unsigned long keySymbol);
    void release(unsigned long keySymbol);
    // Presses the modifiers in order, taps the key, releases the modifiers in reverse order.
    void tap(std::initializer_list<unsigned long> modifiers, unsigned long keySymbol);
    // Locks exactly the given lock modifiers (capsLock, numLock), unlocking the others.
    void lock(unsigned locks);
    // Grabs the combination on the root window; false when another client holds it.
    bool grab(unsigned long keySymbol, unsigned modifiers);
    void ungrab(unsigned long keySymbol, unsigned modifiers);

private:
    _XDisplay* m_display = nullptr;
    std::string m_unavailableReason;
};

}  // namespace HotKeyTest
