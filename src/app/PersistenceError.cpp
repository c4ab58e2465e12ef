#include "app/PersistenceError.h"

using namespace Qt::StringLiterals;

QString PersistenceError::message() const
{
    switch (m_kind) {
    case Kind::storeUnavailable:
        return u"Local storage could not be opened."_s;
    case Kind::saveFailed:
        return u"The conversation could not be saved."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> PersistenceError::suggestion() const
{
    return u"Restart the app. If the problem persists, use Settings → Privacy → Delete All Local Data."_s;
}
