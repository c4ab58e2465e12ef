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
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> PersistenceError::suggestion() const
{
    if (m_kind == Kind::keyringUnavailable)
        return u"Start your keyring or log in again, then reopen the app."_s;
    return u"Restart the app. If the problem persists, use Settings → Privacy → Delete All Local Data."_s;
}
