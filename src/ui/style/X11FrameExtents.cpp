/*
 * Reads a window's frame margins from its _NET_FRAME_EXTENTS property, giving nothing unless there
 * is an X11 connection and the property holds four plausible cardinals.
 */
#include "ui/style/X11FrameExtents.h"

#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>

// After Qt's headers: Xlib's macros (None, Bool, Status, Expose) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace X11FrameExtents {

std::optional<QMargins> of(WId window)
{
    auto* application = qGuiApp;
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window)
        return std::nullopt;
    // Interning an atom costs a round trip to the server, so it is kept for as long as the
    // connection stays the same.
    static Display* atomDisplay = nullptr;
    static Atom extents = 0;
    if (atomDisplay != display) {
        extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        atomDisplay = display;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<QMargins> margins;
    if (XGetWindowProperty(display, static_cast<Window>(window), extents, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 4) {
        // Values of format 32 come back as longs, whatever their size.
        const auto* values = reinterpret_cast<const long*>(data);
        // The property's order is left, right, top, bottom, while QMargins takes left, top, right,
        // bottom: 4, 4, 36, 4 becomes QMargins(4, 36, 4, 4).
        if (std::all_of(values, values + 4, [](long value) { return value >= 0 && value < 1000; }))
            margins = QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
    }
    // Xlib may allocate data even when the type or count is wrong, so it is freed outside the
    // checks.
    if (data)
        XFree(data);
    return margins;
}

}  // namespace X11FrameExtents
