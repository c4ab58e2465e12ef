#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include "support/ChildProcess.h"

#include <string>

namespace DesktopTest {

// An Xvfb server on the first free display number, stopped when the object goes. When it cannot start,
// unavailableReason() says why.
class VirtualXServer {
public:
    explicit VirtualXServer(const QString& screenSize = QStringLiteral("1280x800x24"));
    ~VirtualXServer();

    const QByteArray& display() const { return m_display; }
    const std::string& unavailableReason() const { return m_unavailableReason; }

private:
    TestSupport::ChildProcess m_server;
    QByteArray m_display;
    std::string m_unavailableReason;
};

// The test's own environment for a program shown on `display`: Qt's X11 platform there, at the
// screen's own scale, no Wayland display to prefer, and no session bus. With a display and no bus
// address, the D-Bus library would start a bus for the display by forking dbus-launch from Qt's D-Bus
// thread: a sanitizer build's forked child can hang there for good, with the program waiting on it,
// and where dbus-launch is installed its bus would outlive the test. The address names a socket that
// is never made, in the test's temporary folder, so the program finds no bus at once.
QProcessEnvironment programEnvironment(const QByteArray& display);

}  // namespace DesktopTest
