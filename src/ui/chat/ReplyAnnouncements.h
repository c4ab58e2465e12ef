#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

class ChatViewModel;
class SettingsStore;
class QWidget;

// Tells a screen reader how the open chat's replies go, through ScreenReaderAnnouncer: the progress
// once when the reply starts ("Lumaret is getting a reply", or "Lumaret is thinking" when that comes
// first) and "Lumaret is thinking" once when the model starts to reason; no progress is said twice
// for one reply, nor at each streamed piece; and when the reply ends, what a sighted
// user now sees: its text, or "Stopped". A failed reply's error is said by the error banner, which
// shows it; only a failure without a banner is said here.
// With "Speak responses aloud" on, the reply's text is read by that voice, so it is not announced as
// well (a reply is never read twice at once); its progress, its failure and "Stopped" still are.
// Main thread only.
class ReplyAnnouncements final : public QObject {
public:
    // Announces in the name of `source`. The controller and the settings must outlive this object.
    ReplyAnnouncements(ChatViewModel& chat, SettingsStore& settings, QWidget* source);

    static QString thinkingLabel();
    static QString gettingReplyLabel();
    static QString stoppedText();

private:
    void indicatorsChanged();
    void replyEnded(const QUuid& messageID);

    ChatViewModel* m_chat;
    SettingsStore* m_settings;
    QPointer<QWidget> m_source;
    // The replies under way and the progress labels said for each.
    QHash<QUuid, QSet<QString>> m_said;
};
