#include "platform/hotkeys/X11GlobalHotKeys.h"

#include "support/Log.h"

#include <QtCore/QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

// Xlib's macros that clash with names of ours.
#undef Status

#include <algorithm>
#include <cstring>

namespace {

// Xlib reports errors of a request later and through one process-wide handler. While one of our
// requests runs, a trap catches the errors of our connection (ending with a round trip, so that every
// error of the request has arrived); errors of other connections go to the handler that was there.
struct ErrorTrap {
    Display* display = nullptr;
    int firstError = Success;
};

ErrorTrap* activeTrap = nullptr;
XErrorHandler previousHandler = nullptr;

int trapError(Display* display, XErrorEvent* error)
{
    if (activeTrap && display == activeTrap->display) {
        if (activeTrap->firstError == Success)
            activeTrap->firstError = error->error_code;
        return 0;
    }
    return previousHandler ? previousHandler(display, error) : 0;
}

// Runs `requests` on `display` with its errors trapped; returns the first error code (Success when
// none).
template <typename Requests>
int trapped(Display* display, Requests requests)
{
    XSync(display, False);  // errors of earlier requests are not this one's
    ErrorTrap trap{display};
    activeTrap = &trap;
    previousHandler = XSetErrorHandler(trapError);
    requests();
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    activeTrap = nullptr;
    return trap.firstError;
}

// The keys of the classic desktop layout that hot keys are named by, with their X key symbols.
std::optional<KeySym> keySymbol(int keyCode)
{
    switch (keyCode) {
    case 49:
        return XK_space;
    case 8:
        return XK_c;
    case 9:
        return XK_v;
    case 105:
        return XK_F13;
    default:
        return std::nullopt;
    }
}

// The key code of the key that the keymap names `name` (four characters at most, as "FK13"); 0 when
// it has none.
unsigned keyNamed(Display* display, const char* name)
{
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return 0;
    unsigned found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && found == 0; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, name, XkbKeyNameLength) == 0)
                found = unsigned(code);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// The key for a key symbol. Many keymaps give the thirteenth function key another symbol (the "Tools"
// key of multimedia keyboards); the key itself is then found by its name.
unsigned keycodeFor(Display* display, KeySym symbol)
{
    const unsigned keycode = XKeysymToKeycode(display, symbol);
    if (keycode == 0 && symbol == XK_F13)
        return keyNamed(display, "FK13");
    return keycode;
}

constexpr unsigned allModifiers = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

void ioErrorExit(Display*, void* backend)
{
    // The server went away. Xlib would end the process; the hot keys end instead.
    QMetaObject::invokeMethod(static_cast<QObject*>(backend), "connectionLost", Qt::QueuedConnection);
}

}  // namespace

std::optional<QString> X11GlobalHotKeys::missingDisplayReason(const QByteArray& xDisplay,
                                                              const QByteArray& waylandDisplay)
{
    if (!xDisplay.isEmpty())
        return std::nullopt;
    if (!waylandDisplay.isEmpty())
        return QStringLiteral("Global shortcuts are not available in this Wayland session without XWayland: "
                              "Wayland does not let an app take keys from other apps.");
    return QStringLiteral("Global shortcuts are not available: this session has no X display.");
}

X11GlobalHotKeys::X11GlobalHotKeys(const QByteArray& displayName, QObject* parent) : QObject(parent)
{
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
    if ((m_unavailableReason = missingDisplayReason(name, qgetenv("WAYLAND_DISPLAY"))))
        return;
    m_display = XOpenDisplay(name.constData());
    if (!m_display) {
        m_unavailableReason = QStringLiteral("Global shortcuts are not available: the X display could not be reached.");
        return;
    }
    XSetIOErrorExitHandler(m_display, ioErrorExit, this);
    trapped(m_display, [this] {
        // Holding a key then sends repeated presses and one release, instead of release-press pairs.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(m_display, True, &supported);
        if (!supported)
            Log::shortcuts().info(u"The X server cannot mark key repeats; holding a hot key may repeat it");
    });
    readModifierMasks();
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11GlobalHotKeys::readEvents);
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    if (!m_display)
        return;
    const std::vector<Grab> grabs = m_grabs;
    for (const Grab& grab : grabs)
        unregisterHotKey(grab.reference);
    // A connection that broke is left alone: closing it would report the break again.
    if (!m_lost)
        XCloseDisplay(m_display);
    delete m_notifier;
}

void X11GlobalHotKeys::readModifierMasks()
{
    // Which of the eight modifiers Num Lock and Alt are depends on the keymap; the usual ones stand in
    // when the keymap has neither.
    m_numLockMask = Mod2Mask;
    m_altMask = Mod1Mask;
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (!map)
        return;
    bool numLockFound = false;
    bool altFound = false;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int index = 0; index < map->max_keypermod; ++index) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + index];
            if (code == 0)
                continue;
            const KeySym symbol = XkbKeycodeToKeysym(m_display, code, 0, 0);
            if (symbol == XK_Num_Lock && !numLockFound) {
                m_numLockMask = 1u << modifier;
                numLockFound = true;
            } else if ((symbol == XK_Alt_L || symbol == XK_Alt_R) && !altFound) {
                m_altMask = 1u << modifier;
                altFound = true;
            }
        }
    }
    XFreeModifiermap(map);
}

