#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>

#include <map>
#include <vector>

class QSocketNotifier;
struct _XDisplay;

// Hot keys on an X server: passive key grabs on the root window, one for each combination of the
// Caps Lock and Num Lock states, so that a locked key never hides a press. The backend keeps its own
// connection to the server, read through a socket notifier on the main thread's event loop, so it
// works under any Qt platform plugin (offscreen included) and while every window of ours is hidden.
// Key repeats are detectable, so holding a key reports one press and one release. A grab that another
// client holds already is reported as a conflict. Main thread only.
class X11GlobalHotKeys final : public QObject, public GlobalHotKeys {
    Q_OBJECT

public:
    // Connects to the X display named `displayName`; empty: the session's ($DISPLAY). Without a display
    // (a Wayland session without XWayland, or a server that cannot be reached) every operation answers
    // unavailable and unavailableReason() says why.
    explicit X11GlobalHotKeys(const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~X11GlobalHotKeys() override;

    Status installHandler(Handler handler) override;
    void removeHandler() override;
    Registration registerHotKey(int keyCode, int modifiers, Identity identity) override;
    void unregisterHotKey(Reference reference) override;
    std::optional<QString> unavailableReason() const override { return m_unavailableReason; }

    // Why a session with this X display and this Wayland display has no hot keys; nothing when it
    // has an X display to try.
    static std::optional<QString> missingDisplayReason(const QByteArray& xDisplay, const QByteArray& waylandDisplay);

private:
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        Identity identity;
        Reference reference = 0;
    };

    void readModifierMasks();
    std::vector<unsigned> lockVariants() const;
    void readEvents();
    void handleKey(bool pressed, unsigned keycode, unsigned state);
    void dispatch(Identity identity, EventKind kind);
    // Ends the hot keys once the server connection broke (called on the next turn after Xlib saw it).
    Q_INVOKABLE void connectionLost();

    _XDisplay* m_display = nullptr;
    bool m_lost = false;
    QSocketNotifier* m_notifier = nullptr;
    std::optional<QString> m_unavailableReason;
    unsigned m_numLockMask = 0;
    unsigned m_altMask = 0;
    Handler m_handler;
    std::vector<Grab> m_grabs;
    // Keys whose press was reported and whose release is still due, by key code.
    std::map<unsigned, Identity> m_held;
    Reference m_nextReference = 1;
};
