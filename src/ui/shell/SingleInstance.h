#pragma once

#include "store/DataFolderLock.h"

#include <QtCore/QObject>
#include <QtCore/QString>

class Clock;
class QLocalServer;

// Keeps one running copy of the application per data folder. The data folder's lock file decides
// (see DataFolderLock), whatever the temporary folder, display or session of each copy. A later
// launch on a folder in use asks the running copy to show itself over a local socket only the user
// can reach, and exits; when that copy cannot be reached (it runs with another temporary folder, in
// another session or on another computer), the launch is refused with a sentence saying why. A copy
// that runs on another display than the launch stays as it is: the launch is refused with a sentence
// naming that display, on its own display, where the person starting it is.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // What this launch does.
    enum class Claim {
        firstCopy,   // the only copy on the data folder: it runs, and answers later launches
        handedOver,  // the running copy was asked to show itself: this launch ends
        refused,     // a copy that could not be reached, or one on another display, uses the data
                     // folder: this launch ends
    };

    // The copies of the data folder `applicationSupport` (the XDG data home in the application), this
    // one shown on `display` (see currentDisplay(); empty where there is none to tell apart).
    SingleInstance(const QString& applicationSupport, const QString& display, Clock& clock,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the data folder's lock, and on success starts answering later launches. When another
    // process holds it, asks that copy to show itself. When the lock file cannot be made at all,
    // this launch goes on as a first copy unless a copy answers (the store then says what is wrong
    // with the folder). The lock is held until this object is destroyed.
    Claim claim();
    // Why the launch was refused, as the user reads it; empty unless claim() answered refused.
    const QString& refusal() const { return m_refusal; }

    // The socket's name: per user and per data folder (within the temporary folder, where the local
    // socket lives).
    QString serverName() const;

    // The display this process shows its windows on, as a user names it: the X display without its
    // screen (":0"), "wayland:<socket>" under Wayland, empty on a platform without one.
    static QString currentDisplay();

Q_SIGNALS:
    // A later launch asked this copy to show itself.
    void reopenRequested();

private:
    // Asks a running copy to reopen; true when one answered. A copy on another display leaves its
    // windows as they are and names its display in `otherDisplay`.
    bool notifyRunningInstance(QString& otherDisplay) const;
    // Starts answering later launches; false when the socket could not be opened.
    bool listen();
    QString refusalText() const;
    QString otherDisplayText(const QString& otherDisplay) const;

    DataFolderLock m_lock;
    QString m_display;
    QLocalServer* m_server;
    QString m_refusal;
};
