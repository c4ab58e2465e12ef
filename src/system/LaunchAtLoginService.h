#pragma once

#include <QtCore/QObject>

// Whether the application starts at login. Starts off, with no error and no remedy.
class LaunchAtLoginService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State { on, off, needsApproval };
    Q_ENUM(State)

    explicit LaunchAtLoginService(QObject* parent = nullptr);

    State state() const { return m_state; }
    // Reads the login item's status. The application has no login item yet, so it stays off.
    void refresh();

Q_SIGNALS:
    void stateChanged(LaunchAtLoginService::State state);

private:
    State m_state = State::off;
};
