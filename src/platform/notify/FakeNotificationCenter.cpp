/*
 * Plays the notification centre in memory and records what it was asked to do. Posts, held or not,
 * end in finishPost, which updates the delivered list and then calls back. Permission requests
 * wait in m_openRequests until answerAuthorizationRequests is called.
 */
#include "platform/notify/FakeNotificationCenter.h"

#include <QtCore/QPointer>

FakeNotificationCenter::FakeNotificationCenter(QObject* parent) : NotificationCenter(parent) {}

// The value is read when the event loop runs the call, so a setAuthorization made in between
// counts.
void FakeNotificationCenter::readAuthorization(std::function<void(NotificationAuthorization)> done)
{
    QMetaObject::invokeMethod(
        this, [this, done = std::move(done)] { done(m_authorization); }, Qt::QueuedConnection);
}

void FakeNotificationCenter::requestAuthorization(std::function<void(bool granted)> done)
{
    ++m_authorizationRequests;
    m_openRequests.append(std::move(done));
}

void FakeNotificationCenter::answerAuthorizationRequests(bool granted)
{
    m_authorization = granted ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
    // The list is emptied before the callbacks run, so a request made inside one stays open for
    // the next answer.
    const QList<std::function<void(bool)>> requests = std::exchange(m_openRequests, {});
    for (const auto& done : requests)
        done(granted);
}

void FakeNotificationCenter::post(const NotificationRequest& request, std::function<void(const QString& error)> done)
{
    // Recorded at once, even if the post later fails.
    m_posted.append(request);
    OpenPost post{request, std::move(done)};
    if (m_holdPosts) {
        m_openPosts.append(std::move(post));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, post = std::move(post)] { finishPost(post, m_postError); }, Qt::QueuedConnection);
}

void FakeNotificationCenter::completePosts()
{
    const QList<OpenPost> posts = std::exchange(m_openPosts, {});
    for (const OpenPost& post : posts)
        finishPost(post, m_postError);
}

void FakeNotificationCenter::finishPost(const OpenPost& post, const QString& error)
{
    const QString& identifier = post.request.identifier;
    // Each mark cancels one post: with two open posts of an identifier, remove adds two marks and
    // each post uses up one. A cancelled post still reports success.
    if (error.isEmpty() && !m_removedWhilePosting.removeOne(identifier)) {
        // A post with a shown identifier replaces the old entry and moves to the end.
        m_delivered.removeIf([&](const NotificationRequest& shown) { return shown.identifier == identifier; });
        m_delivered.append(post.request);
    }
    if (post.done)
        post.done(error);
}

void FakeNotificationCenter::remove(const QStringList& identifiers)
{
    for (const QString& identifier : identifiers) {
        m_removed.append(identifier);
        m_delivered.removeIf([&](const NotificationRequest& shown) { return shown.identifier == identifier; });
        for (const OpenPost& post : std::as_const(m_openPosts)) {
            if (post.request.identifier == identifier)
                m_removedWhilePosting.append(identifier);
        }
    }
}

void FakeNotificationCenter::removeAll()
{
    ++m_removeAllCount;
    m_delivered.clear();
    for (const OpenPost& post : std::as_const(m_openPosts))
        m_removedWhilePosting.append(post.request.identifier);
}

void FakeNotificationCenter::open(const QString& identifier, const QString& action)
{
    for (const NotificationRequest& shown : std::as_const(m_delivered)) {
        if (shown.identifier == identifier) {
            // Returns right after the signal, so the loop does not go on over a list that a slot
            // may have changed.
            Q_EMIT actionInvoked(identifier, action, shown.userInfo);
            return;
        }
    }
}
