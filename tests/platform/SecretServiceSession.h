#pragma once

#include <QtCore/QString>

namespace TestSupport {

// A private session bus with a headless GNOME Keyring on it (the Secret Service), started the first
// time a test asks for it and stopped when the test program exits. The keyring lives in a temporary
// HOME, so the tests never see the user's own secrets; the program's DBUS_SESSION_BUS_ADDRESS points
// at the private bus from then on.
class SecretServiceSession {
public:
    // Starts the session once per process.
    static SecretServiceSession& instance();

    // Empty when the Secret Service answers; otherwise why it could not be started.
    const QString& unavailableReason() const { return m_unavailableReason; }

    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;
    ~SecretServiceSession();

private:
    SecretServiceSession();
    QString start();
    void stop();

    QString m_folder;
    int m_busProcess = -1;
    int m_keyringProcess = -1;
    QString m_unavailableReason;
};

}  // namespace TestSupport
