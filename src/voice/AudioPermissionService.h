#pragma once

#include <QtCore/QObject>

// The microphone and speech-recognition permission states. Both start not determined and
// unrestricted.
class AudioPermissionService final : public QObject {
    Q_OBJECT

public:
    explicit AudioPermissionService(QObject* parent = nullptr);

    // Reads the current authorisation states and keeps those that changed. This desktop grants
    // microphone and speech access to every application without asking, so there is no state to
    // read and the states stay as they are.
    void refresh();
};
