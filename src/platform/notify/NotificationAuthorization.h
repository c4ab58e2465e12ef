#pragma once

#include <QtCore/QString>

#include <optional>

// Whether the desktop lets the application post notifications.
enum class NotificationAuthorization {
    notDetermined,  // not asked yet
    denied,         // nothing may be posted
    authorized,     // notifications are shown
};

QString notificationAuthorizationName(NotificationAuthorization authorization);
std::optional<NotificationAuthorization> notificationAuthorizationFromName(const QString& name);
