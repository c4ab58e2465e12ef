/*
 * Asks the X server for the idle time through its screen saver extension and for the displays'
 * sleep through DPMS. Both questions share one connection of their own, opened at the first
 * question, and answer "unknown" when the server or the extension is missing.
 */
#include "platform/session/X11DisplayActivitySource.h"

#include "support/Log.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

// Xlib's macros collide with ordinary names; none is needed past the includes.
#undef Bool
#undef None
#undef Status
#undef Always

// Owns the display connection and the reply buffer; either may be null.
struct X11DisplayActivitySource::Connection {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
    bool hasScreenSaver = false;
    bool hasDpms = false;

    ~Connection()
    {
        if (info)
            XFree(info);
        if (display)
            XCloseDisplay(display);
    }
};

X11DisplayActivitySource::X11DisplayActivitySource(std::optional<QByteArray> displayName)
    : m_displayName(std::move(displayName))
{
}

X11DisplayActivitySource::~X11DisplayActivitySource() = default;

X11DisplayActivitySource::Connection* X11DisplayActivitySource::connection()
{
    if (m_triedToConnect)
        return m_connection.get();
    // Set before the attempt, so a failure is also final: later questions get null without
    // connecting or logging again.
    m_triedToConnect = true;

    Display* display = XOpenDisplay(m_displayName ? m_displayName->constData() : nullptr);
    if (!display) {
        Log::app().info(u"No X display answered; the idle time and the displays' sleep are unknown");
        return nullptr;
    }
    auto opened = std::make_unique<Connection>();
    opened->display = display;
    int eventBase = 0;
    int errorBase = 0;
    opened->hasScreenSaver = XScreenSaverQueryExtension(display, &eventBase, &errorBase) != 0;
    if (opened->hasScreenSaver)
        opened->info = XScreenSaverAllocInfo();
    // The capability is asked for only when the extension is present.
    opened->hasDpms = DPMSQueryExtension(display, &eventBase, &errorBase) != 0 && DPMSCapable(display) != 0;
    if (!opened->hasScreenSaver)
        Log::app().info(u"The X server has no screen-saver extension; the idle time is unknown");
    m_connection = std::move(opened);
    return m_connection.get();
}

std::optional<double> X11DisplayActivitySource::idleSeconds()
{
    Connection* x = connection();
    if (!x || !x->hasScreenSaver || !x->info)
        return std::nullopt;
    // Zero means the query failed; otherwise `info`, reused for each question, has been refilled.
    if (XScreenSaverQueryInfo(x->display, XDefaultRootWindow(x->display), x->info) == 0)
        return std::nullopt;
    // The server counts in milliseconds: 1500 becomes 1.5.
    return double(x->info->idle) / 1000.0;
}

std::optional<bool> X11DisplayActivitySource::areDisplaysAsleep()
{
    Connection* x = connection();
    if (!x || !x->hasDpms)
        return std::nullopt;
    CARD16 level = 0;
    BOOL enabled = 0;
    if (DPMSInfo(x->display, &level, &enabled) == 0)
        return std::nullopt;
    // With power saving turned off the displays stay on, whatever level was last set.
    return enabled != 0 && level != DPMSModeOn;
}
