/*
 * Checks how a caught error becomes the words the user reads and the actions offered with them.
 * The ErrorPresentation tests are tables over free functions: errorPresentation chooses the words,
 * errorRecovery a repair, and chatTurnBanner and screenGlanceBanner build a whole Banner. The
 * ErrorBannerTest tests use a live ChatViewModel and follow a banner from the error that raises it
 * to the settings change or restart that clears it. Errors are passed around as
 * std::exception_ptr, as a catch block would hold them.
 */
#include "ChatTurnFixture.h"

#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"
#include "chat/ErrorPresentation.h"
#include "network/NetworkError.h"
#include "providers/ChatSource.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"

#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Banner = ChatViewModel::ErrorBanner;
using Recovery = Banner::Recovery;

namespace ChatTest {
namespace {

// A user-facing error with no suggestion.
class BareError final : public UserPresentableError {
public:
    // Nothing here speaks of retrying; the tables below expect an error like this to count as not
    // retryable.
    QString message() const override { return u"It broke."_s; }
    std::optional<QString> suggestion() const override { return std::nullopt; }
};

// Makes the pointer without a throw and a catch in the test. The stored type is the deduced E, so
// the argument must have its concrete type: through a reference to a base class only the base part
// would be kept.
template <typename E>
std::exception_ptr thrown(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// An error made for the user supplies its own message, suggestion and retry flag. Whatever else is
// thrown, down to a plain int, gets one fixed text and may be retried; its own words, such as
// "socket exploded", are not shown.
TEST(ErrorPresentation, UserPresentableErrorsSpeakForThemselves)
{
    const ProviderError rateLimited = ProviderError::rateLimited();
    const ProviderError notConfigured = ProviderError::notConfigured();
    struct Case {
        const char* name;
        std::exception_ptr error;
        ErrorPresentation presentation;
    };
    // The row for BareError guards the difference between no suggestion and the general one: a
    // missing suggestion must not be filled in with "Please try again."
    const std::vector<Case> cases{
        {"provider error", thrown(rateLimited),
         {rateLimited.message(), rateLimited.suggestion(), rateLimited.isRetryable()}},
        {"not retryable", thrown(notConfigured), {notConfigured.message(), notConfigured.suggestion(), false}},
        {"no suggestion stays none", thrown(BareError()), {u"It broke."_s, std::nullopt, false}},
        {"other error", thrown(std::runtime_error("socket exploded")),
         {u"Something went wrong."_s, u"Please try again."_s, true}},
        {"not even an exception", thrown(42), {u"Something went wrong."_s, u"Please try again."_s, true}},
    };
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(errorPresentation(c.error), c.presentation) << c.name;
}

// Three things must hold together for a restart to be offered: the source is this computer, the
// error means the runtime did not answer or stopped partway, and the address is the runtime's own.
// The rows that expect false each break one of the three.
TEST(ErrorPresentation, RestartRecoveryOnlyForTheUnreachableRuntimeOnThisComputer)
{
    const ChatSource here = ChatSource::thisMac(u"llama3"_s);
    const QString runtime = u"http://127.0.0.1:11434/v1"_s;
    struct Case {
        const char* name;
        std::exception_ptr error;
        ChatSource source;
        QString baseURL;
        bool restart;
    };
    const std::vector<Case> cases{
        {"timeout, runtime address", thrown(ProviderError::networkTimeout()), here, runtime, true},
        {"unreachable, localhost", thrown(ProviderError::networkUnavailable()), here, u" http://LOCALHOST:11434/v1 "_s, true},
        {"unreachable, ::1", thrown(ProviderError::networkUnavailable()), here, u"http://[::1]:11434"_s, true},
        // The runtime stopped in the middle of a reply.
        {"reply cut off, runtime address", thrown(ProviderError::replyCutOff()), here, runtime, true},
        {"another port", thrown(ProviderError::networkTimeout()), here, u"http://127.0.0.1:8080/v1"_s, false},
        {"no explicit port", thrown(ProviderError::networkTimeout()), here, u"http://localhost/v1"_s, false},
        {"another host", thrown(ProviderError::networkTimeout()), here, u"http://127.0.0.2:11434/v1"_s, false},
        {"another source", thrown(ProviderError::networkTimeout()), ChatSource::network(u"nas"_s, u"m"_s), runtime, false},
        {"another provider error", thrown(ProviderError::serverError(503)), here, runtime, false},
        {"not a provider error", thrown(std::runtime_error("x")), here, runtime, false},
    };
    for (const Case& c : cases) {
        // The optional is spelled out because a bare Recovery and std::nullopt have no common type
        // for the conditional operator.
        EXPECT_EQ(errorRecovery(c.error, c.source, c.baseURL),
                  c.restart ? std::optional<Recovery>(Recovery::restartLocalModel) : std::nullopt)
            << c.name;
    }
}

// Passing the source to errorPresentation changes the words for a computer of the network in two
// cases: it was never reached, or it timed out. A refused connection keeps the usual words,
// because a computer that refuses is awake and asking whether it is awake would mislead.
TEST(ErrorPresentation, AnotherComputerThatNeverAnswersIsAskedAfterNotRefusing)
{
    const ChatSource nas = ChatSource::network(u"nas.local"_s, u"llama3"_s);
    const ProviderError unavailable = ProviderError::networkUnavailable();
    // Also the text expected when the user's own cloud service cannot be reached: hostUnreachable
    // then reads just like networkUnavailable.
    const ErrorPresentation usual{unavailable.message(), unavailable.suggestion(), true};
    const ErrorPresentation silent{u"That computer didn't respond. Is it awake and on the same network?"_s,
                                   std::nullopt, true};
    struct Case {
        const char* name;
        std::exception_ptr error;
        ChatSource source;
        ErrorPresentation presentation;
    };
    // The same two errors appear with both kinds of source, so the table shows that the source,
    // not the error alone, decides the words. For the cloud timeout the expected value is what the
    // form without a source returns.
    const std::vector<Case> cases{
        {"no answer, another computer", thrown(ProviderError::hostUnreachable()), nas, silent},
        {"refused, another computer", thrown(unavailable), nas, usual},
        // Gone quiet partway (asleep mid-reply): that computer stopped answering.
        {"timed out, another computer", thrown(ProviderError::networkTimeout()), nas,
         {u"That computer stopped answering. Is it still awake and on the same network?"_s, std::nullopt, true}},
        {"timed out, own cloud service", thrown(ProviderError::networkTimeout()),
         ChatSource::customCloud(u"api.example.com"_s), errorPresentation(thrown(ProviderError::networkTimeout()))},
        // Off the local network no route most often means this computer is offline.
        {"no answer, own cloud service", thrown(ProviderError::hostUnreachable()),
         ChatSource::customCloud(u"api.example.com"_s), usual},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorPresentation(c.error, c.source), c.presentation) << c.name;
        // The banner is built from the same error and source and must carry the same words, so the
        // two cannot drift apart.
        const Banner banner = chatTurnBanner(c.error, c.source, u"http://nas.local:11434/v1"_s);
        EXPECT_EQ(banner.message, c.presentation.message) << c.name;
        EXPECT_EQ(banner.suggestion, c.presentation.suggestion) << c.name;
        // The address has the runtime's port but another host, and restarting something on this
        // computer would not wake that one.
        EXPECT_EQ(banner.recovery, std::nullopt) << c.name;
    }
}

// A computer that goes to sleep partway through a reply ends its transfer as timed out (the kernel's
// probes of its connection went unanswered): over either protocol a server of the network speaks,
// before or after text arrived, the user is told that computer stopped answering.
TEST(ErrorPresentation, AComputerThatWentSilentMidReplyStoppedAnswering)
{
    const ChatSource nas = ChatSource::network(u"nas.local"_s, u"llama3"_s);
    // The error starts as a network timeout, is turned into a ProviderError by each protocol's own
    // mapping, passes through turnFailure and only then gets its words. A step that lost the
    // timeout on the way would change the message.
    const auto silent = thrown(NetworkError::make(NetworkError::Kind::timedOut));
    const struct {
        const char* name;
        ProviderError error;
    } protocols[] = {{"runtime's own", OllamaNativeProvider::mapError(silent)},
                     {"OpenAI-style", OpenAICompatibleProvider::errorForURLError(silent)}};
    for (const auto& p : protocols) {
        // turnFailure is told whether text had arrived. Both values must end in the same sentence,
        // so it may not turn this timeout into an error with other words once part of a reply is
        // there.
        for (const bool textArrived : {false, true}) {
            EXPECT_EQ(errorPresentation(turnFailure(thrown(p.error), textArrived), nas).message,
                      u"That computer stopped answering. Is it still awake and on the same network?"_s)
                << p.name << " text arrived: " << textArrived;
        }
    }
}

// Every banner here carries a glance retry with the caller's autoSummarize flag, so trying again
// repeats the same kind of glance. Only a missing permission and a needed relaunch come with a
// recovery.
TEST(ErrorPresentation, ScreenGlanceBanners)
{
    const ScreenGlanceError permission = ScreenGlanceError::permissionNeeded();
    const ScreenGlanceError relaunch = ScreenGlanceError::needsRelaunch();
    const ScreenGlanceError noText = ScreenGlanceError::noTextFound();
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool autoSummarize;
        Banner banner;
    };
    // A plain error is treated differently from a chat turn: its what() text, here "capture device
    // gone", becomes the suggestion under a fixed message, where errorPresentation would leave it
    // out.
    const std::vector<Case> cases{
        {"permission", thrown(permission), false,
         {permission.message(), permission.suggestion(), permission.isRetryable(), Recovery::openScreenRecordingSettings,
          Banner::Retry::glance(false)}},
        {"relaunch", thrown(relaunch), true,
         {relaunch.message(), relaunch.suggestion(), relaunch.isRetryable(), Recovery::relaunchForScreenRecording,
          Banner::Retry::glance(true)}},
        {"no text", thrown(noText), true,
         {noText.message(), noText.suggestion(), noText.isRetryable(), std::nullopt, Banner::Retry::glance(true)}},
        {"another user-facing error", thrown(BareError()), false,
         {u"It broke."_s, std::nullopt, false, std::nullopt, Banner::Retry::glance(false)}},
        {"a plain error", thrown(std::runtime_error("capture device gone")), false,
         {u"I couldn't take a look at your screen just now."_s, u"capture device gone"_s, true, std::nullopt,
          Banner::Retry::glance(false)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenGlanceBanner(c.error, c.autoSummarize), c.banner) << c.name;
}

class ErrorBannerTest : public ChatTurnFixture {};

// The signal must fire only when the banner really changes. The count goes 1 for the first banner,
// still 1 for the same one again, 2 for the other glance flag, 3 for the turn banner and 4 when it
// is cleared.
TEST_F(ErrorBannerTest, SettingAnEqualBannerIsSilent)
{
    int changes = 0;
    QObject::connect(chat.get(), &ChatViewModel::errorBannerChanged, [&changes] { ++changes; });
    const Banner glance{u"m"_s, std::nullopt, true, std::nullopt, Banner::Retry::glance(false)};
    // Differs from `glance` in autoSummarize alone, which matters here because the retry would act
    // differently.
    Banner otherFlag = glance;
    otherFlag.retry = Banner::Retry::glance(true);

    chat->setErrorBanner(glance);
    chat->setErrorBanner(glance);
    EXPECT_EQ(changes, 1);
    chat->setErrorBanner(otherFlag);
    EXPECT_EQ(changes, 2);

    // autoSummarize belongs to the glance retry only: a stray flag on a turn retry changes nothing.
    const Banner turn{u"m"_s, std::nullopt, true, std::nullopt, Banner::Retry::lastChatTurn()};
    chat->setErrorBanner(turn);
    EXPECT_EQ(changes, 3);
    Banner strayFlag = turn;
    strayFlag.retry.autoSummarize = true;
    chat->setErrorBanner(strayFlag);
    EXPECT_EQ(changes, 3);
    // The first call clears the banner and is signalled; the second finds nothing to clear and is
    // not.
    chat->setErrorBanner(std::nullopt);
    chat->setErrorBanner(std::nullopt);
    EXPECT_EQ(changes, 4);
}

// applyError does two things at once: it sets the banner for the current source and address, and
// it puts the companion into its error state for a short time.
TEST_F(ErrorBannerTest, ChatTurnErrorOffersRestartOnlyForTheLocalRuntimeAndFlashesTheCompanion)
{
    settings.setHostedChatEnabled(false);
    settings.setBaseURLString(u"http://localhost:11434/v1"_s);
    settings.setModel(u"llama3"_s);
    // The recovery depends on the source, so the test first makes sure these settings lead to this
    // computer.
    ASSERT_EQ(router.chatSource().kind, ChatSource::Kind::thisMac);

    chat->applyError(thrown(ProviderError::networkUnavailable()));
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->errorBanner()->recovery, Recovery::restartLocalModel);
    EXPECT_EQ(chat->errorBanner()->retry, Banner::Retry::lastChatTurn());
    EXPECT_EQ(companion.state(), CompanionState::error);
    // The return to idle is timed by the test's clock, so moving it by two seconds is enough and
    // nothing really waits.
    clock.advance(2s);
    EXPECT_EQ(companion.state(), CompanionState::idle);

    // Source and address are unchanged, so the missing recovery comes from the kind of error
    // alone.
    chat->applyError(thrown(std::runtime_error("x")));
    EXPECT_EQ(chat->errorBanner(),
              (Banner{u"Something went wrong."_s, u"Please try again."_s, true, std::nullopt, Banner::Retry::lastChatTurn()}));
}

// "No AI provider is configured" goes as soon as a provider is; a settings change that leaves
// nothing configured keeps it, and a banner of another cause stays whatever the settings do.
TEST_F(ErrorBannerTest, TheNotConfiguredBannerGoesOnceAProviderIsConfigured)
{
    settings.setHostedChatEnabled(false);
    // With a provider already configured, the change that should clear the banner would never
    // happen.
    ASSERT_FALSE(router.isConfigured());
    chat->applyError(thrown(ProviderError::notConfigured()));
    ASSERT_TRUE(chat->errorBanner());

    // An address without a model is not yet a configuration, so the banner stays; the model set
    // below completes it, and the banner goes without any call from the test.
    settings.setBaseURLString(u"http://127.0.0.1:1234/v1"_s);
    EXPECT_TRUE(chat->errorBanner()) << "still no model";
    settings.setModel(u"test-model"_s);
    EXPECT_FALSE(chat->errorBanner());

    chat->applyError(thrown(ProviderError::rateLimited()));
    // The router was configured before this change and still is, and a rate limit has nothing to
    // do with a missing provider, so the banner must survive.
    settings.setModel(u"another-model"_s);
    EXPECT_EQ(chat->errorBanner()->message, ProviderError::rateLimited().message());
}

// A banner that says the chosen model did not answer goes once the user chooses another model,
// computer or service, and stays while the same one stays chosen.
TEST_F(ErrorBannerTest, ABannerAboutAModelThatDidNotAnswerGoesWhenTheUserChoosesAnother)
{
    // The address and the model "llama3" are the choice in force when each failure happens; every
    // row is judged against them.
    const QString runtime = u"http://localhost:11434/v1"_s;
    struct Case {
        const char* name;
        std::function<void()> choose;
        bool goes;
    };
    // What counts is whether the address or model in force has changed, not whether a setter was
    // called. Writing the same values again, adding spaces around the name or changing the
    // temperature leaves the choice as it was.
    const std::vector<Case> cases{
        {"a computer of the network",
         [&] {
             settings.setBaseURLString(u"http://nas.local:11434/v1"_s);
             settings.setModel(u"llama3"_s);
         },
         true},
        {"another model on this computer", [&] { settings.setModel(u"mistral"_s); }, true},
        {"an AI service of the user's", [&] { settings.setBaseURLString(u"https://api.example.com/v1"_s); }, true},
        {"the same model chosen again",
         [&] {
             settings.setBaseURLString(runtime);
             settings.setModel(u"llama3"_s);
         },
         false},
        {"the same model, written with spaces", [&] { settings.setModel(u" llama3 "_s); }, false},
        {"another setting of the model", [&] { settings.setTemperature(0.3); }, false},
    };
    // Two ways to get such a banner, an error from a turn and a failed restart of the runtime.
    // Both lambdas are wrapped in std::function so that the pairs share one type and `auto` can
    // deduce a list.
    const auto failures = {
        std::pair{"timed out", std::function<void()>([&] { chat->applyError(thrown(ProviderError::networkTimeout())); })},
        std::pair{"did not start back up",
                  std::function<void()>([&] { chat->restartLocalModelAndRetry(false, u"Local AI is gone."_s); })},
    };
    for (const auto& [failure, fail] : failures) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << failure << ", " << c.name);
            // The settings come back to the starting choice before the failure, because a change
            // after it could clear the banner by itself. The old banner is removed too, so the
            // ASSERT below proves that this failure raised a new one.
            settings.setHostedChatEnabled(false);
            settings.setBaseURLString(runtime);
            settings.setModel(u"llama3"_s);
            chat->setErrorBanner(std::nullopt);
            fail();
            ASSERT_TRUE(chat->errorBanner());
            c.choose();
            EXPECT_EQ(chat->errorBanner().has_value(), !c.goes);
        }
    }

    // A banner of a model that answered with a refusal is not about a model that did not answer.
    settings.setBaseURLString(runtime);
    // Same starting choice and same change of model as in the table; only the error differs, and
    // the banner stays.
    settings.setModel(u"llama3"_s);
    chat->applyError(thrown(ProviderError::authenticationFailed()));
    settings.setModel(u"mistral"_s);
    EXPECT_TRUE(chat->errorBanner());
}

