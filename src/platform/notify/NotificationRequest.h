#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

// A button of a notification: `key` comes back when the user chooses it. The key "default" is the
// notification itself being clicked.
struct NotificationAction {
    QString key;
    QString label;
    bool operator==(const NotificationAction&) const = default;
};

// One notification to show. A later request with the same identifier replaces the earlier one.
struct NotificationRequest {
    QString identifier;
    QString title;
    QString body;  // plain text; empty: none
    bool playsSound = false;
    // Handed back with the identifier when the user opens the notification.
    QVariantMap userInfo;
    // Shown only where the notification server supports actions.
    QList<NotificationAction> actions;
    bool operator==(const NotificationRequest&) const = default;
};
