#pragma once

#include "support/ChildProcess.h"

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace TestSupport {

// A D-Bus daemon of the test's own, listening on a socket in a private folder, with nothing
// activatable on it. Stopped when the object goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The bus address; empty when the daemon did not start.
    const QString& address() const { return m_address; }
    // Why the daemon did not start; empty when it runs.
    const QString& unavailableReason() const { return m_unavailableReason; }

private:
    QString start();

    QTemporaryDir m_folder;
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
    QString m_unavailableReason;
};

}  // namespace TestSupport