// With a reason given, the reason is the whole message and no suggestion is added. Without one, a
// general message comes with a hint on how to repair the local AI. Neither offers a retry or the
// restart that has just failed.
TEST_F(ErrorBannerTest, FailedRuntimeRestartExplainsItselfWithoutRetry)
{
    struct Case {
        std::optional<QString> failure;
        Banner banner;
    };
    const std::vector<Case> cases{
        {u"The runtime crashed at start."_s,
         {u"The runtime crashed at start."_s, std::nullopt, false, std::nullopt, Banner::Retry::lastChatTurn()}},
        {std::nullopt,
         {u"Local AI didn't start back up."_s, u"Open Settings \u2192 AI and press Set Up Free Local AI to repair it."_s,
          false, std::nullopt, Banner::Retry::lastChatTurn()}},
    };
    for (const Case& c : cases) {
        // The banner before the restart is retryable and offers the recovery, so anything left
        // over from it would show in the comparison.
        chat->setErrorBanner(Banner{u"before"_s, std::nullopt, true, Recovery::restartLocalModel,
                                    Banner::Retry::lastChatTurn()});
        chat->restartLocalModelAndRetry(false, c.failure);
        EXPECT_EQ(chat->errorBanner(), c.banner);
    }

    // A restart that worked clears the banner; with no failed reply there is nothing to run again.
    chat->restartLocalModelAndRetry(true, std::nullopt);
    EXPECT_FALSE(chat->errorBanner());
    EXPECT_FALSE(chat->isResponding());
}

}  // namespace
}  // namespace ChatTest
