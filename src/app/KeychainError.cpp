#include "app/KeychainError.h"

using namespace Qt::StringLiterals;

QString KeychainError::message() const
{
    switch (m_kind) {
    case Kind::saveFailed:
        return u"The API key could not be saved to the Keychain."_s;
    case Kind::readFailed:
        return u"The API key could not be read from the Keychain."_s;
    case Kind::deleteFailed:
        return u"The API key could not be removed from the Keychain."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> KeychainError::suggestion() const
{
    return u"Try again. If the problem persists, check Keychain Access for a locked or damaged keychain."_s;
}
