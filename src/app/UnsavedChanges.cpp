/*
 * Words the counts of unsaved changes for the quit question and for the log. summary() builds a
 * phrase from the counts that are above zero, and lossAtQuit() wraps it in a sentence chosen by
 * the cause of the failed save.
 */
#include "app/UnsavedChanges.h"

#include "support/Constants.h"

#include <QtCore/QStringList>

using namespace Qt::StringLiterals;

namespace {

QString counted(qsizetype count, const QString& one, const QString& many)
{
    // Only exactly 1 takes the singular.
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

}  // namespace

QString UnsavedChanges::summary() const
{
    QStringList parts;
    if (replies > 0)
        parts.append(counted(replies, u"reply"_s, u"replies"_s));
    if (messages > 0)
        parts.append(counted(messages, u"message"_s, u"messages"_s));
    if (conversations > 0)
        parts.append(u"changes to "_s + counted(conversations, u"conversation"_s, u"conversations"_s));
    if (removedReplies > 0)
        parts.append(u"the removal of "_s + counted(removedReplies, u"reply"_s, u"replies"_s));
    if (others > 0) {
        // "Other" makes sense only after something else has been named, so this count must be
        // handled last. Alone, 2 gives "2 changes"; after a reply it gives "2 other changes".
        parts.append(parts.isEmpty() ? counted(others, u"change"_s, u"changes"_s)
                                     : counted(others, u"other change"_s, u"other changes"_s));
    }
    // With no parts, value(0) gives an empty string instead of reading out of range. From two
    // parts on, the last is joined with "and": 2 replies, 1 message and 1 other give "2 replies, 1
    // message and 1 other change".
    if (parts.size() < 2)
        return parts.value(0);
    const QString last = parts.takeLast();
    return parts.join(u", "_s) + u" and "_s + last;
}

QString UnsavedChanges::lossAtQuit(const PersistenceError& failure, bool replyArriving) const
{
    const QString app = QString::fromUtf16(Constants::displayName);
    // "Changes to 1 conversation" are several.
    const QString them = total() == 1 && conversations == 0 ? u"it"_s : u"them"_s;
    QString what = summary();
    // Indexing an empty string is not allowed, hence the check. A leading digit stays as it is;
    // "changes to" and "the removal of" get their capital.
    if (!what.isEmpty())
        what[0] = what[0].toUpper();
    // The endings carry their own leading comma or space, so each case below can append them
    // directly, and an empty arriving adds nothing.
    const QString quit = u", or quit and lose "_s + them + u"."_s;
    const QString arriving = replyArriving ? u' ' + replyCutOffAtQuit() : QString();
    switch (failure.cause()) {
    case PersistenceError::Cause::diskFull:
        return what + u" could not be saved because the disk is full. Free some space and "_s + app + u" saves "_s +
               them + quit + arriving;
    case PersistenceError::Cause::noAccess: {
        const QString folder = failure.folder().isEmpty() ? u"its folder"_s : failure.folder();
        return what + u" could not be saved because "_s + app + u" cannot write to "_s + folder +
               u". Make sure the folder belongs to you and that you can write to it, and "_s + app + u" saves "_s +
               them + quit + arriving;
    }
    case PersistenceError::Cause::readOnly: {
        const QString folder = failure.folder().isEmpty() ? u"its folder"_s : failure.folder();
        return what + u" could not be saved because "_s + folder +
               u" is on a file system that is mounted read-only. Mount it so that it can be written, and "_s + app +
               u" saves "_s + them + quit + arriving;
    }
    // These causes offer the user nothing to put right, so they leave the switch for the general
    // sentence below, which relies on the automatic retry.
    case PersistenceError::Cause::damaged:
    case PersistenceError::Cause::unknown:
        break;
    }
    return what + u" could not be saved. Keep "_s + app + u" open and it tries again on its own"_s + quit + arriving;
}

QString UnsavedChanges::replyCutOffAtQuit() { return u"A reply is still arriving; quitting cuts it off."_s; }

QString UnsavedChanges::logSummary() const
{
    // Each arg() fills the lowest numbered marker left, so the calls must stay in the order of the
    // markers.
    return u"%1 reply(ies), %2 message(s), %3 conversation(s), %4 removed reply(ies) and %5 other change(s)"_s
        .arg(replies)
        .arg(messages)
        .arg(conversations)
        .arg(removedReplies)
        .arg(others);
}
