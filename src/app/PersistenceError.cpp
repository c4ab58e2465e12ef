#include "app/PersistenceError.h"

using namespace Qt::StringLiterals;

QString PersistenceError::message() const
{
    switch (m_kind) {
    case Kind::storeUnavailable:
        return u"Local storage could not be opened."_s;
    case Kind::saveFailed:
        return u"The conversation could not be saved."_s;
    case Kind::keyringUnavailable:
        return u"Your conversations cannot be opened because the keyring is not available."_s;
    case Kind::keyDamaged:
        return m_keyFile ? u"Your conversations cannot be opened because the key they are encrypted with is damaged "
                           u"in the key file %1."_s.arg(*m_keyFile)
                         : u"Your conversations cannot be opened because the key they are encrypted with is damaged "
                           u"in the keyring."_s;
    case Kind::keyMissing:
        return m_keyFile ? u"Your conversations cannot be opened because the key they are encrypted with is missing "
                           u"from the key file %1."_s.arg(*m_keyFile)
                         : u"Your conversations cannot be opened because the key they are encrypted with is missing "
                           u"from the keyring."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> PersistenceError::suggestion() const
{
    if (m_kind == Kind::keyringUnavailable)
        return u"Start your keyring or log in again, then reopen the app."_s;
    if (m_kind == Kind::keyDamaged || m_kind == Kind::keyMissing) {
        const QString kept = m_kind == Kind::keyDamaged
                                 ? u"Nothing was changed: your conversations and notes, and the damaged key, are kept "
                                   u"as they were."_s
                                 : u"Nothing was changed: your conversations and notes are kept as they were."_s;
        const QString restore = m_keyFile ? u"Restore the key file from a backup and reopen the app"_s
                                          : u"Restore your keyring from a backup and reopen the app"_s;
        return kept + u' ' + restore +
               u", or start over with Settings → Privacy → Delete All Local Data, which removes them for good."_s;
    }
    return u"Restart the app. If the problem persists, use Settings → Privacy → Delete All Local Data."_s;
}
