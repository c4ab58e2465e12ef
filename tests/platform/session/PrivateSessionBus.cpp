/*
 * Runs a dbus-daemon on a socket in a temporary folder and learns its address from the line it
 * prints. The constructor does everything through start(), whose result, empty on success, becomes
 * the unavailable reason, so callers check that before they use the address.
 */
#include "PrivateSessionBus.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {
// Applies to each wait separately, so a slow start can take longer than this in all.
constexpr int startLimitMs = 10000;
}

PrivateSessionBus::PrivateSessionBus() { m_unavailableReason = start(); }

PrivateSessionBus::~PrivateSessionBus()
{
    // Null when start() gave up before it came to create the process.
    if (!m_daemon)
        return;
    m_daemon->terminate();
    // Two seconds to end by itself and two more after the kill bound the destructor's waits to
    // about four seconds.
    if (!m_daemon->waitForFinished(2000)) {
        m_daemon->kill();
        m_daemon->waitForFinished(2000);
    }
}

QString PrivateSessionBus::start()
{
    const QString program = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (program.isEmpty())
        return u"dbus-daemon is not installed"_s;
    if (!m_folder.isValid())
        return u"no temporary folder for the bus"_s;

    const QString config = m_folder.filePath(u"bus.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return u"cannot write the bus configuration"_s;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_folder.filePath(u"bus"_s))
                   .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    file.close();

    m_daemon = std::make_unique<ChildProcess>();
    // Keeps error output away from the address line and available for the message below.
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->start(program, {u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s, u"--config-file="_s + config});
    if (!m_daemon->waitForStarted(startLimitMs))
        return u"dbus-daemon did not start: "_s + m_daemon->errorString();
    // The daemon prints its address once it listens.
    while (!m_daemon->canReadLine()) {
        // Output without a line end yet sends the loop round again.
        if (!m_daemon->waitForReadyRead(startLimitMs))
            return u"dbus-daemon printed no address: "_s + QString::fromUtf8(m_daemon->readAllStandardError());
    }
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
    return m_address.isEmpty() ? u"dbus-daemon printed an empty address"_s : QString();
}

}  // namespace TestSupport
