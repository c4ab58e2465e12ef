#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

class AudioPermissionService;

// Push-to-talk transcription. Starts not recording, with no transcript.
class SpeechRecognitionService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)

public:
    // Asked for the unique identifier of the preferred microphone whenever capture starts.
    using DeviceSupplier = std::function<std::optional<QString>()>;

    explicit SpeechRecognitionService(AudioPermissionService& permissions, QObject* parent = nullptr);

    bool isRecording() const { return m_isRecording; }
    QString transcript() const { return m_transcript; }

    const DeviceSupplier& preferredDeviceUID() const { return m_preferredDeviceUID; }
    void setPreferredDeviceUID(DeviceSupplier supplier);

    // Cancels a running capture and clears the transcript.
    void cancel();

Q_SIGNALS:
    void isRecordingChanged(bool isRecording);
    void transcriptChanged(const QString& transcript);

private:
    AudioPermissionService* m_permissions;
    DeviceSupplier m_preferredDeviceUID;
    bool m_isRecording = false;
    QString m_transcript;
};
