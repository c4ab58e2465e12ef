#include "ui/chat/ChatTranscriptAccessible.h"

#include "ui/chat/ChatTranscriptView.h"

#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    if (className == u"ChatTranscriptView"_s) {
        if (auto* transcript = qobject_cast<ChatTranscriptView*>(object))
            return new ChatTranscriptAccessible(transcript);
    }
    return nullptr;
}

}  // namespace

ChatTranscriptAccessible::ChatTranscriptAccessible(ChatTranscriptView* transcript)
    : QAccessibleWidget(transcript, QAccessible::List, u"Conversation"_s)
{
}

ChatTranscriptAccessible::~ChatTranscriptAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_children))
        QAccessible::deleteAccessibleInterface(id);
}

void ChatTranscriptAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

ChatTranscriptView* ChatTranscriptAccessible::transcript() const { return static_cast<ChatTranscriptView*>(widget()); }

int ChatTranscriptAccessible::childCount() const { return transcript()->messageCount(); }

QAccessibleInterface* ChatTranscriptAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    const QUuid id = transcript()->messageID(index);
    auto found = m_children.find(id);
    if (found == m_children.end()) {
        auto* made = new Message(transcript(), id);
        found = m_children.insert(id, QAccessible::registerAccessibleInterface(made));
    }
    return QAccessible::accessibleInterface(*found);
}

int ChatTranscriptAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (int index = 0; index < childCount(); ++index) {
        const auto found = m_children.constFind(transcript()->messageID(index));
        if (found != m_children.constEnd() && QAccessible::accessibleInterface(*found) == child)
            return index;
    }
    return -1;
}

QAccessibleInterface* ChatTranscriptAccessible::childAt(int x, int y) const
{
    const QPoint local = transcript()->viewport()->mapFromGlobal(QPoint(x, y));
    const int row = transcript()->rowAt(local);
    return row < 0 ? nullptr : child(row);
}

QString ChatTranscriptAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name)
        return u"Conversation"_s;
    return QAccessibleWidget::text(t);
}

bool ChatTranscriptAccessible::Message::isValid() const { return m_transcript && row() >= 0; }

int ChatTranscriptAccessible::Message::row() const
{
    for (int index = 0; index < m_transcript->messageCount(); ++index) {
        if (m_transcript->messageID(index) == m_id)
            return index;
    }
    return -1;
}

QAccessibleInterface* ChatTranscriptAccessible::Message::parent() const
{
    return QAccessible::queryAccessibleInterface(m_transcript);
}

QString ChatTranscriptAccessible::Message::text(QAccessible::Text t) const
{
    const int index = row();
    if (index < 0)
        return {};
    ChatMessageView* view = m_transcript->messageView(index);
    if (!view)
        return {};
    switch (t) {
    case QAccessible::Name:
        return view->accessibleName();
    case QAccessible::Description:
        return view->bubble() == ChatMessageView::Bubble::progress ? view->progressRow().accessibleLabel() : QString();
    default:
        return {};
    }
}

QRect ChatTranscriptAccessible::Message::rect() const
{
    const int index = row();
    if (index < 0)
        return {};
    const QRect local = m_transcript->messageRect(index);
    return QRect(m_transcript->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State ChatTranscriptAccessible::Message::state() const
{
    QAccessible::State state;
    state.readOnly = true;
    const int index = row();
    if (index >= 0 && !m_transcript->messageRect(index).intersects(m_transcript->viewport()->rect()))
        state.offscreen = true;
    return state;
}
