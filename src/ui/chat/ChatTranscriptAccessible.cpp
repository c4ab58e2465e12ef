/*
 * Gives assistive technology a tree over the painted transcript: the list, one item per message,
 * and the ability log lines inside each item. Items hold a message id, not a row, and look the row
 * up at every query, so they stay right when rows are inserted, removed or moved. Names, texts and
 * rectangles are read from the ChatTranscriptView at the moment of the call; the only state kept
 * here is the registered interface ids and a reading position per message. Each level deletes the
 * child interfaces it registered. install() has to run before Qt first asks for the transcript's
 * interface.
 */
#include "ui/chat/ChatTranscriptAccessible.h"

#include "ui/chat/ChatTranscriptView.h"

#include <QtWidgets/QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The row of the message `id` in `transcript`, or -1.
int rowOf(ChatTranscriptView* transcript, const QUuid& id)
{
    // The id is searched for in a plain scan from the first message, so each query costs time in
    // proportion to the conversation's length. A message that has left gives -1, which the callers
    // turn into an invalid or empty answer.
    if (!transcript)
        return -1;
    for (int index = 0; index < transcript->messageCount(); ++index) {
        if (transcript->messageID(index) == id)
            return index;
    }
    return -1;
}

QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    // A null result tells Qt that this factory does not handle the class, so Qt goes on with its
    // other factories and leaves other widgets as they were.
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
    // Registered interfaces belong to Qt's accessibility cache and do not go with the hash that
    // lists their ids. Deleting a Message here runs its destructor, which deletes its lines in
    // turn.
    for (const QAccessible::Id id : std::as_const(m_children))
        QAccessible::deleteAccessibleInterface(id);
}

void ChatTranscriptAccessible::install()
{
    // The initialiser of a function-local static runs once, so later transcripts in the same
    // process do not install the factory a second time.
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
    // An item is made at the first request and found by message id afterwards. The same message
    // therefore keeps the same interface when its index changes, which a screen reader holding on
    // to it depends on.
    if (found == m_children.end()) {
        auto* made = new Message(transcript(), id);
        found = m_children.insert(id, QAccessible::registerAccessibleInterface(made));
    }
    return QAccessible::accessibleInterface(*found);
}

int ChatTranscriptAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // This looks only at items already made and makes none: an interface that child() did not hand
    // out cannot be one of them.
    for (int index = 0; index < childCount(); ++index) {
        const auto found = m_children.constFind(transcript()->messageID(index));
        if (found != m_children.constEnd() && QAccessible::accessibleInterface(*found) == child)
            return index;
    }
    return -1;
}

QAccessibleInterface* ChatTranscriptAccessible::childAt(int x, int y) const
{
    // Screen coordinates become viewport coordinates first; a point in the space between two
    // messages has no row and so no child.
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

QAccessibleInterface* ChatTranscriptAccessible::focusChild() const
{
    if (!transcript()->hasFocus())
        return nullptr;
    return child(transcript()->focusedRow());
}

ChatTranscriptAccessible::Message::~Message()
{
    for (const QAccessible::Id id : std::as_const(m_lines))
        QAccessible::deleteAccessibleInterface(id);
}

bool ChatTranscriptAccessible::Message::isValid() const { return m_transcript && row() >= 0; }

int ChatTranscriptAccessible::Message::row() const { return rowOf(m_transcript, m_id); }

int ChatTranscriptAccessible::Message::childCount() const
{
    // The count is taken from the message's view at each call, so it follows a log that grows
    // during a reply; a message that has left has no lines.
    const int index = row();
    ChatMessageView* view = index < 0 ? nullptr : m_transcript->messageView(index);
    return view ? int(view->abilityLines().size()) : 0;
}

QAccessibleInterface* ChatTranscriptAccessible::Message::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    while (m_lines.size() <= index)
        m_lines.append(QAccessible::registerAccessibleInterface(new AbilityLine(m_transcript, m_id, int(m_lines.size()))));
    return QAccessible::accessibleInterface(m_lines[index]);
}

