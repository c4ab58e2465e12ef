#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUuid>

class ChatViewModel;
class SettingsStore;
class QWidget;

// Tells a screen reader how the open chat's replies go, through ScreenReaderAnnouncer: the progress
// row's label once when it first shows and once more only when it changes ("Lumaret is thinking",
// "Lumaret is getting a reply"), never at each streamed piece; and when the reply ends, what a sighted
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
    // The replies under way and the progress label last said for each.
    QHash<QUuid, QString> m_said;
};
