/*
 * Turns a keychain place into its stored text and back; both directions use the texts in toRaw, so
 * they cannot drift apart.
 */
#include "platform/keychain/KeychainPlace.h"

using namespace Qt::StringLiterals;

QString toRaw(KeychainPlace place)
{
    switch (place) {
    case KeychainPlace::secretService:
        return u"secretService"_s;
    case KeychainPlace::protectedFile:
        return u"protectedFile"_s;
    case KeychainPlace::memory:
        return u"memory"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<KeychainPlace> keychainPlaceFromRaw(const QString& raw)
{
    // A place left out of this list could be written but not read back.
    for (const KeychainPlace place : {KeychainPlace::secretService, KeychainPlace::protectedFile, KeychainPlace::memory}) {
        if (raw == toRaw(place))
            return place;
    }
    return std::nullopt;
}
