/*
 * Converts an authorization to its name and back, with the switch as the only table of names.
 */
#include "platform/notify/NotificationAuthorization.h"

using namespace Qt::StringLiterals;

QString notificationAuthorizationName(NotificationAuthorization authorization)
{
    switch (authorization) {
    case NotificationAuthorization::notDetermined:
        return u"notDetermined"_s;
    case NotificationAuthorization::denied:
        return u"denied"_s;
    case NotificationAuthorization::authorized:
        return u"authorized"_s;
    }
    // Reached only for a value outside the enumerators; gives a null string.
    return {};
}

std::optional<NotificationAuthorization> notificationAuthorizationFromName(const QString& name)
{
    // A new enumerator must be added here too. Matching is exact, so "Denied" gives nullopt.
    for (const NotificationAuthorization value : {NotificationAuthorization::notDetermined,
                                                  NotificationAuthorization::denied,
                                                  NotificationAuthorization::authorized}) {
        if (notificationAuthorizationName(value) == name)
            return value;
    }
    return std::nullopt;
}
