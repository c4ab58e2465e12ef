#include "app/KeychainError.h"

using namespace Qt::StringLiterals;

QString KeychainError::message() const
{
    switch (m_kind) {
    case Kind::saveFailed:
        return u"The API key could not be saved to the keyring."_s;
    case Kind::readFailed:
        return u"The API key could not be read from the keyring."_s;
    case Kind::deleteFailed:
        return u"The API key could not be removed from the keyring."_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> KeychainError::suggestion() const
{
    // The real reason (a full disk, a folder that cannot be written, the keyring's refusal) is said
    // as it is; the guess is only for a store that gave none.
    if (!m_reason.isEmpty())
        return m_reason + u" Try again once that is fixed."_s;
    return u"Try again. If the problem persists, check that your desktop's keyring is running and unlocked."_s;
}
