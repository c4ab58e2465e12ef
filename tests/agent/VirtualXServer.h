#pragma once

#include <QtCore/QByteArray>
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

}  // namespace DesktopTest
