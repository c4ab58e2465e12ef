#pragma once

#include "voice/PermissionState.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

// The microphone and speech-recognition permission states. Both start not determined and
// unrestricted; a state is `denied` whenever its restricted flag is set. Main thread only.
class AudioPermissionService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY permissionsChanged)

public:
    // What the system reports of both permissions.
    struct Reading {
        PermissionState microphone = PermissionState::notDetermined;
        PermissionState speechRecognition = PermissionState::notDetermined;
        bool microphoneRestricted = false;
        bool speechRecognitionRestricted = false;
        bool operator==(const Reading&) const = default;
    };
    enum class Permission { microphone, speechRecognition };
    // Reads the system's authorisation states.
    using Reader = std::function<Reading()>;
    // Asks the system for one permission; true when it was granted.
    using Requester = std::function<bool(Permission)>;

    explicit AudioPermissionService(QObject* parent = nullptr);

    // The system behind the states. Unset: this desktop, which has no per-application permission
    // for the microphone or speech recognition: nothing to read, and a request is granted at once.
    void setReader(Reader reader) { m_reader = std::move(reader); }
    void setRequester(Requester requester) { m_requester = std::move(requester); }

    PermissionState microphone() const { return m_reading.microphone; }
    PermissionState speechRecognition() const { return m_reading.speechRecognition; }
    bool microphoneRestricted() const { return m_reading.microphoneRestricted; }
    bool speechRecognitionRestricted() const { return m_reading.speechRecognitionRestricted; }
    // Both permissions are granted.
    bool allGranted() const;

    // Reads the current states and keeps them; observers hear of a real change only. Without a
    // reader the states stay as they are.
    void refresh();
    // Asks for one permission (the page's "Allow…"), logs the answer, then refreshes.
    void requestMicrophone();
    void requestSpeechRecognition();
    // Makes sure both permissions are granted, asking for what is undetermined; `done` gets true when
    // both are granted (main thread, possibly later).
    void ensureAccess(std::function<void(bool granted)> done);
    // Opens the system's privacy settings at `anchor` ("Privacy_Microphone", ...). This desktop has
    // no such pane: observers are told of the request, nothing opens.
    void openPrivacySettings(const QString& anchor);

Q_SIGNALS:
    void permissionsChanged();
    void privacySettingsRequested(const QString& anchor);

private:
    void request(Permission permission);
    void apply(const Reading& reading);

    Reader m_reader;
    Requester m_requester;
    Reading m_reading;
};
