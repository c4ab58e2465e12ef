/*
 * Reads a window's title from the X server as a property and copies it into a QString before
 * Xlib's buffer is freed.
 */
#pragma once

#include <QtCore/QString>

#include <X11/Xlib.h>

namespace DesktopTest {

// The title `window` shows (_NET_WM_NAME, UTF-8); empty when it has none.
inline QString windowTitle(Display* x, Window window)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString text;
    // The length 1024 counts 32-bit units, so at most 4096 bytes are read; a property of another
    // type gives count 0, hence an empty title.
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(x, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success &&
        data)
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(count));
    if (data)
        XFree(data);
    return text;
}

}  // namespace DesktopTest
