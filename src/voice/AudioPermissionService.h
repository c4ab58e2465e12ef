#pragma once

#include "voice/PermissionState.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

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
    // Asks the system for one permission and answers later, on any thread, through `answer` (true:
    // granted). Only the first answer counts.
    using AsyncRequester = std::function<void(Permission, std::function<void(bool granted)> answer)>;
    // Opens the system's settings for `anchor`; nothing when something opened (or the anchor names
    // no settings), otherwise a sentence that tells the user what to do instead.
    using SettingsOpener = std::function<std::optional<QString>(const QString& anchor)>;

    explicit AudioPermissionService(QObject* parent = nullptr);

    // The system behind the states. Unset: a system with no per-application permission for the
    // microphone or speech recognition: nothing to read, and a request is granted at once and kept.
    // With a reader, the states come from the reader alone and a request's answer shows through
    // the refresh that follows it.
    void setReader(Reader reader) { m_reader = std::move(reader); }
    void setRequester(Requester requester);
    void setAsyncRequester(AsyncRequester requester) { m_requester = std::move(requester); }
    // Brings the application to the front before the system asks the user something.
    void setActivator(std::function<void()> activator) { m_activator = std::move(activator); }
    void setSettingsOpener(SettingsOpener opener) { m_settingsOpener = std::move(opener); }

    PermissionState microphone() const { return m_reading.microphone; }
    PermissionState speechRecognition() const { return m_reading.speechRecognition; }
    bool microphoneRestricted() const { return m_reading.microphoneRestricted; }
    bool speechRecognitionRestricted() const { return m_reading.speechRecognitionRestricted; }
    // Both permissions are granted.
    bool allGranted() const;

    // Reads the current states and keeps them; observers hear of a real change only. Without a
    // reader the states stay as they are.
    void refresh();
    // Asks for one permission (the page's "Allow…"), refreshes, logs the answer and hands it to
    // `done` (main thread, possibly later). An undetermined permission brings the application to the
    // front first.
    void requestMicrophone(std::function<void(bool granted)> done = {});
    void requestSpeechRecognition(std::function<void(bool granted)> done = {});
    // Makes sure both permissions are granted: asks for the microphone when it is undetermined and
    // waits for the answer, then for speech recognition when that is undetermined, then refreshes;
    // `done` gets true when both are granted (main thread, possibly later). A denied permission is
    // not asked again.
    void ensureAccess(std::function<void(bool granted)> done);
    // Opens the system's privacy settings at `anchor` ("Privacy_Microphone",
    // "Privacy_SpeechRecognition"): observers are told of the request, then the settings opener runs;
    // when it opens nothing, privacySettingsUnavailable carries its advice.
    void openPrivacySettings(const QString& anchor);

Q_SIGNALS:
    void permissionsChanged();
    void privacySettingsRequested(const QString& anchor);
    void privacySettingsUnavailable(const QString& anchor, const QString& advice);

private:
    void request(Permission permission, std::function<void(bool granted)> done);
    void apply(const Reading& reading);

    Reader m_reader;
    AsyncRequester m_requester;
    std::function<void()> m_activator;
    SettingsOpener m_settingsOpener;
    Reading m_reading;
};
