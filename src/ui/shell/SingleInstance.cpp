#include "ui/shell/SingleInstance.h"

#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// A later launch writes "reopen <its display>"; the running copy answers "shown" when it showed
// itself, or "elsewhere <its display>" when it runs on another display and left its windows as they
// are. (An earlier version wrote a bare "reopen" and read no answer.)
const QByteArray reopenWord = "reopen";
const QByteArray shownAnswer = "shown\n";
const QByteArray elsewhereWord = "elsewhere ";
constexpr int answerMilliseconds = 1000;
constexpr qint64 longestLine = 256;

QString displayName() { return QString::fromUtf16(Constants::displayName); }

// A display named by the other process: printable, short, one line.
QString cleanDisplay(const QByteArray& bytes)
{
    QString display = QString::fromUtf8(bytes).trimmed();
    display.removeIf([](QChar c) { return !c.isPrint(); });
    return display.left(100);
}

// The same display whatever the screen (":0.1" is ":0") and however a local connection is named
// ("unix:0" is ":0").
QString normalizedXDisplay(QString display)
{
    static const QRegularExpression screen(u"^(.*:\\d+)\\.\\d+$"_s);
    if (const QRegularExpressionMatch match = screen.match(display); match.hasMatch())
        display = match.captured(1);
    if (display.startsWith(u"unix:"_s))
        display.remove(0, 4);
    return display;
}

// Two copies show their windows on one display, as far as can be told: a copy that names none (an
// earlier version, or a platform without displays) counts as the same.
bool sameDisplay(const QString& one, const QString& other) { return one.isEmpty() || other.isEmpty() || one == other; }

}  // namespace

SingleInstance::SingleInstance(const QString& applicationSupport, const QString& display, Clock& clock,
                               QObject* parent)
    : QObject(parent), m_lock(applicationSupport, clock), m_display(display), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(longestLine).trimmed();
                const bool reopen = line == reopenWord || line.startsWith(reopenWord + ' ');
                if (reopen) {
                    const QString theirs = cleanDisplay(line.mid(reopenWord.size()));
                    if (sameDisplay(m_display, theirs)) {
                        socket->write(shownAnswer);
                        Q_EMIT reopenRequested();
                    } else {
                        Log::app().info(u"A launch on another display was told that this copy runs here");
                        socket->write(elsewhereWord + m_display.toUtf8() + '\n');
                    }
                }
                socket->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::currentDisplay()
{
    const QString platform =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::platformName() : QString();
    if (platform == u"wayland"_s) {
        const QString socket = qEnvironmentVariable("WAYLAND_DISPLAY");
        return u"wayland:"_s + (socket.isEmpty() ? u"wayland-0"_s : socket);
    }
    if (platform.isEmpty() || platform == u"xcb"_s)
        return normalizedXDisplay(qEnvironmentVariable("DISPLAY"));
    return {};
}

// The socket closes before the lock goes, so no later launch is answered by a copy that no longer
// holds its data folder.
SingleInstance::~SingleInstance() { m_server->close(); }

QString SingleInstance::serverName() const
{
    // Named by the folder itself, whatever path leads to it; short, as a socket's path is limited.
    QString folder = QFileInfo(m_lock.folder()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QFileInfo(m_lock.folder()).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QString::fromUtf16(Constants::bundleIdentifier) + u'-' + QString::number(::getuid()) + u'-' +
           QString::fromLatin1(digest);
}

SingleInstance::Claim SingleInstance::claim()
{
    m_refusal.clear();
    switch (m_lock.tryLock()) {
    case DataFolderLock::Outcome::acquired:
        listen();
        return Claim::firstCopy;
    case DataFolderLock::Outcome::heldElsewhere: {
        QString otherDisplay;
        if (notifyRunningInstance(otherDisplay)) {
            if (otherDisplay.isEmpty())
                return Claim::handedOver;
            m_refusal = otherDisplayText(otherDisplay);
            Log::app().error(u"Another copy uses the data folder on another display; this launch ends");
            return Claim::refused;
        }
        m_refusal = refusalText();
        Log::app().error(u"Another copy uses the data folder and could not be asked to show itself; this launch ends");
        return Claim::refused;
    }
    case DataFolderLock::Outcome::unavailable:
        break;
    }
    // Without a lock file, the socket still keeps one copy per data folder within this session.
    QString otherDisplay;
    if (notifyRunningInstance(otherDisplay)) {
        if (otherDisplay.isEmpty())
            return Claim::handedOver;
        m_refusal = otherDisplayText(otherDisplay);
        return Claim::refused;
    }
    listen();
    return Claim::firstCopy;
}

bool SingleInstance::notifyRunningInstance(QString& otherDisplay) const
{
    otherDisplay.clear();
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(answerMilliseconds))
        return false;
    socket.write(reopenWord + ' ' + m_display.toUtf8() + '\n');
    socket.waitForBytesWritten(answerMilliseconds);
    // The answer says whether the copy showed itself; a copy that does not answer (an earlier
    // version) was asked all the same.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(answerMilliseconds))
            break;
    }
    const QByteArray answer = socket.canReadLine() ? socket.readLine(longestLine) : socket.readAll();
    socket.disconnectFromServer();
    if (answer.startsWith(elsewhereWord)) {
        otherDisplay = cleanDisplay(answer.mid(elsewhereWord.size()));
        if (!otherDisplay.isEmpty())
            return true;
    }
    Log::app().info(u"Another copy is running; asked it to show itself");
    return true;
}

bool SingleInstance::listen()
{
    // A socket file left by a copy that did not quit cleanly would block the name. Only the holder
    // of the data folder's lock gets here, so no running copy of this folder uses the name.
    QLocalServer::removeServer(serverName());
    if (m_server->listen(serverName()))
        return true;
    Log::app().error(u"Could not open the single-instance socket: %1", m_server->errorString());
    return false;
}

QString SingleInstance::otherDisplayText(const QString& otherDisplay) const
{
    return u"%1 is already open on the display \u201c%2\u201d for this data folder (%3). Only one copy can use a "
           u"data folder at a time: use it on that display, or quit it there and start %1 again here."_s
        .arg(displayName(), otherDisplay, QDir::toNativeSeparators(m_lock.folder()));
}

QString SingleInstance::refusalText() const
{
    const QString folder = QDir::toNativeSeparators(m_lock.folder());
    const std::optional<DataFolderLock::Holder> holder = m_lock.holder();
    if (holder && !holder->onThisComputer) {
        return u"%1 is already running with this data folder (%2) on the computer \u201c%3\u201d. Only one copy "
               u"can use a data folder at a time: quit it there, then start %1 again. If it no longer runs "
               u"there, remove the file %4 and start %1 again."_s
            .arg(displayName(), folder, holder->hostName, QDir::toNativeSeparators(m_lock.filePath()));
    }
    const QString process = holder ? u" as process %1"_s.arg(holder->processId) : QString();
    return u"%1 is already running with this data folder (%2)%3, and it could not be asked to show its window: it "
           u"may run in another session or with another temporary folder. Only one copy can use a data folder at "
           u"a time: quit the other copy, then start %1 again."_s
        .arg(displayName(), folder, process);
}
