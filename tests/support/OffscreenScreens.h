#pragma once

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QString>

class QScreen;

// Screens of the sizes users have, on the offscreen platform, for the tests and pictures of how the
// windows fit them. The main screen stays the platform's own 800 by 600 at the origin, so that
// nothing changes for a test that does not look for the others; the others lie far to its right,
// apart from it and from each other, each available whole.
namespace TestSupport {

struct OffscreenScreen {
    QString name;
    QRect geometry;
};

// The laptop screens: 1366 by 768 and 1280 by 720.
const QList<OffscreenScreen>& smallScreens();

// Before the application object is made: on the offscreen platform (asked for, or the default when
// none is), the platform is given the main screen and the small screens. Another platform is left
// as it is. The configuration file lives until the process ends.
void useOffscreenScreens();

// The screen of that name; null where the platform has none (another platform).
QScreen* screenNamed(const QString& name);

}  // namespace TestSupport
