/*
 * Gives each keychain status its words for a log line, and falls back to the bare number for a
 * code outside the enum.
 */
#include "platform/keychain/KeychainStatus.h"

using namespace Qt::StringLiterals;

QString statusText(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::success:
        return u"done"_s;
    case KeychainStatus::itemNotFound:
        return u"no such item"_s;
    case KeychainStatus::duplicateItem:
        return u"the item exists already"_s;
    case KeychainStatus::interactionNotAllowed:
        return u"the keyring is locked, or the item needs the user's authentication, which was not asked for"_s;
    case KeychainStatus::authenticationFailed:
        return u"the user's authentication failed"_s;
    case KeychainStatus::userCanceled:
        return u"the user cancelled the authentication"_s;
    case KeychainStatus::invalidParameter:
        return u"the request cannot be carried out as asked"_s;
    case KeychainStatus::notAvailable:
        return u"the keyring (Secret Service) that keeps the item did not answer"_s;
    case KeychainStatus::ioFailure:
        return u"the key file or its folder could not be read or written"_s;
    case KeychainStatus::damagedStore:
        return u"the key file cannot be understood and is left as it is"_s;
    }
    // Reached because the integer overload in the header casts any code to the enum: statusText(5)
    // matches no case and gives "unknown status 5". With no default label, the compiler can warn
    // about a new status that has no text.
    return u"unknown status %1"_s.arg(static_cast<std::int32_t>(status));
}
