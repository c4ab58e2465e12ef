/*
 * Turns a place into the short text shown to the user, taking the name for ownService from
 * Constants instead of spelling it here.
 */
#include "network/NetworkPlace.h"

#include "support/Constants.h"

using namespace Qt::StringLiterals;

QString label(NetworkPlace place)
{
    switch (place) {
    case NetworkPlace::thisMac:
        return u"This computer"_s;
    case NetworkPlace::yourNetwork:
        return u"Your network"_s;
    case NetworkPlace::ownService:
        return QString::fromUtf16(Constants::productWord);
    case NetworkPlace::thirdParty:
        return u"Third party"_s;
    }
    Q_UNREACHABLE();
    return {};
}
