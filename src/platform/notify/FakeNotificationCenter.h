#pragma once

#include "platform/notify/NotificationCenter.h"

#include <QtCore/QList>

#include <functional>

// A notification centre for tests. It answers from the event loop, as the real one does; a
// permission request stays open until the test answers it, and with holdPosts a post stays open
// until the test completes it, so tests can act while the centre is still working.
class FakeNotificationCenter final : public NotificationCenter {
    Q_OBJECT

public:
    explicit FakeNotificationCenter(QObject* parent = nullptr);

    void readAuthorization(std::function<void(NotificationAuthorization)> done) override;
    void requestAuthorization(std::function<void(bool granted)> done) override;
    void post(const NotificationRequest& request, std::function<void(const QString& error)> done) override;
    void remove(const QStringList& identifiers) override;
    void removeAll() override;

    // What readAuthorization answers.
    void setAuthorization(NotificationAuthorization authorization) { m_authorization = authorization; }
    NotificationAuthorization authorization() const { return m_authorization; }
    // Answers the open permission requests; the authorization becomes authorized or denied.
    void answerAuthorizationRequests(bool granted);
    int authorizationRequestCount() const { return m_authorizationRequests; }
    int openAuthorizationRequestCount() const { return int(m_openRequests.size()); }

    // Keeps posts open until completePosts; otherwise they are answered from the event loop.
    void setHoldPosts(bool hold) { m_holdPosts = hold; }
    // The error that posts are answered with; empty: accepted.
    void setPostError(const QString& error) { m_postError = error; }
    // Answers the open posts with the post error (accepted when empty).
    void completePosts();

    // Every request posted, in order.
    const QList<NotificationRequest>& posted() const { return m_posted; }
    // The notifications shown now (accepted and not removed).
    const QList<NotificationRequest>& delivered() const { return m_delivered; }
    // Every identifier removed, in order, and how often everything was removed.
    const QStringList& removed() const { return m_removed; }
    int removeAllCount() const { return m_removeAllCount; }

    // The user opens the shown notification `identifier`; nothing when none is shown.
    void open(const QString& identifier, const QString& action = QStringLiteral("default"));

private:
    struct OpenPost {
        NotificationRequest request;
        std::function<void(const QString&)> done;
    };
    void finishPost(const OpenPost& post, const QString& error);

    NotificationAuthorization m_authorization = NotificationAuthorization::authorized;
    int m_authorizationRequests = 0;
    QList<std::function<void(bool)>> m_openRequests;
    bool m_holdPosts = false;
    QString m_postError;
    QList<OpenPost> m_openPosts;
    QList<NotificationRequest> m_posted;
    QList<NotificationRequest> m_delivered;
    QStringList m_removed;
    QStringList m_removedWhilePosting;
    int m_removeAllCount = 0;
};
