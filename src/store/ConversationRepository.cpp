/*
 * Adds, titles, copies, settles and deletes the records of one model context and tells others how
 * saving went. Changes that add or alter records are made in the context first and then pass
 * through save(), which on failure remembers the error, updates the account of unsaved changes,
 * tells the observers and throws. Deletions take a separate path through removeWritten(), which
 * neither sets the remembered failure nor calls the observers.
 */
#include "store/ConversationRepository.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "app/TextSealer.h"
#include "app/UnsavedAccount.h"
#include "store/StoreFailure.h"

#include "support/Log.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Both limits count characters as the user sees them, not UTF-16 units. The ellipsis of a cut
// title comes on top of the 42.
constexpr int kTitleLength = 42;
constexpr int kRenameLength = 80;

// Line breaks as people see them; "\r\n" counts as one.
const QRegularExpression& lineBreaks()
{
    // The pair stands first in the alternation so that "\r\n" is matched whole; behind the single
    // characters it would count as two breaks with an empty line between them.
    static const QRegularExpression pattern(u"\r\n|[\n\x0B\x0C\r\u0085\u2028\u2029]"_s);
    return pattern;
}

// The first `count` user-perceived characters of `text`, and whether anything was left out.
std::pair<QString, bool> leadingCharacters(const QString& text, int count)
{
    // Cutting at grapheme boundaries keeps a letter with its combining mark, or an emoji made of
    // several code points, in one piece.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `count` was reached, so all of it fits: "abc" with a count of 5
        // gives boundaries 1, 2 and 3, then -1.
        if (next < 0)
            return {text, false};
        position = next;
        ++seen;
    }
    // A text of exactly `count` characters also gets here, with `position` at its end, and is
    // therefore not reported as cut.
    return {text.left(position), position < text.size()};
}

// Trims spaces and tabs (not line breaks) from both ends.
QString trimWhiteSpace(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // The tab is a control character and not in the Separator_Space category, so it has to be
    // named; the no-break space is covered by the category.
    const auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (start < end && isSpace(text[start]))
        ++start;
    while (end > start && isSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Gives an untitled conversation `title`; returns whether its stored title changed.
bool titleIfUntitled(Conversation& conversation, const QString& title)
{
    if (!conversation.isUntitled() || title == conversation.title())
        return false;
    // The stored form shows whether the title was taken: when setTitle skips it, the sealed value
    // stays the same and the caller has nothing to save.
    const QString before = conversation.sealedTitle();
    conversation.setTitle(title);  // skipped while locked
    return conversation.sealedTitle() != before;
}

// The title an untitled conversation takes as its messages would have given it, one by one: the
// first user message that yields a title, else "New Conversation".
QString titleFromMessages(const Conversation& conversation)
{
    for (const ChatMessage* message : conversation.orderedMessages()) {
        if (message->role() != MessageRole::user)
            continue;
        // A user message without text yields "New Conversation", so it is passed over and the next
        // user message gets its turn.
        const QString title = ConversationRepository::titleFromFirstMessage(message->content());
        if (title != Conversation::newConversationTitle())
            return title;
    }
    return Conversation::newConversationTitle();
}

}  // namespace

ConversationRepository::ConversationRepository(ModelContext& context, std::function<QDateTime()> now,
                                               UnsavedAccount* unsaved)
    : m_context(&context), m_now(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); }),
      m_unsaved(unsaved)
{
}

ConversationRepository::~ConversationRepository()
{
    // What this store held unwritten goes with it (a store closed to be erased, or at the end).
    if (m_unsaved)
        m_unsaved->clear(unsavedPiece());
}

QString ConversationRepository::unsavedPiece() { return u"store"_s; }

void ConversationRepository::reportUnsaved()
{
    if (!m_unsaved)
        return;
    const UnsavedChanges unsaved = m_context->unsavedChanges();
    // Pending changes count as unsaved only after a save has failed; those still waiting for their
    // first save are not reported.
    if (!m_lastFailure || unsaved.isEmpty()) {
        m_unsaved->clear(unsavedPiece());
        return;
    }
    // The report carries a way to try again. A retry that fails comes back here through save() and
    // files a new report, which is why the exception can be dropped. The lambda holds this
    // repository, so the report must not outlive it; the destructor clears it.
    m_unsaved->report(unsavedPiece(), {unsaved.lossAtQuit(*m_lastFailure, false), [this] {
                                           try {
                                               save();
                                           } catch (const PersistenceError&) {
                                               // Reported again by the save.
                                           }
                                       }});
}

