#pragma once

#include <QtCore/QObject>

class QLocalServer;

// Keeps one running copy of the application per user: a second launch asks the running copy to
// show itself and exits. The channel is a local socket only the user can reach.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The socket's name, per user.
    static QString serverName();

    // Asks a running copy to reopen; true when one answered.
    static bool notifyRunningInstance();

    explicit SingleInstance(QObject* parent = nullptr);
    // Starts answering later launches; false when the socket could not be opened.
    bool listen();

Q_SIGNALS:
    // A later launch asked this copy to show itself.
    void reopenRequested();

private:
    QLocalServer* m_server;
};
