// The notification service over the fake notification centre: what is posted when, with which
// texts, what the app lock hides, the shared permission request, and where an opened
// notification leads.

#include "platform/notify/FakeNotificationCenter.h"
#include "system/NotificationService.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Status = NotificationService::AuthorizationStatus;
using Target = NotificationService::Target;

// Written in lower case here, while the notices are expected to carry the same id in upper case.
// The comparison is exact text, so a change in how the service prints the id shows up in the kind
// tests.
const QUuid conversationID = QUuid::fromString(u"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"_s);

// Runs everything the event loop has queued, including what the queued work queues in turn.
void settle()
{
    // The passes are counted, not repeated until the queue is empty, so work that keeps queueing
    // itself cannot hang a test. Each pass picks up what callbacks in the pass before have queued.
    // Nothing here waits for time to go by.
    for (int pass = 0; pass < 20; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A service over a fake centre that the test drives.
struct Harness {
    Harness()
    {
        // The raw pointer has to be taken before the move, because the move leaves `owned` null.
        // From then on the fake belongs to the service side.
        auto owned = std::make_unique<FakeNotificationCenter>();
        center = owned.get();
        service = std::make_unique<NotificationService>(std::move(owned));
    }

    // Reads the record of what was handed to the centre, in posting order. It says nothing about
    // what is still on screen; `delivered()` answers that.
    QStringList postedIdentifiers() const
    {
        QStringList identifiers;
        for (const NotificationRequest& request : center->posted())
            identifiers << request.identifier;
        return identifiers;
    }

    // Borrowed, not owned: it is usable only while `service` lives, so a test that replaced the
    // service would have to fetch this pointer again.
    FakeNotificationCenter* center = nullptr;
    std::unique_ptr<NotificationService> service;
};

// Inheriting the harness lets test bodies use `center` and `service` directly. GoogleTest builds a
// new fixture object for each test, so authorization, posts and generations never carry over from
// one test to the next.
class NotificationServiceTest : public ::testing::Test, public Harness {};

// One row of the kind table: the call to make and the request it has to produce. A body left as
// `{}` is a null QString, which compares equal to an empty one, so such a row expects a notice
// without body text.
struct KindCase {
    const char* name;
    std::function<void(NotificationService&)> notify;
    QString identifier;
    QString title;
    QString body;
    bool playsSound;
    QVariantMap userInfo;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// `KindCase`. Without it a failing row would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through `WithParamInterface` because the fixture already derives from `Test`.
// `TestWithParam` would bring in a second `Test` base and make the class ambiguous.
class NotificationKindTest : public NotificationServiceTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(NotificationKindTest, PostsTheKindsFixedIdentifierAndTexts)
{
    const KindCase& c = GetParam();
    c.notify(*service);
    settle();

    // Has to be an ASSERT: `front()` on an empty list is undefined, so the test must stop here
    // when nothing was posted.
    ASSERT_EQ(center->posted().size(), 1);
    const NotificationRequest& posted = center->posted().front();
    EXPECT_EQ(posted.identifier, c.identifier);
    EXPECT_EQ(posted.title, c.title);
    EXPECT_EQ(posted.body, c.body);
    EXPECT_EQ(posted.playsSound, c.playsSound);
    EXPECT_EQ(posted.userInfo, c.userInfo);
    // The test never calls `refreshStatus()`, and a new service starts as not determined. Reading
    // authorized here therefore shows that notifying looks up the centre's state by itself, and
    // the zero below shows that an existing permission is used without a prompt.
    EXPECT_EQ(service->status(), Status::authorized);
    EXPECT_EQ(center->authorizationRequestCount(), 0);
}

// The lambda at the end turns each row's name into part of the test name. GoogleTest accepts only
// letters, digits and underscores there and needs the names to be unique, hence `ghostReply` and
// not "ghost reply".
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotificationKindTest,
    ::testing::Values(
        KindCase{"reply", [](NotificationService& s) { s.notifyReply(conversationID); },
                 u"reply-3F2504E0-4F89-11D3-9A0C-0305E82C3301"_s, u"Lumaret replied"_s, {}, false,
                 QVariantMap{{u"conversationID"_s, u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_s}}},
        KindCase{"ghostReply", [](NotificationService& s) { s.notifyGhostReply(); }, u"reply-ghost"_s,
                 u"Lumaret replied"_s, {}, false, {}},
        KindCase{"approval", [](NotificationService& s) { s.notifyApprovalNeeded(u"Open a link"_s); },
                 u"approval-needed"_s, u"Waiting for your OK"_s,
                 u"Open a link? Answer in Lumaret within 2 minutes, or it won't happen."_s, true, {}},
        KindCase{"providerFailure", [](NotificationService& s) { s.notifyProviderFailure(u"The server is busy."_s); },
                 u"provider-failure"_s, u"Connection problem"_s, u"The server is busy."_s, false, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(NotificationServiceTest, AFailureBodyKeepsItsFirst120CharactersWithoutSplittingOne)
{
    const QString emoji = u"\U0001F600"_s;  // two UTF-16 units, one character
    // The limit counts characters, not UTF-16 units. In the third row 119 letters and one emoji
    // make 120 characters but 121 units, so a cut at 120 units would leave half a surrogate pair.
    // In the last row 130 emoji are cut to 120, which is 240 units.
    const struct {
        QString message;
        QString body;
    } cases[] = {
        {QString(300, u'x'), QString(120, u'x')},
        {QString(120, u'y'), QString(120, u'y')},
        {QString(119, u'z') + emoji + u"tail"_s, QString(119, u'z') + emoji},
        {emoji.repeated(130), emoji.repeated(120)},
    };
    for (const auto& c : cases)
        service->notifyProviderFailure(c.message);
    settle();

    // The four notices share one identifier, yet the fake's record keeps each of them in call
    // order. That is what lets index `i` match a body to its row.
    ASSERT_EQ(center->posted().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(center->posted().at(qsizetype(i)).body, cases[i].body) << "case " << i;
}

TEST_F(NotificationServiceTest, WhileTextIsHiddenNoticesGoOutWithoutBodyAndShownTextIsTakenAway)
{
    service->notifyProviderFailure(u"Key sk-secret rejected"_s);
    service->notifyApprovalNeeded(u"Send the draft"_s);
    settle();
    ASSERT_EQ(center->delivered().size(), 2);

    // Checked without `settle()` in between: the shown notices must be gone when the setter
    // returns, not at some later turn of the event loop.
    service->setHidesMessageText(true);
    EXPECT_TRUE(center->delivered().isEmpty()) << "the shown notices with text stay on screen while locked";

    service->notifyProviderFailure(u"Key sk-secret rejected"_s);
    service->notifyApprovalNeeded(u"Send the draft"_s);
    service->notifyReply(conversationID);
    settle();
    // `posted()` is a history, so taking notices off the screen does not shorten it. Two from
    // before the lock and three from after it make 5, and the loop looks at indexes 2 to 4, those
    // sent while text is hidden.
    ASSERT_EQ(center->posted().size(), 5);
    for (qsizetype i = 2; i < 5; ++i) {
        EXPECT_TRUE(center->posted().at(i).body.isEmpty()) << center->posted().at(i).identifier.toStdString();
        EXPECT_FALSE(center->posted().at(i).title.isEmpty());
    }

    // New notices carry their text again after this. The ones sent without a body are not checked
    // for a repost; the last entry is simply the new failure.
    service->setHidesMessageText(false);
    service->notifyProviderFailure(u"Timed out"_s);
    settle();
    EXPECT_EQ(center->posted().last().body, u"Timed out"_s);
}

TEST_F(NotificationServiceTest, TextHiddenWhileWaitingForPermissionIsNotPosted)
{
    center->setAuthorization(NotificationAuthorization::notDetermined);
    service->notifyProviderFailure(u"Key sk-secret rejected"_s);
    // Lets the permission request reach the centre before the text is hidden, so the notice is
    // really waiting at that moment. The body must then follow the setting in force when the
    // answer arrives, not the one in force when `notifyProviderFailure` was called.
    settle();
    service->setHidesMessageText(true);
    center->answerAuthorizationRequests(true);
    settle();

    ASSERT_EQ(center->posted().size(), 1);
    EXPECT_TRUE(center->posted().front().body.isEmpty());
}

TEST_F(NotificationServiceTest, DeniedPostsNothingAndAsksNothing)
{
    center->setAuthorization(NotificationAuthorization::denied);
    // Starts without a value so that two outcomes stay apart: no value means the callback never
    // ran, an empty string means it ran without an error. A denied permission has to give the
    // second.
    std::optional<QString> replyOutcome;
    service->notifyReply(conversationID, [&](const QString& error) { replyOutcome = error; });
    service->notifyGhostReply();
    service->notifyApprovalNeeded(u"Open a link"_s);
    service->notifyProviderFailure(u"Timed out"_s);
    settle();

    EXPECT_TRUE(center->posted().isEmpty());
    EXPECT_EQ(center->authorizationRequestCount(), 0);
    EXPECT_EQ(service->status(), Status::denied);
    EXPECT_EQ(replyOutcome, std::optional<QString>(QString()));

    // Turned on again in the desktop's settings: the next check finds it.
    center->setAuthorization(NotificationAuthorization::authorized);
    // No refresh or restart comes before this call. A notice sent after a refusal must look at the
    // centre again and not rely on the remembered denied status.
    service->notifyGhostReply();
    settle();
    EXPECT_EQ(postedIdentifiers(), QStringList{u"reply-ghost"_s});
}

TEST_F(NotificationServiceTest, NoticesWaitingForThePermissionPromptShareOneRequest)
{
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        // Each round needs its own centre and service, because an answer given in the first round
        // would stay in force and the second would never reach the prompt.
        Harness fresh;
        fresh.center->setAuthorization(NotificationAuthorization::notDetermined);
        QSignalSpy statusChanges(fresh.service.get(), &NotificationService::statusChanged);

        fresh.service->notifyReply(conversationID);
        fresh.service->notifyProviderFailure(u"Timed out"_s);
        settle();
        EXPECT_EQ(fresh.center->authorizationRequestCount(), 1);
        EXPECT_TRUE(fresh.center->posted().isEmpty());

        fresh.center->answerAuthorizationRequests(granted);
        settle();
        // One answer settles both waiting notices: granted posts the reply and the failure,
        // refused drops both.
        EXPECT_EQ(fresh.center->posted().size(), granted ? 2 : 0);
        EXPECT_EQ(fresh.service->status(), granted ? Status::authorized : Status::denied);
        EXPECT_EQ(statusChanges.size(), 1);  // it starts not determined; only the answer changes it

        // Answered once: later notices do not ask again.
        fresh.service->notifyGhostReply();
        settle();
        EXPECT_EQ(fresh.center->authorizationRequestCount(), 1);
    }
}

TEST_F(NotificationServiceTest, OnlyTheNewestApprovalNoticeWaitingForPermissionIsPosted)
{
    center->setAuthorization(NotificationAuthorization::notDetermined);
    // Each approval notice gets a new generation, so these two calls bring the counter to 2. When
    // permission arrives, the first notice no longer belongs to the newest generation and is
    // dropped; the second is posted.
    service->notifyApprovalNeeded(u"Open a link"_s);
    service->notifyApprovalNeeded(u"Run a Shortcut"_s);
    settle();
    center->answerAuthorizationRequests(true);
    settle();

    ASSERT_EQ(center->posted().size(), 1);
    EXPECT_TRUE(center->posted().front().body.startsWith(u"Run a Shortcut?"_s));
    EXPECT_EQ(service->approvalNoticeGeneration(), 2);
}

TEST_F(NotificationServiceTest, AnAnsweredApprovalLeavesNoNotice)
{
    // Answered while the notice waits for permission: never posted.
    center->setAuthorization(NotificationAuthorization::notDetermined);
    service->notifyApprovalNeeded(u"Open a link"_s);
    settle();
    // Moving the generation on stands for the user's answer. The waiting notice was made for the
    // earlier number, so it no longer matches when permission is granted.
    service->setApprovalNoticeGeneration(service->approvalNoticeGeneration() + 1);
    center->answerAuthorizationRequests(true);
    settle();
    EXPECT_TRUE(center->posted().isEmpty());

    // Answered while the centre is still adding it: taken away once the add completes.
    center->setHoldPosts(true);
    service->notifyApprovalNeeded(u"Open a link"_s);
    settle();
    // The fake records a request when it is handed over, before the add completes. The first half
    // posted nothing, so this one entry is the held notice, and the generation below changes while
    // it is still being added.
    ASSERT_EQ(center->posted().size(), 1);
    service->setApprovalNoticeGeneration(service->approvalNoticeGeneration() + 1);
    center->completePosts();
    settle();
    EXPECT_TRUE(center->delivered().isEmpty());
    // An empty `delivered()` alone could also mean that the notice was never shown. The removal
    // record proves that the service asked for it to be taken away.
    EXPECT_TRUE(center->removed().contains(u"approval-needed"_s));
}

TEST_F(NotificationServiceTest, TheCentresRefusalReachesTheReplysCaller)
{
    center->setPostError(u"Too many notifications"_s);
    std::optional<QString> outcome;
    service->notifyReply(conversationID, [&](const QString& error) { outcome = error; });
    settle();
    EXPECT_EQ(outcome, std::optional<QString>(u"Too many notifications"_s));
}

TEST_F(NotificationServiceTest, RemovingTakesAwayShownAndStillPostingNotices)
{
    service->notifyReply(conversationID);
    service->notifyGhostReply();
    settle();
    center->setHoldPosts(true);
    service->notifyProviderFailure(u"Timed out"_s);
    settle();

    // The provider failure is still held and so is not counted as delivered. With the ghost reply
    // removed by its identifier, the conversation's reply is the one left.
    service->removeDeliveredNotifications({u"reply-ghost"_s});
    ASSERT_EQ(center->delivered().size(), 1);
    EXPECT_EQ(center->delivered().front().identifier, NotificationService::replyIdentifier(conversationID));

    // Delete All: nothing stays, not even the notice the centre is still adding.
    service->removeAllDeliveredNotifications();
    // Must come before `completePosts()`: the held failure has not been shown yet, so removing
    // delivered notices does not cover it. If it were not withdrawn here, completing the add would
    // put it on screen after everything was deleted.
    service->removeAllPendingRequests();
    center->completePosts();
    settle();
    EXPECT_TRUE(center->delivered().isEmpty());
}

TEST(NotificationTargetTest, AnOpenedNotificationLeadsWhereItsKindSays)
{
    const QString idText = u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_s;
    // A valid conversation id in the user info wins over the identifier: `reply-x` still leads to
    // the conversation, and the id's letter case does not matter. When the value is not a UUID or
    // not text, the identifier decides: `reply-ghost` gives the current chat and an unknown one
    // just the window.
    const struct {
        const char* name;
        QString identifier;
        QVariantMap userInfo;
        Target target;
    } cases[] = {
        {"reply", u"reply-"_s + idText, {{u"conversationID"_s, idText}}, Target::conversation(conversationID)},
        {"lower-case id", u"reply-x"_s, {{u"conversationID"_s, idText.toLower()}}, Target::conversation(conversationID)},
        {"ghost reply", u"reply-ghost"_s, {}, Target::currentChat()},
        {"provider failure", u"provider-failure"_s, {}, Target::currentChat()},
        {"approval", u"approval-needed"_s, {}, Target::currentChat()},
        {"other", u"something-else"_s, {}, Target::window()},
        {"id not a UUID", u"reply-ghost"_s, {{u"conversationID"_s, u"not-a-uuid"_s}}, Target::currentChat()},
        {"id not text", u"other"_s, {{u"conversationID"_s, 42}}, Target::window()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationService::target(c.identifier, c.userInfo), c.target) << c.name;
}

TEST_F(NotificationServiceTest, OpeningANotificationRunsOnOpenWithItsTarget)
{
    std::vector<Target> opened;
    service->setOnOpen([&](const Target& target) { opened.push_back(target); });
    service->notifyReply(conversationID);
    service->notifyProviderFailure(u"Timed out"_s);
    settle();

    center->open(NotificationService::replyIdentifier(conversationID));
    EXPECT_TRUE(opened.empty()) << "onOpen runs later, after the centre's handling";
    // Opened through another action name, which must not change the target. Both opens are queued
    // before `settle()`, so the vector also checks that they run in the order they happened.
    center->open(u"provider-failure"_s, u"other-action"_s);
    settle();
    EXPECT_EQ(opened, (std::vector<Target>{Target::conversation(conversationID), Target::currentChat()}));
}

TEST_F(NotificationServiceTest, StatusIsToldOnlyWhenItChanges)
{
    QSignalSpy changes(service.get(), &NotificationService::statusChanged);
    // The first refresh moves the status from not determined to authorized, the second finds the
    // same value, so one signal is expected for two calls.
    service->refreshStatus();
    service->refreshStatus();
    settle();
    EXPECT_EQ(changes.size(), 1);
    center->setAuthorization(NotificationAuthorization::denied);
    // Starts as true, the opposite of the expected answer, so a callback that never runs fails the
    // test.
    bool allowed = true;
    service->ensureAuthorization([&](bool answer) { allowed = answer; });
    settle();
    EXPECT_FALSE(allowed);
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(service->status(), Status::denied);
}

}  // namespace