QList<Conversation*> ConversationRepository::allConversations() const
{
    QList<Conversation*> all = m_context->conversations();
    std::stable_sort(all.begin(), all.end(),
                     [](const Conversation* a, const Conversation* b) { return a->updatedAt() > b->updatedAt(); });
    return all;
}

Conversation* ConversationRepository::mostRecentConversation() const
{
    Conversation* latest = nullptr;
    for (Conversation* c : m_context->conversations()) {
        // Strictly later, so among equal times the first in the store's order wins, which is also
        // the one allConversations() puts first. With no conversations the result is null.
        if (!latest || c->updatedAt() > latest->updatedAt())
            latest = c;
    }
    return latest;
}

Conversation* ConversationRepository::conversation(const QUuid& id) const { return m_context->conversation(id); }

void ConversationRepository::save()
{
    try {
        m_context->save();
    } catch (const std::exception& error) {
        const QString systemText = StoreFailure::systemTextOf(error);
        Log::persistence().error(u"Save failed: %1%2", QString::fromUtf8(error.what()),
                                 systemText.isEmpty() ? QString() : u" ("_s + systemText + u')');
        const PersistenceError failure = StoreFailure::saveFailed(error, m_context->storageFolder());
        // Must be set before reportUnsaved(), which reads it; with no failure remembered the
        // report would be cleared instead of filed.
        m_lastFailure = failure;
        reportUnsaved();
        notifySaveObservers(failure);
        throw failure;
    }
    // Reset before reportUnsaved(), so that the report of an earlier failure is cleared.
    m_lastFailure.reset();
    reportUnsaved();
    notifySaveObservers(std::nullopt);
}

void ConversationRepository::addSaveObserver(const void* owner, SaveObserver observer)
{
    // An owner that registers again replaces its earlier observer instead of being told twice.
    removeSaveObserver(owner);
    m_saveObservers.append({owner, std::move(observer)});
}

void ConversationRepository::removeSaveObserver(const void* owner)
{
    m_saveObservers.removeIf([owner](const auto& entry) { return entry.first == owner; });
}

void ConversationRepository::notifySaveObservers(const std::optional<PersistenceError>& failure)
{
    // A copy: an observer may remove itself.
    const QList<std::pair<const void*, SaveObserver>> observers = m_saveObservers;
    // Observers added or removed during this round take effect from the next notification.
    for (const auto& [owner, observer] : observers)
        observer(failure);
}

QString ConversationRepository::titleFromFirstMessage(const QString& content)
{
    // Trimming before the split drops leading blank lines, so the first piece is the first line
    // with text: "\n\n Hello\nWorld" gives "Hello".
    const QString firstLine = content.trimmed().split(lineBreaks()).value(0);
    const auto [head, cut] = leadingCharacters(firstLine, kTitleLength);
    // The cut can fall just behind a space, which is trimmed so that the ellipsis does not follow
    // a gap.
    if (cut)
        return trimWhiteSpace(head) + u'\u2026';
    if (firstLine.isEmpty())
        return Conversation::newConversationTitle();
    return firstLine;
}

QString ConversationRepository::cleanedTitle(const QString& text)
{
    // Joined before the cut, so the limit counts across all lines: "Trip\r\nto Rome" becomes "Trip
    // to Rome", 12 characters.
    const QString joined = text.split(lineBreaks()).join(u' ').trimmed();
    if (joined.isEmpty())
        return {};
    // Unlike a title taken from a message, a shortened name gets no ellipsis.
    return trimWhiteSpace(leadingCharacters(joined, kRenameLength).first);
}

void ConversationRepository::link(ChatMessage* message, Conversation* conversation)
{
    conversation->addMessage(message);
    m_context->insert(message);
    conversation->setUpdatedAt(m_now());
    // The title comes from this message alone; earlier user messages that could not give one are
    // looked at again only by nameUntitledConversations().
    if (message->role() == MessageRole::user)
        titleIfUntitled(*conversation, titleFromFirstMessage(message->content()));
}

