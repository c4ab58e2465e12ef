/*
 * Builds the text shown when a deletion could not be written. A store failure is turned into a
 * reason string when the error is made, so the error keeps text and not the failure itself. Later,
 * message() joins what was not deleted with that reason, and suggestion() picks singular or plural
 * wording from the item and the count.
 */
#include "app/DeletionError.h"

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// strerror returns text in the locale's encoding, in a buffer a later call may overwrite, so it is
// converted and copied at once.
QString systemWords(int systemErrno) { return QString::fromLocal8Bit(std::strerror(systemErrno)); }

}  // namespace

DeletionError DeletionError::ofStore(Item item, const PersistenceError& failure, qsizetype count)
{
    return DeletionError(item, reasonOf(failure), count);
}

QString DeletionError::reasonOf(const PersistenceError& failure)
{
    // A full disk and a read-only one always get the standard system words. The other causes
    // prefer the failure's own text and fall back to a fixed one when it is empty.
    switch (failure.cause()) {
    case PersistenceError::Cause::diskFull:
        // Also a file size limit or a quota: to the user, the disk has no room for it.
        return systemWords(ENOSPC);
    case PersistenceError::Cause::readOnly:
        return systemWords(EROFS);
    case PersistenceError::Cause::noAccess:
        return failure.systemText().isEmpty() ? systemWords(EACCES) : failure.systemText();
    case PersistenceError::Cause::damaged:
        return failure.systemText().isEmpty() ? u"The conversation store is damaged"_s : failure.systemText();
    case PersistenceError::Cause::unknown:
        break;
    }
    return failure.systemText().isEmpty() ? u"The conversation store could not be written"_s : failure.systemText();
}

QString DeletionError::message() const
{
    QString what;
    switch (m_item) {
    case Item::conversation:
        what = u"The conversation was not deleted"_s;
        break;
    case Item::conversations:
        what = m_count == 1 ? u"1 conversation was not deleted"_s
                            : u"%1 conversations were not deleted"_s.arg(m_count);
        break;
    case Item::history:
        what = u"Your conversation history was not deleted"_s;
        break;
    case Item::documents:
        what = u"The document records were not deleted"_s;
        break;
    case Item::note:
    case Item::undoneNote:
        what = m_count == 1 ? u"The note was not deleted"_s : u"The notes were not deleted"_s;
        break;
    case Item::notes:
        what = u"Your notes were not deleted"_s;
        break;
    }
    // Trailing full stops are dropped because one is added below: "No space left on device." ends
    // with one stop, not two. A reason of nothing but spaces or stops counts as empty, which
    // leaves out the colon.
    QString reason = m_reason.trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    return reason.isEmpty() ? what + u'.' : what + u": "_s + reason + u'.';
}

std::optional<QString> DeletionError::suggestion() const
{
    // For conversations, note and undoneNote the count decides: 1 is singular, while 0 or 3 is
    // plural. Otherwise documents and notes are always plural, and conversation and history always
    // singular, whatever the count.
    const bool several = m_item == Item::conversations || m_item == Item::note || m_item == Item::undoneNote
                             ? m_count != 1
                                                                               : m_item == Item::documents || m_item == Item::notes;
    return (several ? u"They are still on this computer."_s : u"It is still on this computer."_s) +
           u" Free some space or make the folder writable, then delete "_s + (several ? u"them"_s : u"it"_s) +
           u" again."_s;
}
