/*
 * Drives the error banner view against the fixture's chat and a runtime whose phase the tests set
 * by hand. A test puts a phase in the runtime and a banner in the chat, then reads back the view's
 * labels and buttons. Presses go the other way: dismiss, retry and restart are checked by what
 * becomes of the chat's banner or messages, relaunch by the signal it sends. Turns and restarts
 * finish later, so the tests pump the event loop until the work has settled before they check its
 * outcome.
 */
#include "chat/DiskChatFixture.h"

#include "app/ScreenGlanceError.h"
#include "localai/LocalModelService.h"
#include "support/EventLoop.h"
#include "support/Task.h"
#include "ui/chat/ErrorBannerView.h"
#include "ui/style/BusyButton.h"
#include "ui/style/SymbolButton.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

using Banner = ChatViewModel::ErrorBanner;
using Phase = LocalModelService::Phase;

class ErrorBannerViewTest : public DiskChatFixture {
protected:
    // The view is built before the host is shown, and Qt shows such a child along with its parent
    // unless the child was hidden explicitly. That is why an empty start with shown() false says
    // something about the view itself.
    ErrorBannerViewTest() : runtime(settings, testSession(EgressFeature::aiSetup))
    {
        banner = std::make_unique<ErrorBannerView>(*chat, &host);
        banner->setLocalModel(&runtime);
        host.resize(520, 120);
        host.show();
    }

    // The view has two owners, the unique_ptr and its parent host. It must go first: a host
    // destroyed earlier would delete its child and leave the pointer to delete it again. Resetting
    // here keeps that order even if the members are rearranged.
    ~ErrorBannerViewTest() override { banner.reset(); }

    // Asks for the view's own hidden state; isVisible() would also depend on the host being on
    // screen.
    bool shown() const { return !banner->isHidden(); }

    // Declared before the host and the view, so it is destroyed after them and the pointer given
    // to setLocalModel stays valid.
    LocalModelService runtime;
    QWidget host;
    std::unique_ptr<ErrorBannerView> banner;
};

TEST_F(ErrorBannerViewTest, ShowsTheBannersTextsAndExactlyTheButtonsItCallsFor)
{
    // In `recovery` and `retry` an empty value means the button must be hidden, and a text is the
    // label it must carry. `recoveryBusy` is only looked at when a recovery label is expected.
    struct Case {
        const char* name;
        Banner banner;
        Phase phase;
        std::optional<QString> recovery;
        bool recoveryBusy;
        std::optional<QString> retry;
    };
    const auto glance = Banner::Retry::glance(true);
    const auto turn = Banner::Retry::lastChatTurn();
    // The flag after the suggestion decides whether retry is offered, the last value only how it
    // reads. The first row carries `turn` with false, so no button; the second has `turn` with
    // true and reads "Retry"; the third has `glance` with true and reads "Look Again".
    const Case cases[] = {
        {"neither retry nor recovery", Banner{u"The clipboard has no text."_s, std::nullopt, false, std::nullopt, turn},
         Phase::of(Phase::Kind::notSetUp), std::nullopt, false, std::nullopt},
        {"a failed turn", Banner{u"Something went wrong."_s, u"Please try again."_s, true, std::nullopt, turn},
         Phase::of(Phase::Kind::notSetUp), std::nullopt, false, u"Retry"_s},
        // This desktop has no screen-recording settings page: no button that would open nothing, the
        // suggestion says what to do instead.
        {"a failed look at the screen asks for a settings page this desktop lacks",
         Banner{u"I need permission to glance at your screen."_s, ScreenGlanceError::permissionNeeded().suggestion(),
                true, Banner::Recovery::openScreenRecordingSettings, glance},
         Phase::of(Phase::Kind::notSetUp), std::nullopt, false, u"Look Again"_s},
        {"a permission that needs a relaunch",
         Banner{u"Screen recording is not allowed yet."_s, std::nullopt, false,
                Banner::Recovery::relaunchForScreenRecording, glance},
         Phase::of(Phase::Kind::notSetUp), u"Quit and Reopen Lumaret"_s, false, std::nullopt},
        {"the local runtime stopped",
         Banner{u"Local AI stopped."_s, std::nullopt, true, Banner::Recovery::restartLocalModel, turn},
         Phase::of(Phase::Kind::failed), u"Restart Local AI"_s, false, u"Retry"_s},
        {"the local runtime is downloading its model",
         Banner{u"Local AI stopped."_s, std::nullopt, false, Banner::Recovery::restartLocalModel, turn},
         Phase{Phase::Kind::downloadingModel, 40, {}, {}}, u"Starting\u2026"_s, true, std::nullopt},
        {"the local runtime is starting",
         Banner{u"Local AI stopped."_s, std::nullopt, false, Banner::Recovery::restartLocalModel, turn},
         Phase::of(Phase::Kind::startingRuntime), u"Starting\u2026"_s, true, std::nullopt},
    };
    EXPECT_FALSE(shown()) << "no banner, no strip";
    // One view serves all rows in turn, so each row also checks that nothing is left of the row
    // before: the retry button shown by the second is relabelled by the third and must be hidden
    // again in the fourth.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.setPhase(c.phase);
        chat->setErrorBanner(c.banner);
        ASSERT_TRUE(shown());
        EXPECT_EQ(banner->messageLabel().text(), c.banner.message);
        // Compared both ways: a missing suggestion must hide the label, and a present one must
        // not.
        EXPECT_EQ(banner->suggestionLabel().isHidden(), !c.banner.suggestion.has_value());
        if (c.banner.suggestion) {
            EXPECT_EQ(banner->suggestionLabel().text(), *c.banner.suggestion);
        }
        EXPECT_EQ(banner->recoveryButton().isHidden(), !c.recovery.has_value());
        if (c.recovery) {
            EXPECT_EQ(banner->recoveryButton().text(), *c.recovery);
            // While the runtime starts, the button stays enabled, so the keyboard stays on it, and
            // is busy: it ignores presses.
            EXPECT_TRUE(banner->recoveryButton().isEnabled());
            EXPECT_EQ(BusyButton::isBusy(banner->recoveryButton()), c.recoveryBusy);
        }
        EXPECT_EQ(banner->retryButton().isHidden(), !c.retry.has_value());
        if (c.retry) {
            EXPECT_EQ(banner->retryButton().text(), *c.retry);
        }
        EXPECT_FALSE(banner->dismissButton().isHidden());
        EXPECT_EQ(banner->dismissButton().accessibleName(), u"Dismiss error"_s);
    }

    // The restart button's label follows the runtime while the banner shows.
    runtime.setPhase(Phase::ready(u"llama3.2:3b"_s));
    // The last row left this button busy and reading "Starting…". Only the phase has changed
    // since, with no new banner set, so the view must have reacted to the runtime itself.
    EXPECT_EQ(banner->recoveryButton().text(), u"Restart Local AI"_s);
    EXPECT_TRUE(banner->recoveryButton().isEnabled());
    EXPECT_FALSE(BusyButton::isBusy(banner->recoveryButton()));

    QTest::mouseClick(&banner->dismissButton(), Qt::LeftButton);
    // Dismissing has to clear the banner in the chat, not just hide the view, or the two would
    // disagree about whether an error is pending.
    EXPECT_FALSE(chat->errorBanner());
    EXPECT_FALSE(shown());
}

