#pragma once

#include "agent/DesktopActionError.h"
#include "app/ScreenGlanceError.h"

#include <QtCore/QString>

#include <ostream>

// Readable failure messages for the values the desktop tests compare.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const DesktopActionError& error, std::ostream* out)
{
    *out << "DesktopActionError(" << int(error.kind()) << ": " << error.message().toStdString() << ")";
}
inline void PrintTo(const ScreenGlanceError& error, std::ostream* out)
{
    *out << "ScreenGlanceError(" << error.message().toStdString() << ")";
}
