/*
 * Summarises a chat store so that a copy can be checked against its source. fingerprint collects
 * the ids of conversations, messages and documents, and through Recorder the opened length of
 * their sealed fields. covers then compares two such prints in one direction, and
 * verificationFailure puts a failed comparison into words. The print holds ids, lengths and a
 * count of unreadable values, but no text.
 */
#include "store/ChatStoreFingerprint.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/TextSealer.h"
#include "store/ChatStoreLocation.h"
#include "store/LocalDataVault.h"
#include "store/SealedBox.h"
#include "store/SqliteRecordStore.h"
#include "support/Encoding.h"

using namespace Qt::StringLiterals;

namespace ChatStoreLocation {

namespace {

// Writes into a print it does not own; the print and the sealer must both outlive it.
class Recorder {
public:
    Recorder(Fingerprint& print, const TextSealer& sealer) : m_print(print), m_sealer(sealer) {}

    void field(QStringView kind, const QUuid& id, QStringView tag, const std::optional<QString>& stored)
    {
        // Kind, id and tag together make the key unique, for example "message:<id>:content", so
        // the fields of one row do not overwrite each other.
        QString key = kind.toString();
        key += u':';
        key += id.toString(QUuid::WithoutBraces).toUpper();
        key += u':';
        key += tag;
        // An absent field is stored as -1 and an empty one as 0, so a copy that turned one into
        // the other shows up as different. Lengths count UTF-8 bytes of the opened text.
        m_print.fieldBytes.insert(key, stored ? qint64(m_sealer.open(*stored).toUtf8().size()) : qint64(-1));
        if (isUnreadable(stored, m_sealer))
            ++m_print.unreadable;
    }

private:
    Fingerprint& m_print;
    const TextSealer& m_sealer;
};

// A one-way test: ids found only in `set` do not matter.
bool containsAll(const QSet<QUuid>& set, const QSet<QUuid>& of)
{
    for (const QUuid& id : of) {
        if (!set.contains(id))
            return false;
    }
    return true;
}

bool holdsEveryRecord(const Fingerprint& copy, const Fingerprint& source)
{
    return containsAll(copy.conversations, source.conversations) && containsAll(copy.messages, source.messages) &&
           containsAll(copy.documents, source.documents);
}

qsizetype differingFields(const Fingerprint& copy, const Fingerprint& source)
{
    qsizetype count = 0;
    for (auto it = source.fieldBytes.cbegin(); it != source.fieldBytes.cend(); ++it) {
        const auto found = copy.fieldBytes.constFind(it.key());
        // A field the copy lacks counts the same as one with another length: 120 in the source
        // against 0 or nothing in the copy adds one. Fields found only in the copy are not looked
        // at.
        if (found == copy.fieldBytes.cend() || found.value() != it.value())
            ++count;
    }
    return count;
}

}  // namespace

bool Fingerprint::operator==(const Fingerprint&) const = default;

bool Fingerprint::covers(const Fingerprint& source) const
{
    // The copy may hold more than the source and still cover it. The unreadable count takes no
    // part here, unlike in operator==.
    return holdsEveryRecord(*this, source) && differingFields(*this, source) == 0;
}

bool isUnreadable(const std::optional<QString>& value, const TextSealer& sealer)
{
    const QStringView prefix(LocalDataVault::stringPrefix);
    // Text without the prefix was not sealed, so it cannot fail to open.
    if (!value || !value->startsWith(prefix))
        return false;
    const std::optional<QByteArray> box = Base64::decode(QStringView(*value).sliced(prefix.size()));
    if (!box)
        return true;
    // A box no longer than the sealed empty text (nonce and tag) opens to the empty text anyway.
    if (box->size() <= SealedBox::minimumSize)
        return false;
    // The box is longer than a sealed empty text, so an empty result here means that opening it
    // failed.
    return sealer.open(*value).isEmpty();
}

Fingerprint fingerprint(ModelContext& context)
{
    context.loadAllMessages();  // a failed read stops the fingerprint
    Fingerprint print;
    Recorder record(print, context.sealer());
    for (const Conversation* c : context.conversations()) {
        print.conversations.insert(c->id());
        record.field(u"conversation", c->id(), u"title", c->sealedTitle());
        record.field(u"conversation", c->id(), u"summary", c->sealedRollingSummary());
    }
    for (const ChatMessage* m : context.allMessages()) {
        print.messages.insert(m->id());
        record.field(u"message", m->id(), u"content", m->sealedContent());
        record.field(u"message", m->id(), u"error", m->sealedErrorMessage());
        record.field(u"message", m->id(), u"attachment", m->sealedAttachmentName());
        record.field(u"message", m->id(), u"tools", m->sealedToolSummary());
    }
    for (const ImportedDocument* d : context.documents()) {
        print.documents.insert(d->id());
        record.field(u"document", d->id(), u"filename", d->sealedFilename());
    }
    return print;
}

Fingerprint fingerprintOfStore(const QString& storeFile, const TextSealer& sealer)
{
    // The context lives only for this call; the returned print keeps nothing that refers to it.
    ModelContext context(sealer, openWritableContainer(storeFile));
    return fingerprint(context);
}

QString verificationFailure(const Fingerprint& source, const Fingerprint& copy)
{
    // Meant for a copy that covers has already refused; for a matching one the text would speak of
    // 0 fields. Missing rows are reported without a field count.
    if (holdsEveryRecord(copy, source)) {
        return QString::number(differingFields(copy, source)) +
               u" sealed fields did not come through the copy at their original length"_s;
    }
    return u"the copy is missing rows the original has"_s;
}

}  // namespace ChatStoreLocation
