/*
 * Words the failures of opening and saving the conversation store for the user. Both public
 * functions choose by kind first; for a store that could not be opened or saved, the cause then
 * picks the sentence, with the folder and the system's own text filled in where they are known.
 * Failures of the encryption key are worded by whether the key lives in a key file or in the
 * keyring. Advice that deletes data appears only for a key that is damaged, missing or unreadable.
 */
#include "app/PersistenceError.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

namespace {

// No length is passed, so the constant has to end in a null character.
QString appName() { return QString::fromUtf16(Constants::displayName); }

// What a failed save leaves, said after every save failure's own advice.
QString keptAndRetried()
{
    return u"What is on screen stays here, and "_s + appName() + u" saves it again on its own."_s;
}

}  // namespace

QString PersistenceError::message() const
{
    switch (m_kind) {
    case Kind::storeUnavailable:
        return openMessage();
    case Kind::saveFailed:
        return saveMessage();
    case Kind::keyringUnavailable:
        return u"Your conversations cannot be opened because the keyring is not available."_s;
    case Kind::keyDamaged:
        // A set m_keyFile means the key is kept in that file, and its path is named; otherwise the
        // keyring is.
        return m_keyFile ? u"Your conversations cannot be opened because the key they are encrypted with is damaged "
                           u"in the key file %1."_s.arg(*m_keyFile)
                         : u"Your conversations cannot be opened because the key they are encrypted with is damaged "
                           u"in the keyring."_s;
    case Kind::keyMissing:
        return m_keyFile ? u"Your conversations cannot be opened because the key they are encrypted with is missing "
                           u"from the key file %1."_s.arg(*m_keyFile)
                         : u"Your conversations cannot be opened because the key they are encrypted with is missing "
                           u"from the keyring."_s;
    case Kind::keyFileUnreadable:
        return u"Your conversations cannot be opened because the key file %1, which holds the key they are "
               u"encrypted with, is damaged or cannot be read."_s.arg(m_keyFile.value_or(QString()));
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> PersistenceError::suggestion() const
{
    // Handled apart from the other key failures: the key may be intact in a keyring that is merely
    // not running, so neither a restore nor starting over is suggested.
    if (m_kind == Kind::keyringUnavailable)
        return u"Start your keyring or log in again, then reopen the app."_s;
    if (m_kind == Kind::keyDamaged || m_kind == Kind::keyMissing || m_kind == Kind::keyFileUnreadable) {
        // The first part says what is still there. A damaged key or key file is listed as kept; a
        // missing key leaves only the conversations and notes to name.
        const QString kept =
            m_kind == Kind::keyDamaged
                ? u"Nothing was changed: your conversations and notes, and the damaged key, are kept as they were."_s
            : m_kind == Kind::keyFileUnreadable
                ? u"Nothing was changed: your conversations and notes, and the key file, are kept as they were."_s
                : u"Nothing was changed: your conversations and notes are kept as they were."_s;
        // A key missing from the keyring thus gives "Nothing was changed: …", then "Restore your
        // keyring from a backup and reopen the app", then the way to start over.
        const QString restore = m_keyFile ? u"Restore the key file from a backup and reopen the app"_s
                                          : u"Restore your keyring from a backup and reopen the app"_s;
        return kept + u' ' + restore +
               u", or start over with Settings → Privacy → Delete All Local Data, which removes them for good."_s;
    }
    // Never advice that deletes: the store's files hold the user's conversations.
    return m_kind == Kind::saveFailed ? saveSuggestion() : openSuggestion();
}

QString PersistenceError::systemSaid() const
{
    // Ends in a space so that the caller can append its advice directly: "disk I/O error" becomes
    // "The system said: disk I/O error. " and no text at all adds nothing.
    return m_systemText.isEmpty() ? QString() : u"The system said: "_s + m_systemText + u". "_s;
}

QString PersistenceError::openMessage() const
{
    // With no folder known, the short sentence names no place and says nothing about files.
    if (m_folder.isEmpty())
        return u"Local storage could not be opened."_s;
    return appName() + u" could not open its conversation store in "_s + m_folder +
           u". The files were left as they are."_s;
}

QString PersistenceError::openSuggestion() const
{
    // A known cause returns advice that fits it. Only an unknown one leaves the switch, to quote
    // the system's text and give general checks.
    switch (m_cause) {
    case Cause::diskFull:
        return u"The disk is full. Free some space on this computer, then reopen the app."_s;
    case Cause::noAccess:
        return u"The folder cannot be read or written. Check that it belongs to you and that you can read and "
               u"write it, then reopen the app."_s;
    case Cause::readOnly:
        return u"The folder is on a file system that is mounted read-only, so nothing can be written there. Mount it "
               u"so that it can be written, then reopen the app."_s;
    case Cause::damaged:
        return u"The store's files look damaged. If you have a backup of the folder, put it back, then reopen the "
               u"app."_s;
    case Cause::unknown:
        break;
    }
    return systemSaid() +
           u"Check that the disk has free space and that you can read and write the folder, then reopen the app."_s;
}

QString PersistenceError::saveMessage() const
{
    switch (m_cause) {
    case Cause::diskFull:
        return u"The conversation could not be saved because the disk is full."_s;
    case Cause::noAccess:
        // The folder is named when it is known, so that the user can find what to repair; the
        // sentence after it works without one.
        if (!m_folder.isEmpty())
            return u"The conversation could not be saved because "_s + appName() + u" cannot write to "_s + m_folder +
                   u"."_s;
        return u"The conversation could not be saved because its folder cannot be written."_s;
    case Cause::readOnly:
        if (!m_folder.isEmpty())
            return u"The conversation could not be saved because "_s + m_folder +
                   u" is on a file system that is mounted read-only."_s;
        return u"The conversation could not be saved because its folder is on a file system that is mounted "
               u"read-only."_s;
    // Damage gets no wording of its own when saving: here and in saveSuggestion() it reads as an
    // unknown cause does, while openSuggestion() treats it separately.
    case Cause::damaged:
    case Cause::unknown:
        break;
    }
    return u"The conversation could not be saved."_s;
}

QString PersistenceError::saveSuggestion() const
{
    switch (m_cause) {
    case Cause::diskFull:
        // Known causes give the user's step first and then say that saving is tried again, so
        // nobody thinks the conversation has to be typed anew.
        return u"Free some space on this computer. "_s + keptAndRetried();
    case Cause::noAccess:
        return u"Check that the folder belongs to you and that you can write to it. "_s + keptAndRetried();
    case Cause::readOnly:
        return u"Mount the file system so that it can be written. "_s + keptAndRetried();
    case Cause::damaged:
    case Cause::unknown:
        break;
    }
    // Completes the sentence below, which ends in "write to" and a place, even when no folder was
    // recorded.
    const QString where = m_folder.isEmpty() ? u"the app's data folder"_s : m_folder;
    // No definite step can be named here, so the promise to save again comes first and the checks
    // apply only if the failure goes on.
    return systemSaid() + keptAndRetried() +
           u" If this keeps happening, check that the disk has free space and that you can write to "_s + where +
           u"."_s;
}