TEST_F(ErrorBannerViewTest, RetryRunsTheFailedTurnAgain)
{
    // No reply is scripted: the server answers 500 and the turn fails.
    chat->setDraft(u"What is the tide at noon?"_s);
    chat->send();
    // The turn is over only when the in-flight count is back to 0; the banner and the failed
    // status are read after that.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    ASSERT_TRUE(chat->errorBanner());
    ASSERT_TRUE(shown());
    ASSERT_FALSE(banner->retryButton().isHidden());
    ASSERT_EQ(chat->messages().last()->status(), MessageStatus::failed);

    // Scripted only now, because a reply available earlier would have answered the first send and
    // left nothing to retry. The two pieces arrive as one text, "High water at noon."
    server.script(Endpoint::chatCompletions, textReply({"High water ", "at noon."}));
    QTest::mouseClick(&banner->retryButton(), Qt::LeftButton);
    // Checked before waiting for the turn, so it is the press and not the finished reply that has
    // to hide the banner.
    EXPECT_FALSE(shown()) << "the retry clears the banner";
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(chat->messages().last()->content(), u"High water at noon."_s);
    EXPECT_EQ(chat->messages().last()->status(), MessageStatus::delivered);
    EXPECT_FALSE(shown());
}

TEST_F(ErrorBannerViewTest, RetryReadsTheBannerWhenPressed)
{
    // A banner cleared in the meantime: nothing happens.
    chat->setErrorBanner(Banner{u"Something went wrong."_s, std::nullopt, true, std::nullopt, Banner::Retry::lastChatTurn()});
    chat->setErrorBanner(std::nullopt);
    const qsizetype messages = chat->messages().size();
    // Called directly because the button is hidden along with its banner. If the view acted on a
    // remembered banner, a turn would start here and show up in the message count or in
    // isResponding().
    banner->retry();
    EXPECT_EQ(chat->messages().size(), messages);
    EXPECT_FALSE(chat->isResponding());

    // "Look Again" clears the banner before the new look begins (no screen reader here: nothing
    // else happens).
    chat->setErrorBanner(Banner{u"I couldn't take a look at your screen just now."_s, std::nullopt, true, std::nullopt,
                                Banner::Retry::glance(false)});
    QTest::mouseClick(&banner->retryButton(), Qt::LeftButton);
    EXPECT_FALSE(chat->errorBanner());
    EXPECT_FALSE(shown());
}