void ConversationRepository::appendMessage(ChatMessage* message, Conversation* conversation)
{
    link(message, conversation);
    save();
}

void ConversationRepository::appendAllOrNothing(const QList<ChatMessage*>& messages, Conversation* conversation,
                                                const QList<ImportedDocument*>& documents)
{
    // Taken before the first change, to be put back if the save fails. The sealed form tells
    // whether linking changed the title, and the readable form is what setTitle needs to restore
    // it.
    const QString sealedTitle = conversation->stored().sealedTitle;
    const QString title = conversation->title();
    const QDateTime updatedAt = conversation->updatedAt();
    for (ChatMessage* message : messages)
        link(message, conversation);
    for (ImportedDocument* document : documents)
        m_context->insert(document);
    try {
        save();
    } catch (...) {
        // By the time save() throws, it has already reported these records as unsaved. They are
        // removed first and the account is brought up to date afterwards, so that a retry from it
        // cannot write them.
        for (ImportedDocument* document : documents)
            m_context->remove(document);
        for (ChatMessage* message : messages)
            m_context->remove(message);
        // Set back only when linking changed it, so a title that was not touched is not sealed
        // again.
        if (conversation->stored().sealedTitle != sealedTitle)
            conversation->setTitle(title);
        conversation->setUpdatedAt(updatedAt);
        // What was taken back is nothing the store still has to write.
        reportUnsaved();
        throw;
    }
}

void ConversationRepository::nameUntitledConversations()
{
    bool named = false;
    for (Conversation* conversation : m_context->conversations()) {
        // The operator |= does not short-circuit, so later conversations are still titled once
        // `named` is true.
        if (conversation->isUntitled())
            named |= titleIfUntitled(*conversation, titleFromMessages(*conversation));
    }
    if (named)
        save();
}

void ConversationRepository::rename(Conversation* conversation, const QString& text)
{
    const QString cleaned = cleanedTitle(text);
    // The cleaned text is what gets compared, so entering " Plans " for a conversation titled
    // "Plans" neither changes nor saves anything.
    if (cleaned.isEmpty() || conversation->title() == cleaned)
        return;
    conversation->setTitle(cleaned);
    save();
}

Conversation* ConversationRepository::copyIntoStore(const Conversation& source,
                                                    const QList<ImportedDocument*>& sourceDocuments)
{
    // Texts are read through the source's getters and given to new records built with this store's
    // sealer, so no sealed value is carried over from the other store.
    const TextSealer& sealer = m_context->sealer();
    auto* copy = new Conversation(sealer, source.id(), source.title(), source.createdAt());
    copy->setUpdatedAt(source.updatedAt());
    if (const auto summary = source.rollingSummary())
        copy->setRollingSummary(*summary);
    m_context->insert(copy);

    QSet<QUuid> attachments;
    for (const ChatMessage* from : source.orderedMessages()) {
        auto* message = new ChatMessage(sealer, from->id(), from->role(), from->content(), from->createdAt(),
                                        from->status(), from->attachmentID(), from->attachmentName());
        if (const auto error = from->errorMessage())
            message->setErrorMessage(*error);
        if (const auto summary = from->toolSummary())
            message->setToolSummary(*summary);
        message->setSourceDomains(from->sourceDomains());
        message->setHitTokenLimit(from->hitTokenLimit());
        message->setPlaceRaw(from->placeRaw());
        copy->addMessage(message);
        m_context->insert(message);
        if (from->attachmentID())
            attachments.insert(*from->attachmentID());
    }

    for (const ImportedDocument* document : sourceDocuments) {
        // A document that no copied message refers to is left out. The other way round, a message
        // whose document is not in `sourceDocuments` still keeps its attachment identifier,
        // without a record here.
        if (!attachments.contains(document->id()))
            continue;
        m_context->insert(new ImportedDocument(sealer, document->id(), document->filename(), document->fileExtension(),
                                               document->fileSizeBytes(), document->extractedCharacterCount(),
                                               document->wasTruncated(), document->importedAt()));
    }

    // When this save fails, the copy stays pending in the context and a later save can still write
    // it; nothing is taken back as in appendAllOrNothing().
    save();
    return copy;
}

