#pragma once

#include "platform/notify/NotificationAuthorization.h"
#include "platform/notify/NotificationRequest.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>

// The desktop's notification centre as the application uses it: whether it may post, posting and
// removing notifications by identifier, and the user opening one. The application uses
// DBusNotificationCenter; tests use FakeNotificationCenter. Main thread only; every answer comes
// later, from the main thread's event loop, never from inside the call.
class NotificationCenter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Reads whether the application may post notifications.
    virtual void readAuthorization(std::function<void(NotificationAuthorization)> done) = 0;
    // Asks the user, where the desktop asks, whether the application may post; answers whether it may.
    virtual void requestAuthorization(std::function<void(bool granted)> done) = 0;
    // Shows `request`; `done` gets an empty text once the centre accepted it, else why it did not.
    virtual void post(const NotificationRequest& request, std::function<void(const QString& error)> done) = 0;
    // Takes away the notifications with these identifiers, shown or still being posted.
    virtual void remove(const QStringList& identifiers) = 0;
    // Takes away every notification of the application, shown or still being posted.
    virtual void removeAll() = 0;

Q_SIGNALS:
    // What readAuthorization answers may have changed (a notification server came or went).
    void authorizationMayHaveChanged();
    // The user opened the application's notification `identifier` through `action` ("default" for
    // a click on the notification itself); `userInfo` is what the request carried.
    void actionInvoked(const QString& identifier, const QString& action, const QVariantMap& userInfo);
};
