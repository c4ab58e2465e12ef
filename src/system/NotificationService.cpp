/*
 * Posts the application's notifications through a notification centre and turns a click on one
 * into a place to open. Posting first reads the authorisation, asks for permission if that was
 * never decided, and only then hands the request to the centre. These steps finish in callbacks,
 * so each holds a weak pointer to the service and gives up if it is gone. Conditions that can
 * change during the wait, such as hidden message text or an approval already answered, are checked
 * again just before posting.
 */
#include "system/NotificationService.h"

#include "support/Log.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString conversationKey = u"conversationID"_s;
// In the freedesktop notification protocol, the action key "default" stands for a click on the
// notification itself.
const QString openAction = u"default"_s;

NotificationService::AuthorizationStatus statusOf(NotificationAuthorization authorization)
{
    switch (authorization) {
    case NotificationAuthorization::notDetermined:
        return NotificationService::AuthorizationStatus::notDetermined;
    case NotificationAuthorization::denied:
        return NotificationService::AuthorizationStatus::denied;
    case NotificationAuthorization::authorized:
        return NotificationService::AuthorizationStatus::authorized;
    }
    // Reached only by a value outside the enumeration, which is treated as not allowed.
    return NotificationService::AuthorizationStatus::denied;
}

// The first `limit` characters of `text`, never splitting a character made of two UTF-16 units.
QString firstCharacters(const QString& text, qsizetype limit)
{
    qsizetype end = 0;
    // Counts a surrogate pair as one character and a lone surrogate as one too. With a limit of 1,
    // a text starting with an emoji stored as a pair gives end = 2, so both units are kept.
    for (qsizetype counted = 0; end < text.size() && counted < limit; ++counted)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

// A notification that is opened by clicking it.
NotificationRequest request(const QString& identifier, const QString& title, const QString& body = {})
{
    NotificationRequest made;
    made.identifier = identifier;
    made.title = title;
    made.body = body;
    made.actions = {NotificationAction{openAction, title}};
    return made;
}

}  // namespace

QString NotificationService::approvalNeededIdentifier() { return u"approval-needed"_s; }
QString NotificationService::ghostReplyIdentifier() { return u"reply-ghost"_s; }
QString NotificationService::providerFailureIdentifier() { return u"provider-failure"_s; }

// Built from the conversation alone, so later replies in the same conversation carry the same
// identifier.
QString NotificationService::replyIdentifier(const QUuid& conversationID)
{
    return u"reply-"_s + conversationID.toString(QUuid::WithoutBraces).toUpper();
}

// The conversation in the user info wins over the identifier. A value that is not a string, or
// does not parse to a non-null UUID, falls through to the identifier, and an unknown identifier
// leads to the window.
NotificationService::Target NotificationService::target(const QString& identifier, const QVariantMap& userInfo)
{
    if (const QVariant id = userInfo.value(conversationKey); id.typeId() == QMetaType::QString) {
        const QUuid conversation = QUuid::fromString(id.toString());
        if (!conversation.isNull())
            return Target::conversation(conversation);
    }
    if (identifier == providerFailureIdentifier() || identifier == approvalNeededIdentifier()
        || identifier == ghostReplyIdentifier())
        return Target::currentChat();
    return Target::window();
}

NotificationService::NotificationService(std::unique_ptr<NotificationCenter> center, QObject* parent)
    : QObject(parent), m_center(std::move(center))
{
    // The status follows the centre: a notification server that starts later turns it on.
    connect(m_center.get(), &NotificationCenter::authorizationMayHaveChanged, this, [this] { refreshStatus(); });
    connect(m_center.get(), &NotificationCenter::actionInvoked, this,
            [this](const QString& identifier, const QString&, const QVariantMap& userInfo) {
                // Worked out now and captured by value, because the queued call runs after the
                // signal's arguments may be gone. The action's own name is not looked at.
                const Target where = target(identifier, userInfo);
                // Opening runs after the centre's own handling of the click has finished.
                QMetaObject::invokeMethod(
                    this,
                    [this, where] {
                        // Read when the queued call runs, so a callback replaced in the meantime
                        // is the one used.
                        if (m_onOpen)
                            m_onOpen(where);
                    },
                    Qt::QueuedConnection);
            });
}

NotificationService::~NotificationService() = default;

bool NotificationService::isAllowed(AuthorizationStatus status)
{
    return status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional;
}

// Stores the status before running done, so done can rely on m_status being fresh. If the service
// is destroyed before the centre answers, done is not run.
void NotificationService::refreshStatus(std::function<void()> done)
{
    m_center->readAuthorization([self = QPointer(this), done = std::move(done)](NotificationAuthorization read) {
        if (!self)
            return;
        self->setStatus(statusOf(read));
        if (done)
            done();
    });
}

