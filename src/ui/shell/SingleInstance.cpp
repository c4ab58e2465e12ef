#include "ui/shell/SingleInstance.h"

#include "support/Constants.h"
#include "support/Log.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QByteArray reopenMessage = "reopen\n";
constexpr int answerMilliseconds = 1000;

QString displayName() { return QString::fromUtf16(Constants::displayName); }
}  // namespace

SingleInstance::SingleInstance(const QString& applicationSupport, Clock& clock, QObject* parent)
    : QObject(parent), m_lock(applicationSupport, clock), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == reopenMessage)
                    Q_EMIT reopenRequested();
                socket->disconnectFromServer();
            });
        }
    });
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
    case DataFolderLock::Outcome::heldElsewhere:
        if (notifyRunningInstance())
            return Claim::handedOver;
        m_refusal = refusalText();
        Log::app().error(u"Another copy uses the data folder and could not be asked to show itself; this launch ends");
        return Claim::refused;
    case DataFolderLock::Outcome::unavailable:
        break;
    }
    // Without a lock file, the socket still keeps one copy per data folder within this session.
    if (notifyRunningInstance())
        return Claim::handedOver;
    listen();
    return Claim::firstCopy;
}

bool SingleInstance::notifyRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(answerMilliseconds))
        return false;
    socket.write(reopenMessage);
    socket.waitForBytesWritten(answerMilliseconds);
    socket.disconnectFromServer();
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
