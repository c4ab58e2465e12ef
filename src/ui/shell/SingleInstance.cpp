#include "ui/shell/SingleInstance.h"

#include "support/Constants.h"
#include "support/Log.h"

#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QByteArray reopenMessage = "reopen\n";
constexpr int answerMilliseconds = 1000;
}  // namespace

QString SingleInstance::serverName()
{
    return QString::fromUtf16(Constants::bundleIdentifier) + u'-' + QString::number(::getuid());
}

bool SingleInstance::notifyRunningInstance()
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

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), m_server(new QLocalServer(this))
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

bool SingleInstance::listen()
{
    // A socket file left by a copy that did not quit cleanly would block the name.
    QLocalServer::removeServer(serverName());
    if (m_server->listen(serverName()))
        return true;
    Log::app().error(u"Could not open the single-instance socket: %1", m_server->errorString());
    return false;
}
