/*
 * Keeps a chat message's texts sealed in its stored record and opens them each time they are read.
 * Text setters seal first, write the record only when that worked, and then have announce() signal
 * the change. Role, status and place are kept as raw text and interpreted on reading. The sealer
 * is held by address, so it must outlive the message.
 */
#include "app/ChatMessage.h"

#include "app/Conversation.h"
#include "app/TextSealer.h"
#include "support/Constants.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

namespace {

// A change is told by the message and then by its conversation, so that a view of a whole
// conversation needs one connection rather than one per message.
void announce(ChatMessage& message, ChatMessage::Field field)
{
    // A slot connected to changed() may delete the message or the conversation; the guarded
    // pointers notice that.
    const QPointer<ChatMessage> alive(&message);
    const QPointer<Conversation> conversation(message.conversation());
    Q_EMIT message.changed(field);
    // alive is tested first because the last test reads the message. That last test skips a
    // conversation the message left during its own signal.
    if (alive && conversation && message.conversation() == conversation)
        Q_EMIT conversation->messageChanged(&message);
}

}  // namespace

ChatMessage::ChatMessage(const TextSealer& sealer, QUuid id, MessageRole role, const QString& content,
                         QDateTime createdAt, MessageStatus status, std::optional<QUuid> attachmentID,
                         const std::optional<QString>& attachmentName, QObject* parent)
    : QObject(parent), m_sealer(&sealer)
{
    m_stored.id = id;
    m_stored.roleRaw = toRaw(role);
    m_stored.sealedContent = sealer.seal(content).value_or(QString());
    m_stored.createdAt = std::move(createdAt);
    m_stored.statusRaw = toRaw(status);
    m_stored.attachmentID = attachmentID;
    if (attachmentName)
        m_stored.sealedAttachmentName = sealer.seal(*attachmentName).value_or(QString());
}

// Takes the record as it is: unknown role or status texts stay in it, and role() and status()
// supply a fallback when read.
ChatMessage::ChatMessage(const TextSealer& sealer, Stored stored, QObject* parent)
    : QObject(parent), m_sealer(&sealer), m_stored(std::move(stored))
{
}

void ChatMessage::setSourceDomains(std::optional<QStringList> domains)
{
    // An equal value raises no signal. Nothing and an empty list count as different values.
    if (m_stored.sourceDomains == domains)
        return;
    m_stored.sourceDomains = std::move(domains);
    announce(*this, Field::sourceDomains);
}

void ChatMessage::setHitTokenLimit(std::optional<bool> hit)
{
    if (m_stored.hitTokenLimit == hit)
        return;
    m_stored.hitTokenLimit = hit;
    announce(*this, Field::hitTokenLimit);
}

void ChatMessage::setPlaceRaw(std::optional<QString> place)
{
    if (m_stored.placeRaw == place)
        return;
    m_stored.placeRaw = std::move(place);
    announce(*this, Field::placeRaw);
}

QString ChatMessage::closedBeforeSavedNote()
{
    return QString::fromUtf16(Constants::displayName) + u" closed before all of this reply was saved."_s;
}

MessageRole ChatMessage::role() const
{
    // An unknown raw text reads as a user message; the stored text is not changed.
    return messageRoleFromRaw(m_stored.roleRaw).value_or(MessageRole::user);
}

MessageStatus ChatMessage::status() const
{
    return messageStatusFromRaw(m_stored.statusRaw).value_or(MessageStatus::delivered);
}

void ChatMessage::setStatus(MessageStatus status)
{
    // Compared as raw text, so setting delivered still replaces an unknown text that status()
    // already reads as delivered.
    const QString raw = toRaw(status);
    if (m_stored.statusRaw == raw)
        return;
    m_stored.statusRaw = raw;
    announce(*this, Field::statusRaw);
}

std::optional<ProofLedgerPlace> ChatMessage::place() const
{
    return m_stored.placeRaw ? ProofLedgerPlace::parse(*m_stored.placeRaw) : std::nullopt;
}