std::vector<unsigned> X11GlobalHotKeys::lockVariants() const
{
    std::vector<unsigned> variants{0, LockMask};
    if (m_numLockMask != 0 && m_numLockMask != LockMask) {
        variants.push_back(m_numLockMask);
        variants.push_back(m_numLockMask | LockMask);
    }
    return variants;
}

GlobalHotKeys::Status X11GlobalHotKeys::installHandler(Handler handler)
{
    if (!m_display)
        return Status::unavailable;
    m_handler = std::move(handler);
    return Status::ok;
}

void X11GlobalHotKeys::removeHandler() { m_handler = nullptr; }

GlobalHotKeys::Registration X11GlobalHotKeys::registerHotKey(int keyCode, int modifiers, Identity identity)
{
    if (!m_display || !m_notifier)
        return {Status::unavailable, 0};
    const std::optional<KeySym> symbol = keySymbol(keyCode);
    const int known = commandModifier | shiftModifier | optionModifier | controlModifier;
    if (!symbol || (modifiers & ~known) != 0)
        return {Status::unsupportedKey, 0};
    const unsigned keycode = keycodeFor(m_display, *symbol);
    if (keycode == 0)
        return {Status::unsupportedKey, 0};
    // Command stands for Control here, as in the application's menus.
    unsigned mask = 0;
    if (modifiers & (commandModifier | controlModifier))
        mask |= ControlMask;
    if (modifiers & shiftModifier)
        mask |= ShiftMask;
    if (modifiers & optionModifier)
        mask |= m_altMask;
    for (const Grab& grab : m_grabs) {
        if (grab.keycode == keycode && grab.modifiers == mask)
            return {Status::conflict, 0};
    }

    const Window root = DefaultRootWindow(m_display);
    const std::vector<unsigned> variants = lockVariants();
    const int error = trapped(m_display, [&] {
        for (const unsigned variant : variants)
            XGrabKey(m_display, int(keycode), mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    });
    // Xlib may have read events while waiting for the round trip; they are handled on the next turn.
    QMetaObject::invokeMethod(this, &X11GlobalHotKeys::readEvents, Qt::QueuedConnection);
    if (error != Success) {
        // Give back the variants that were granted; the ones another client holds stay its own.
        trapped(m_display, [&] {
            for (const unsigned variant : variants)
                XUngrabKey(m_display, int(keycode), mask | variant, root);
        });
        return {error == BadAccess ? Status::conflict : Status::failed, 0};
    }
    const Reference reference = m_nextReference++;
    m_grabs.push_back({keycode, mask, identity, reference});
    return {Status::ok, reference};
}

void X11GlobalHotKeys::unregisterHotKey(Reference reference)
{
    const auto grab = std::find_if(m_grabs.begin(), m_grabs.end(),
                                   [reference](const Grab& each) { return each.reference == reference; });
    if (grab == m_grabs.end())
        return;
    const Grab released = *grab;
    m_grabs.erase(grab);
    if (!m_display || !m_notifier)
        return;
    const Window root = DefaultRootWindow(m_display);
    trapped(m_display, [&] {
        for (const unsigned variant : lockVariants())
            XUngrabKey(m_display, int(released.keycode), released.modifiers | variant, root);
    });
    QMetaObject::invokeMethod(this, &X11GlobalHotKeys::readEvents, Qt::QueuedConnection);
}

void X11GlobalHotKeys::readEvents()
{
    if (!m_display || !m_notifier)
        return;
    while (m_notifier && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress || event.type == KeyRelease)
            handleKey(event.type == KeyPress, event.xkey.keycode, event.xkey.state);
    }
}

void X11GlobalHotKeys::handleKey(bool pressed, unsigned keycode, unsigned state)
{
    if (!pressed) {
        // A release ends the press that was reported for the key, whatever modifiers were let go first.
        const auto held = m_held.find(keycode);
        if (held == m_held.end())
            return;
        const Identity identity = held->second;
        m_held.erase(held);
        dispatch(identity, EventKind::released);
        return;
    }
    if (m_held.contains(keycode))
        return;  // a repeat of a held key
    const unsigned modifiers = state & allModifiers & ~(LockMask | m_numLockMask);
    for (const Grab& grab : m_grabs) {
        if (grab.keycode == keycode && grab.modifiers == modifiers) {
            m_held.emplace(keycode, grab.identity);
            dispatch(grab.identity, EventKind::pressed);
            return;
        }
    }
}

void X11GlobalHotKeys::dispatch(Identity identity, EventKind kind)
{
    if (!m_handler)
        return;
    const Handler handler = m_handler;  // the handler may replace or remove itself
    handler(identity, kind);
}

void X11GlobalHotKeys::connectionLost()
{
    Log::shortcuts().error(u"The connection to the X display was lost; global shortcuts stop working");
    m_lost = true;
    delete m_notifier;
    m_notifier = nullptr;
    m_held.clear();
    m_unavailableReason = QStringLiteral("Global shortcuts stopped working: the X display went away.");
}
