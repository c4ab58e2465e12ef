#pragma once

#include "support/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>
#include <optional>

class CompanionViewModel;
class NotificationService;
class ReplyNotifying;
class ReplySpeaking;
class SettingsStore;
class TextToSpeechService;

// What follows a reply besides storing it: a delivered reply is read aloud when voice output is on
// (the companion speaks until the speech ends, watched on the clock) and, while the window is in
// the back, announced with a notification and the companion's flash; a failed one is announced
// with the failure notification. Main thread only.
class ReplyAnnouncer final : public QObject {
public:
    // The chat open when the reply arrives: the notification names it.
    struct OpenChat {
        bool windowInFront = false;
        std::optional<QUuid> conversationID;  // none: no chat is open
        bool ghost = false;                   // the open chat is the Ghost chat
    };

    // How often the speech watch looks whether the speaking ended.
    static constexpr std::chrono::milliseconds speechWatchInterval{200};

    // Speaks through `tts` and posts through `notifications` until told otherwise. The services, the settings, the
    // companion and the clock must outlive the announcer.
    ReplyAnnouncer(SettingsStore& settings, TextToSpeechService& tts, NotificationService& notifications,
                   CompanionViewModel& companion, Clock& clock);
    ~ReplyAnnouncer() override;

    // Where replies are spoken and announced; unset (null), through the announcer's own services.
    // Not owned.
    void setSpeaking(ReplySpeaking* speaking);
    void setNotifying(ReplyNotifying* notifying);

    // Stops a spoken reply.
    void stopSpeaking();
    // A delivered reply of `content`. The companion is left alone unless `ownsCompanion` (a newer
    // turn runs and keeps it); the notification goes out either way.
    void delivered(const QString& content, bool ownsCompanion, const OpenChat& open);
    // A failed reply: the failure notification, while the window is in the back.
    void failed(const QString& message, bool windowInFront);

private:
    void watchSpeechEnd();

    SettingsStore* m_settings;
    CompanionViewModel* m_companion;
    Clock* m_clock;
    std::unique_ptr<ReplySpeaking> m_ownSpeaking;
    std::unique_ptr<ReplyNotifying> m_ownNotifying;
    ReplySpeaking* m_speaking;
    ReplyNotifying* m_notifying;
    std::unique_ptr<Clock::Timer> m_speechWatch;
    quint64 m_speechWatchGeneration = 0;
};
