/*
 * Runs a logout through SessionEndConfirmation with a recording session and the application
 * state's own confirmTermination() as its question. Each case may open a Ghost chat holding one
 * message, queues the alert's answer, then calls commitData() once. The checks compare the calls
 * the session received, the number of alerts shown and whether the Ghost chat still has messages.
 */
#include "ui/shell/SessionEndConfirmation.h"

#include "appstate/AppStateFixture.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/MessageRole.h"
#include "app/MessageStatus.h"
#include "store/LocalDataVault.h"

#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

namespace {

// The session manager's side of a logout, as recorded calls.
class FakeSession final : public SessionEndConfirmation::Session {
public:
    explicit FakeSession(bool allowsInteraction) : m_allowsInteraction(allowsInteraction) {}
    bool allowsInteraction() override
    {
        // The query is recorded too, so the expected lists also pin that it comes before cancel
        // and release.
        calls.append(u"allowsInteraction"_s);
        return m_allowsInteraction;
    }
    void cancel() override { calls.append(u"cancel"_s); }
    void release() override { calls.append(u"release"_s); }

    QStringList calls;

private:
    bool m_allowsInteraction;
};

struct LogoutCase {
    const char* name;
    bool ghostHoldsMessages;
    bool allowsInteraction;
    // With no value the alert was closed without a button, which must stop the logout just as 2
    // does.
    std::optional<int> answer;  // the alert's button: 0 Drop, 1 Keep, 2 Cancel
    QStringList calls;
    int alerts;
    // Compared with ghostHasMessages(), so it is also false when no Ghost chat was opened; after
    // Keep it is false as well.
    bool ghostStays;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const LogoutCase& c, std::ostream* os) { *os << c.name; }

// A logout with the application's real quit question: the application state with a Ghost chat, its
// alert answered through the window port.
class SessionEndConfirmationTest : public TestSupport::AppStateFixture,
                                   public ::testing::WithParamInterface<LogoutCase> {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        // Set before the test body calls build(), so the state starts with onboarding already
        // done.
        defaults->setBool(true, u"onboardingComplete"_s);
    }

    void openGhostChatWithMessage()
    {
        ChatViewModel& chat = *state->chatViewModel();
        chat.newGhostChat();
        Conversation* ghost = chat.ghostConversation();
        ghost->addMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                          u"remember the milk"_s, clock.now(), MessageStatus::delivered,
                                          std::nullopt, std::nullopt, ghost));
    }
};

TEST_P(SessionEndConfirmationTest, ALogoutAsksAboutAGhostChatAndACancelStopsIt)
{
    const LogoutCase& c = GetParam();
    build();
    if (c.ghostHoldsMessages)
        openGhostChatWithMessage();
    // Queued before commitData(), which asks its question while it runs. Cases expecting no alert
    // queue an answer too, so the count of 0 shows that nothing was asked.
    windows.alertAnswers.push_back(c.answer);

    SessionEndConfirmation confirmation([this] { return state->confirmTermination(); });
    FakeSession session(c.allowsInteraction);
    confirmation.commitData(session);

    // List equality covers order as well as content: a cancelled logout must give
    // allowsInteraction, cancel, release, while a session that refuses interaction gets neither
    // cancel nor release.
    EXPECT_EQ(session.calls, c.calls);
    EXPECT_EQ(windows.alerts.size(), c.alerts);
    EXPECT_EQ(state->chatViewModel()->ghostHasMessages(), c.ghostStays);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Logouts, SessionEndConfirmationTest,
    ::testing::Values(
        LogoutCase{"cancelStopsTheLogout", true, true, 2, {u"allowsInteraction"_s, u"cancel"_s, u"release"_s}, 1, true},
        LogoutCase{"alertClosedStopsTheLogout", true, true, std::nullopt,
                   {u"allowsInteraction"_s, u"cancel"_s, u"release"_s}, 1, true},
        LogoutCase{"dropLetsItGoOn", true, true, 0, {u"allowsInteraction"_s, u"release"_s}, 1, false},
        LogoutCase{"keepLetsItGoOn", true, true, 1, {u"allowsInteraction"_s, u"release"_s}, 1, false},
        LogoutCase{"nothingToAskAbout", false, true, std::nullopt, {u"allowsInteraction"_s, u"release"_s}, 0,
                   false},
        // Without a turn to talk to the user nothing can be asked; the session ends as before.
        LogoutCase{"noTurnToAsk", true, false, std::nullopt, {u"allowsInteraction"_s}, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