TEST_F(ErrorBannerViewTest, RestartAsksTheRuntimeAndHandsTheOutcomeToTheController)
{
    // `message` is what the banner must say after the restart; an empty value means that the
    // banner must be gone.
    struct Case {
        const char* name;
        Phase phase;
        std::optional<QString> message;
    };
    // A failed phase passes on its own message, a phase without one falls back to the general
    // sentence, and a ready runtime clears the banner.
    const Case cases[] = {
        {"the runtime failed", Phase{Phase::Kind::failed, 0, {}, u"The runtime crashed."_s}, u"The runtime crashed."_s},
        {"nothing to restart", Phase::of(Phase::Kind::notSetUp), u"Local AI didn't start back up."_s},
        {"the runtime is ready", Phase::ready(u"llama3.2:3b"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.setPhase(c.phase);
        // Kept for the wait below, which ends once the chat's banner differs from it; no banner at
        // all counts as different. An outcome equal to this banner would make the wait run out.
        const Banner stopped{u"Local AI stopped."_s, std::nullopt, true, Banner::Recovery::restartLocalModel,
                             Banner::Retry::lastChatTurn()};
        chat->setErrorBanner(stopped);
        QTest::mouseClick(&banner->recoveryButton(), Qt::LeftButton);
        // The restart runs as a task; the banner follows the phase it settled on.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->errorBanner() != stopped; }));
        // Turns the banner into an optional message, so one comparison covers both a replaced and
        // a cleared banner.
        EXPECT_EQ(chat->errorBanner() ? std::optional<QString>(chat->errorBanner()->message) : std::nullopt, c.message);
        EXPECT_EQ(shown(), c.message.has_value());
    }
}

// While the runtime starts, Restart Local AI keeps the keyboard: it reads "Starting…" and is busy
// (a press does nothing) instead of disabled, which would hand the keyboard to the next control.
TEST_F(ErrorBannerViewTest, RestartKeepsTheKeyboardWhileTheRuntimeStarts)
{
    runtime.setPhase(Phase{Phase::Kind::failed, 0, {}, u"The runtime crashed."_s});
    chat->setErrorBanner(Banner{u"Local AI stopped."_s, std::nullopt, true, Banner::Recovery::restartLocalModel,
                                Banner::Retry::lastChatTurn()});
    // Qt gives keyboard focus only within the active window, so without this the hasFocus() checks
    // could not hold.
    QApplication::setActiveWindow(&host);
    QPushButton& restart = banner->recoveryButton();
    restart.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(restart.hasFocus());
    // The second phase follows the first directly, so focus must also survive a change from one
    // busy phase to another.
    for (const Phase& starting : {Phase::of(Phase::Kind::startingRuntime), Phase{Phase::Kind::downloadingModel, 40, {}, {}}}) {
        runtime.setPhase(starting);
        EXPECT_TRUE(restart.hasFocus());
        EXPECT_EQ(restart.text(), u"Starting\u2026"_s);
        EXPECT_TRUE(BusyButton::isBusy(restart));
    }
    runtime.setPhase(Phase{Phase::Kind::failed, 0, {}, u"The runtime crashed."_s});
    EXPECT_TRUE(restart.hasFocus());
    EXPECT_EQ(restart.text(), u"Restart Local AI"_s);
    EXPECT_FALSE(BusyButton::isBusy(restart));
}

TEST_F(ErrorBannerViewTest, TheRestartsOutcomeReachesNoBannerThatWentMeanwhile)
{
    // With a ready runtime the restart's outcome would clear the banner, so a banner that survives
    // shows that the outcome was dropped.
    runtime.setPhase(Phase::ready(u"llama3.2:3b"_s));
    chat->setErrorBanner(Banner{u"Local AI stopped."_s, std::nullopt, true, Banner::Recovery::restartLocalModel,
                                Banner::Retry::lastChatTurn()});
    QTest::mouseClick(&banner->recoveryButton(), Qt::LeftButton);
    // A second press while the restart runs joins it.
    QTest::mouseClick(&banner->recoveryButton(), Qt::LeftButton);
    const Banner other{u"Something else went wrong."_s, std::nullopt, true, std::nullopt, Banner::Retry::lastChatTurn()};
    chat->setErrorBanner(other);
    // Success here means that nothing changes, so there is no banner change to wait for; the end
    // of all running tasks is awaited instead.
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    // One more pass delivers what the finished task may have queued, so a late clearing would
    // still be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(chat->errorBanner(), std::optional<Banner>(other)) << "the other failure's banner stays";
}

TEST_F(ErrorBannerViewTest, TheRelaunchButtonAsksTheHost)
{
    // The spy records only signals sent after it is connected, so it has to exist before the
    // press.
    QSignalSpy relaunch(banner.get(), &ErrorBannerView::relaunchRequested);
    chat->setErrorBanner(Banner{u"Screen recording is not allowed yet."_s, std::nullopt, false,
                                Banner::Recovery::relaunchForScreenRecording, Banner::Retry::glance(false)});
    QTest::mouseClick(&banner->recoveryButton(), Qt::LeftButton);
    EXPECT_EQ(relaunch.count(), 1);
    EXPECT_TRUE(chat->errorBanner()) << "the banner stays until the application quits";
}

}  // namespace
}  // namespace ChatTest