void NotificationService::setStatus(AuthorizationStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

// Answers at once when the fresh status is already decided. Otherwise the caller joins the waiting
// list, and the first to do so opens the permission request.
void NotificationService::ensureAuthorization(std::function<void(bool allowed)> done)
{
    if (!done)
        done = [](bool) {};
    // Each callback reads its weak handle once: the object cannot go between the check and the use
    // on this thread.
    refreshStatus([weak = QPointer(this), done = std::move(done)]() mutable {
        NotificationService* self = weak.data();
        if (!self)
            return;
        if (isAllowed(self->m_status)) {
            done(true);
            return;
        }
        if (self->m_status != AuthorizationStatus::notDetermined) {
            done(false);
            return;
        }
        // One permission request at a time; whoever comes while it is open waits for its answer.
        self->m_authorizationWaiters.append(std::move(done));
        // The caller was added to the list above in either case, so the one that opens the request
        // is answered along with the others.
        if (self->m_isRequestingAuthorization)
            return;
        // Set before the request goes out, so it is already in place however soon the answer
        // comes.
        self->m_isRequestingAuthorization = true;
        Log::permissions().info(u"Requesting notification permission"_s);
        self->m_center->requestAuthorization([weak](bool granted) {
            if (NotificationService* service = weak.data())
                service->finishAuthorizationRequest(granted);
        });
    });
}

// Reads the status again before answering, so m_status is up to date when the waiters run. They
// receive the answer to the request itself, not the status.
void NotificationService::finishAuthorizationRequest(bool granted)
{
    refreshStatus([weak = QPointer(this), granted] {
        NotificationService* self = weak.data();
        if (!self)
            return;
        self->m_isRequestingAuthorization = false;
        // The list is emptied and the flag cleared before the calls. A waiter that asks again then
        // joins a new list instead of changing the one being walked.
        const QList<std::function<void(bool)>> waiters = std::exchange(self->m_authorizationWaiters, {});
        for (const auto& waiter : waiters)
            waiter(granted);
    });
}

void NotificationService::openSystemSettings() {}

void NotificationService::setHidesMessageText(bool hides)
{
    if (m_hidesMessageText == hides)
        return;
    m_hidesMessageText = hides;
    // Reply notifications are built without a body, so they have no text to hide and may stay.
    if (hides)
        m_center->remove({approvalNeededIdentifier(), providerFailureIdentifier()});
}

void NotificationService::setApprovalNoticeGeneration(qint64 generation)
{
    if (m_approvalNoticeGeneration == generation)
        return;
    m_approvalNoticeGeneration = generation;
    Q_EMIT approvalNoticeGenerationChanged(generation);
}

// With permission refused, done gets an empty error, the same as after a successful post, so
// callers cannot tell the two apart.
void NotificationService::postWhenAllowed(NotificationRequest request, std::function<void(const QString& error)> done)
{
    ensureAuthorization([weak = QPointer(this), request = std::move(request), done = std::move(done)](bool allowed) mutable {
        NotificationService* self = weak.data();
        if (!self || !allowed) {
            if (done)
                done({});
            return;
        }
        // Checked here and not when the request was built, so text hidden during a permission
        // prompt is still left out.
        if (self->m_hidesMessageText)
            request.body.clear();
        self->m_center->post(request, std::move(done));
    });
}

void NotificationService::notifyReply(const QUuid& conversationID, std::function<void(const QString& error)> done)
{
    NotificationRequest reply = request(replyIdentifier(conversationID), u"Lumaret replied"_s);
    // Lets target() lead back to this conversation when the notification is opened; the identifier
    // is not parsed for it.
    reply.userInfo.insert(conversationKey, conversationID.toString(QUuid::WithoutBraces).toUpper());
    postWhenAllowed(std::move(reply), std::move(done));
}

void NotificationService::notifyGhostReply()
{
    postWhenAllowed(request(ghostReplyIdentifier(), u"Lumaret replied"_s), {});
}

// Does not use postWhenAllowed because it has to compare generations before and after posting.
// Starting from 0, this notice takes 1; if an answer raises the count to 2 while permission is
// pending, 1 no longer matches and nothing is posted.
void NotificationService::notifyApprovalNeeded(const QString& verb)
{
    setApprovalNoticeGeneration(m_approvalNoticeGeneration + 1);
    const qint64 generation = m_approvalNoticeGeneration;
    // The 2 minutes are only text here; this method starts no timer.
    NotificationRequest approval = request(approvalNeededIdentifier(), u"Waiting for your OK"_s,
                                           verb + u"? Answer in "_s + u"Lumaret"_s
                                               + u" within 2 minutes, or it won't happen."_s);
    approval.playsSound = true;
    ensureAuthorization([weak = QPointer(this), generation, approval = std::move(approval)](bool allowed) mutable {
        NotificationService* self = weak.data();
        if (!self || !allowed || self->m_approvalNoticeGeneration != generation)
            return;
        if (self->m_hidesMessageText)
            approval.body.clear();
        self->m_center->post(approval, [weak, generation](const QString&) {
            // Answered (or outdated) while the centre was adding it: take it away again.
            NotificationService* service = weak.data();
            if (service && service->m_approvalNoticeGeneration != generation)
                service->m_center->remove({approvalNeededIdentifier()});
        });
    });
}

void NotificationService::notifyProviderFailure(const QString& message)
{
    // Cut by characters, not UTF-16 units, so 120 emoji stored as pairs take 240 units.
    postWhenAllowed(request(providerFailureIdentifier(), u"Connection problem"_s, firstCharacters(message, providerFailureBodyLimit)),
                    {});
}

void NotificationService::removeAllPendingRequests() { m_center->removeAll(); }

void NotificationService::removeAllDeliveredNotifications() { m_center->removeAll(); }

void NotificationService::removeDeliveredNotifications(const QStringList& identifiers)
{
    m_center->remove(identifiers);
}