int ChatTranscriptAccessible::Message::indexOfChild(const QAccessibleInterface* child) const
{
    // The log may be shorter than the lines already made, and lines past its end no longer count
    // as children.
    for (int index = 0; index < std::min(int(m_lines.size()), childCount()); ++index) {
        if (QAccessible::accessibleInterface(m_lines[index]) == child)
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
    state.focusable = true;
    const int index = row();
    if (index >= 0 && !m_transcript->messageRect(index).intersects(m_transcript->viewport()->rect()))
        state.offscreen = true;
    if (index >= 0 && m_transcript->hasFocus() && m_transcript->focusedRow() == index)
        state.focused = true;
    return state;
}

void* ChatTranscriptAccessible::Message::interface_cast(QAccessible::InterfaceType type)
{
    // Qt finds the text methods only through this cast; without it a screen reader would get the
    // item's name but could not read its text in pieces.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return nullptr;
}

QString ChatTranscriptAccessible::Message::wholeText() const
{
    const int index = row();
    ChatMessageView* view = index < 0 ? nullptr : m_transcript->messageView(index);
    return view ? view->accessibleText() : QString();
}

void ChatTranscriptAccessible::Message::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

// The text may have become shorter since the position was set: a stored 50 reads as 30 once 30
// characters remain.
int ChatTranscriptAccessible::Message::cursorPosition() const { return std::min(m_cursor, characterCount()); }

void ChatTranscriptAccessible::Message::setCursorPosition(int position)
{
    m_cursor = std::clamp(position, 0, characterCount());
}

QString ChatTranscriptAccessible::Message::text(int startOffset, int endOffset) const
{
    const QString whole = wholeText();
    // Offsets outside the text are pulled in, and a negative end means the end of the text. With
    // 10 characters, (4, -1) gives the last 6, while (8, 3) raises the end to 8 and gives an empty
    // string.
    const int from = std::clamp(startOffset, 0, int(whole.size()));
    const int to = endOffset < 0 ? int(whole.size()) : std::clamp(endOffset, from, int(whole.size()));
    return whole.mid(from, to - from);
}

int ChatTranscriptAccessible::Message::characterCount() const { return int(wholeText().size()); }

QRect ChatTranscriptAccessible::Message::characterRect(int) const
{
    // The places of single characters are not kept for the list; the message's own rectangle
    // stands for each.
    return rect();
}

void ChatTranscriptAccessible::Message::scrollToSubstring(int, int)
{
    // There is no scrolling to a single place within the text: the whole message is focused and
    // brought into view, whatever offsets were asked for.
    const int index = row();
    if (index >= 0)
        m_transcript->setFocusedRow(index);
}

QString ChatTranscriptAccessible::Message::attributes(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

bool ChatTranscriptAccessible::AbilityLine::isValid() const
{
    const int index = rowOf(m_transcript, m_message);
    ChatMessageView* view = index < 0 ? nullptr : m_transcript->messageView(index);
    return view && m_index < view->abilityLines().size();
}

QAccessibleInterface* ChatTranscriptAccessible::AbilityLine::parent() const
{
    const int index = rowOf(m_transcript, m_message);
    QAccessibleInterface* list = index < 0 ? nullptr : QAccessible::queryAccessibleInterface(m_transcript);
    // Asking the list for its child returns the registered item of the message, not a second
    // object for it.
    return list ? list->child(index) : nullptr;
}

QString ChatTranscriptAccessible::AbilityLine::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name)
        return {};
    const int index = rowOf(m_transcript, m_message);
    ChatMessageView* view = index < 0 ? nullptr : m_transcript->messageView(index);
    return view ? view->abilityLines().value(m_index) : QString();
}

QRect ChatTranscriptAccessible::AbilityLine::rect() const
{
    const int index = rowOf(m_transcript, m_message);
    ChatMessageView* view = index < 0 ? nullptr : m_transcript->messageView(index);
    if (!view)
        return {};
    const QRect message = m_transcript->messageRect(index);
    // The view gives the line relative to its message, so it is moved by the message's corner
    // before the viewport maps it to the screen.
    const QRect line = view->abilityLineRect(m_index, message.width()).toAlignedRect().translated(message.topLeft());
    return QRect(m_transcript->viewport()->mapToGlobal(line.topLeft()), line.size());
}

QAccessible::State ChatTranscriptAccessible::AbilityLine::state() const
{
    QAccessible::State state;
    state.readOnly = true;
    const int index = rowOf(m_transcript, m_message);
    if (index >= 0 && !m_transcript->messageRect(index).intersects(m_transcript->viewport()->rect()))
        state.offscreen = true;
    return state;
}
