#include "ui/chat/ReplyAnnouncements.h"

#include "app/ChatMessage.h"
#include "app/SettingsStore.h"
#include "chat/ChatViewModel.h"
#include "rendering/SpeakableText.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

ReplyAnnouncements::ReplyAnnouncements(ChatViewModel& chat, SettingsStore& settings, QWidget* source)
    : QObject(source), m_chat(&chat), m_settings(&settings), m_source(source)
{
    connect(&chat, &ChatViewModel::replyIndicatorsChanged, this, &ReplyAnnouncements::indicatorsChanged);
}

QString ReplyAnnouncements::thinkingLabel() { return u"Lumaret is thinking"_s; }
QString ReplyAnnouncements::gettingReplyLabel() { return u"Lumaret is getting a reply"_s; }
QString ReplyAnnouncements::stoppedText() { return u"Stopped"_s; }

void ReplyAnnouncements::indicatorsChanged()
{
    const QHash<QUuid, ReplyIndicator>& indicators = m_chat->replyIndicators();
    QList<QUuid> ended;
    for (auto it = indicators.cbegin(); it != indicators.cend(); ++it) {
        const ReplyIndicator::Kind kind = it.value().kind();
        if (kind == ReplyIndicator::Kind::done || kind == ReplyIndicator::Kind::cancelled) {
            if (m_said.contains(it.key()))
                ended.append(it.key());
            continue;
        }
        // Each progress once per reply: "getting a reply" as the first word of it, "thinking" when
        // the model starts to reason. The text streaming after the thinking is no new progress: it
        // is heard whole at the reply's end.
        const bool thinking = kind == ReplyIndicator::Kind::thinking;
        QSet<QString>& said = m_said[it.key()];
        const QString label = thinking ? thinkingLabel() : gettingReplyLabel();
        if (said.contains(label) || (!thinking && !said.isEmpty()))
            continue;
        said.insert(label);
        ScreenReaderAnnouncer::announce(m_source, label);
    }
    // A reply whose progress went away without an end (another chat was opened) is forgotten.
    for (auto it = m_said.begin(); it != m_said.end();) {
        if (!indicators.contains(it.key()) && !ended.contains(it.key()))
            it = m_said.erase(it);
        else
            ++it;
    }
    for (const QUuid& id : ended) {
        m_said.remove(id);
        replyEnded(id);
    }
}

void ReplyAnnouncements::replyEnded(const QUuid& messageID)
{
    const ChatMessage* message = nullptr;
    for (const ChatMessage* candidate : m_chat->messages()) {
        if (candidate->id() == messageID) {
            message = candidate;
            break;
        }
    }
    if (!message)
        return;
    switch (message->status()) {
    case MessageStatus::cancelled:
        ScreenReaderAnnouncer::announce(m_source, stoppedText());
        return;
    case MessageStatus::failed:
        // The error banner shows the failure and says it as it appears.
        if (!m_chat->errorBanner())
            ScreenReaderAnnouncer::announce(m_source, message->errorMessage().value_or(u"This message failed."_s));
        return;
    default:
        break;
    }
    if (m_settings->voiceOutputEnabled())
        return;
    ScreenReaderAnnouncer::announce(m_source, SpeakableText::makeSpeakableText(message->content(), true));
}
