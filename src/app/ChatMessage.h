#pragma once

#include "app/MessageRole.h"
#include "app/MessageStatus.h"
#include "app/ProofLedgerPlace.h"
#include "app/TextSealer.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

class Conversation;

// One stored message of a conversation. The fields that hold the user's words are sealed strings;
// the opened-text accessors seal and open them through the TextSealer the record was made with.
// Records are shared by pointer, owned by the context that made or fetched them, and used on the
// main thread only. Every write that changes a field emits changed() with that field.
class ChatMessage final : public QObject {
    Q_OBJECT

public:
    // The stored fields, in schema order.
    enum class Field {
        id,
        roleRaw,
        sealedContent,
        createdAt,
        statusRaw,
        sealedErrorMessage,
        attachmentID,
        sealedAttachmentName,
        sealedToolSummary,
        sourceDomains,
        hitTokenLimit,
        placeRaw,
        conversation,
    };
    Q_ENUM(Field)

    // The stored values as the store reads and writes them.
    struct Stored {
        QUuid id;
        QString roleRaw;
        QString sealedContent;
        QDateTime createdAt;
        QString statusRaw;
        std::optional<QString> sealedErrorMessage;
        std::optional<QUuid> attachmentID;
        std::optional<QString> sealedAttachmentName;
        std::optional<QString> sealedToolSummary;
        std::optional<QStringList> sourceDomains;
        std::optional<bool> hitTokenLimit;
        std::optional<QString> placeRaw;
        bool operator==(const Stored&) const = default;
    };

    // The error text of a reply found unfinished when the store is opened: the run that streamed it
    // ended (killed, a power cut, or quit while its last text could not be saved), so it was not
    // stopped by the user, and its stored text may end before the reply did.
    static QString closedBeforeSavedNote();

    // The most tool-summary lines kept; older lines drop off the front.
    static constexpr int maxToolSummaryLines = 8;

    // A new message. Content (and a given attachment name) are sealed; when sealing yields nothing
    // the field holds the empty text, and the message is created all the same.
    ChatMessage(const TextSealer& sealer, QUuid id, MessageRole role, const QString& content,
                QDateTime createdAt, MessageStatus status, std::optional<QUuid> attachmentID = std::nullopt,
                const std::optional<QString>& attachmentName = std::nullopt, QObject* parent = nullptr);
    // A message read back from a store, field for field.
    ChatMessage(const TextSealer& sealer, Stored stored, QObject* parent = nullptr);

    const Stored& stored() const { return m_stored; }

    QUuid id() const { return m_stored.id; }
    const QString& roleRaw() const { return m_stored.roleRaw; }
    const QString& sealedContent() const { return m_stored.sealedContent; }
    const QDateTime& createdAt() const { return m_stored.createdAt; }
    const QString& statusRaw() const { return m_stored.statusRaw; }
    const std::optional<QString>& sealedErrorMessage() const { return m_stored.sealedErrorMessage; }
    const std::optional<QUuid>& attachmentID() const { return m_stored.attachmentID; }
    const std::optional<QString>& sealedAttachmentName() const { return m_stored.sealedAttachmentName; }
    const std::optional<QString>& sealedToolSummary() const { return m_stored.sealedToolSummary; }
    const std::optional<QStringList>& sourceDomains() const { return m_stored.sourceDomains; }
    const std::optional<bool>& hitTokenLimit() const { return m_stored.hitTokenLimit; }
    const std::optional<QString>& placeRaw() const { return m_stored.placeRaw; }
    Conversation* conversation() const { return m_conversation; }

    void setSourceDomains(std::optional<QStringList> domains);
    void setHitTokenLimit(std::optional<bool> hit);
    void setPlaceRaw(std::optional<QString> place);

    // "assistant" and "system" read as such; any other text, "user" included, reads as user.
    MessageRole role() const;
    // Any text outside the five raw texts reads as delivered, so a damaged status never looks unfinished.
    MessageStatus status() const;
    void setStatus(MessageStatus status);
    // Nothing when no place is stored or the stored text does not parse.
    std::optional<ProofLedgerPlace> place() const;

    // Opened-text accessors. A read of text that cannot be opened gives the empty text; a write
    // that cannot be sealed (the local data is locked) is skipped and the field keeps its value.
    QString content() const;
    // The content opened, or why it could not be: a record whose content is damaged reads as the
    // empty text and keeps its stored bytes until a new text is written over them.
    TextSealer::Opened openedContent() const;
    // Returns whether the text was sealed and written.
    bool setContent(const QString& text);
    std::optional<QString> errorMessage() const;
    void setErrorMessage(const std::optional<QString>& text);
    std::optional<QString> attachmentName() const;
    void setAttachmentName(const std::optional<QString>& text);
    std::optional<QString> toolSummary() const;
    void setToolSummary(const std::optional<QString>& text);

    // Adds a line to the tool summary, keeping the last eight.
    void appendToolSummaryLine(const QString& line);
    // Replaces the summary's last line; an absent summary becomes the one line.
    void replaceLastToolSummaryLine(const QString& line);

Q_SIGNALS:
    void changed(ChatMessage::Field field);

private:
    friend class Conversation;
    void setConversation(Conversation* conversation);
    std::optional<QString> openOptional(const std::optional<QString>& sealed) const;
    void writeSealedOptional(std::optional<QString>& field, Field which, const std::optional<QString>& text);
    QStringList toolSummaryLines() const;
    void writeToolSummaryLines(const QStringList& lines);

    const TextSealer* m_sealer;
    Stored m_stored;
    Conversation* m_conversation = nullptr;
};