qsizetype ConversationRepository::settleUnfinishedReplies(const std::function<void(ChatMessage&)>& alsoSettle)
{
    qsizetype settled = 0;
    // Reads every conversation's messages, as the start-up's removal of empty conversations does
    // right after; a conversation whose messages cannot be read stays as it is.
    for (ChatMessage* message : m_context->allMessages()) {
        const MessageStatus status = message->status();
        if (status != MessageStatus::pending && status != MessageStatus::streaming)
            continue;
        message->setStatus(MessageStatus::cancelled);
        // Not stopped by the user: the reply says why it ends where it does (when it can be sealed).
        message->setErrorMessage(ChatMessage::closedBeforeSavedNote());
        // Runs once the status and the note are set, so it sees the reply as cancelled, and what
        // it changes is written by the save below.
        if (alsoSettle)
            alsoSettle(*message);
        ++settled;
    }
    if (settled == 0)
        return 0;
    Log::persistence().info(u"Marked %1 reply(ies) left unfinished by an earlier run as cancelled", qint64(settled));
    save();
    return settled;
}

void ConversationRepository::removeWritten(const QList<Conversation*>& conversations,
                                           const QList<ChatMessage*>& messages,
                                           const QList<ImportedDocument*>& documents, DeletionError::Item item,
                                           qsizetype count)
{
    try {
        // The context lets go of the records only after the store has, so a failure leaves nothing
        // to put back here.
        m_context->removeWritten(conversations, messages, documents);
    } catch (const std::exception& error) {
        const PersistenceError failure = StoreFailure::saveFailed(error, m_context->storageFolder());
        // m_lastFailure is left alone: a refused deletion adds nothing that waits to be written,
        // and setting it would make reportUnsaved() report changes that no save has failed on.
        const DeletionError notDeleted = DeletionError::ofStore(item, failure, count);
        Log::persistence().error(u"A deletion could not be written, nothing was deleted: %1",
                                 QString::fromUtf8(error.what()));
        throw notDeleted;
    }
    // Changes of the deleted records that were waiting to be written went with them.
    reportUnsaved();
}

void ConversationRepository::deleteConversations(const QList<Conversation*>& conversations, DeletionError::Item item)
{
    // Returning here spares the store an empty write, so removeEmptyConversations() can pass on
    // its list unchecked.
    if (conversations.isEmpty())
        return;
    removeWritten(conversations, {}, {}, item, conversations.size());
}

void ConversationRepository::deleteDocuments(const QList<ImportedDocument*>& documents)
{
    if (documents.isEmpty())
        return;
    removeWritten({}, {}, documents, DeletionError::Item::documents, documents.size());
}

void ConversationRepository::removeEmptyConversations(const std::optional<QUuid>& keep)
{
    QList<Conversation*> empty;
    for (Conversation* c : allConversations()) {
        // Skipped before its messages are looked at, so this conversation stays even when it is
        // empty.
        if (keep && c->id() == *keep)
            continue;
        if (c->messages().isEmpty())
            empty.append(c);
    }
    deleteConversations(empty, DeletionError::Item::conversations);
}

void ConversationRepository::prune(std::optional<qint64> retentionSeconds, const QDateTime& now)
{
    if (!retentionSeconds)
        return;
    // With a retention of 86400 seconds and `now` at noon on the 2nd, the cutoff is noon on the
    // 1st, and a conversation updated exactly then stays. A retention of 0 is not the same as
    // none: it expires everything updated before `now`.
    const QDateTime cutoff = now.addSecs(-*retentionSeconds);
    QList<Conversation*> expired;
    for (Conversation* c : m_context->conversations()) {
        if (c->updatedAt() < cutoff)
            expired.append(c);
    }
    if (expired.isEmpty())
        return;
    // Throws when the deletion cannot be written, so the log line below appears only after a
    // success. From here on `expired` points to records that have left the context, and only its
    // size is used.
    deleteConversations(expired, DeletionError::Item::conversations);
    Log::persistence().info(u"Pruned %1 conversations past retention window", qint64(expired.size()));
}

void ConversationRepository::deleteAll()
{
    // Messages without a conversation are listed separately, because the others go with theirs.
    // The count for the error covers conversations only, so it can be 0 while such messages are
    // being deleted.
    removeWritten(m_context->conversations(), m_context->messagesWithoutConversation(), {},
                  DeletionError::Item::history, m_context->conversations().size());
}
