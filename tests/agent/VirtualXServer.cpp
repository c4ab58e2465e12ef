#include "VirtualXServer.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace DesktopTest {

VirtualXServer::VirtualXServer(const QString& screenSize)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_unavailableReason = "Xvfb is not installed";
        return;
    }
    // The server ends with the test program however that ends: a test killed at its time limit runs
    // no destructor, and its server would otherwise stay with no parent.
    m_server.setEndsWithParent(true);
    // Xvfb picks a free display number and writes it to the given descriptor once it listens. The
    // bounds are a guard against a hang: a busy machine may take seconds to start it.
    m_server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screenSize});
    if (!m_server.waitForStarted(60000)) {
        m_unavailableReason = "Xvfb did not start";
        return;
    }
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(60000)) {
            m_unavailableReason = "Xvfb reported no display number";
            return;
        }
    }
    m_display = ":" + m_server.readLine().trimmed();
}

VirtualXServer::~VirtualXServer()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(2000)) {
        m_server.kill();
        m_server.waitForFinished(2000);
    }
}

QProcessEnvironment programEnvironment(const QByteArray& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + QDir::temp().filePath(QStringLiteral("no-session-bus")));
    return environment;
}

}  // namespace DesktopTest