QString ChatMessage::content() const { return m_sealer->open(m_stored.sealedContent); }

TextSealer::Opened ChatMessage::openedContent() const { return m_sealer->openChecked(m_stored.sealedContent); }

// Sealing comes before the write, so a failure returns false with the old content in place and no
// signal. The text is not compared with the old one: setting the same text again still signals.
bool ChatMessage::setContent(const QString& text)
{
    const std::optional<QString> sealed = m_sealer->seal(text);
    if (!sealed)
        return false;
    m_stored.sealedContent = *sealed;
    announce(*this, Field::sealedContent);
    return true;
}

std::optional<QString> ChatMessage::openOptional(const std::optional<QString>& sealed) const
{
    return sealed ? std::optional<QString>(m_sealer->open(*sealed)) : std::nullopt;
}

void ChatMessage::writeSealedOptional(std::optional<QString>& field, Field which, const std::optional<QString>& text)
{
    if (!text) {
        // Clearing needs no sealing.
        if (!field)
            return;
        field.reset();
        announce(*this, which);
        return;
    }
    const std::optional<QString> sealed = m_sealer->seal(*text);
    // A failed seal keeps the old value and raises no signal.
    if (!sealed)
        return;
    field = *sealed;
    announce(*this, which);
}

std::optional<QString> ChatMessage::errorMessage() const { return openOptional(m_stored.sealedErrorMessage); }

void ChatMessage::setErrorMessage(const std::optional<QString>& text)
{
    writeSealedOptional(m_stored.sealedErrorMessage, Field::sealedErrorMessage, text);
}

std::optional<QString> ChatMessage::attachmentName() const { return openOptional(m_stored.sealedAttachmentName); }

void ChatMessage::setAttachmentName(const std::optional<QString>& text)
{
    writeSealedOptional(m_stored.sealedAttachmentName, Field::sealedAttachmentName, text);
}

std::optional<QString> ChatMessage::toolSummary() const { return openOptional(m_stored.sealedToolSummary); }

void ChatMessage::setToolSummary(const std::optional<QString>& text)
{
    writeSealedOptional(m_stored.sealedToolSummary, Field::sealedToolSummary, text);
}

QStringList ChatMessage::toolSummaryLines() const
{
    if (!m_stored.sealedToolSummary)
        return {};
    // Empty lines are kept; an empty (or unopenable) summary is one empty line.
    return m_sealer->open(*m_stored.sealedToolSummary).split(u'\n');
}

void ChatMessage::writeToolSummaryLines(const QStringList& lines)
{
    // The line break is the separator, so a line that contains one comes back from
    // toolSummaryLines() as two.
    const std::optional<QString> sealed = m_sealer->seal(lines.join(u'\n'));
    if (!sealed)
        return;
    m_stored.sealedToolSummary = *sealed;
    announce(*this, Field::sealedToolSummary);
}

// Opens, splits, extends and reseals the whole summary: "a" and "b" plus "c" become one sealed
// text of three lines. Past maxToolSummaryLines the oldest lines are dropped from the front.
void ChatMessage::appendToolSummaryLine(const QString& line)
{
    QStringList lines = toolSummaryLines();
    lines.append(line);
    if (lines.size() > maxToolSummaryLines)
        lines.remove(0, lines.size() - maxToolSummaryLines);
    writeToolSummaryLines(lines);
}

void ChatMessage::replaceLastToolSummaryLine(const QString& line)
{
    QStringList lines = toolSummaryLines();
    // With no summary yet, the line becomes the first one.
    if (lines.isEmpty())
        lines.append(line);
    else
        lines.last() = line;
    writeToolSummaryLines(lines);
}

void ChatMessage::setConversation(Conversation* conversation)
{
    if (m_conversation == conversation)
        return;
    // Set before announce(), which looks up the conversation to tell: the new one hears of the
    // message, the old one is not told from here, and null leaves only the message's own signal.
    m_conversation = conversation;
    announce(*this, Field::conversation);
}
