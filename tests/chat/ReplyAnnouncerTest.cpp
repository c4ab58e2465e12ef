/*
 * Checks what follows when a reply is delivered or fails: whether it is spoken, which state the
 * companion takes and which notification is posted. The fixture joins the announcer to two
 * recording doubles, a settings store, a companion and a clock moved by hand. A test calls
 * delivered() or failed() and then reads the doubles and the companion's state. The watch on
 * running speech follows the clock, so it moves on only when a test advances it.
 */
#include "chat/ReplyAnnouncer.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "chat/ReplyNotifying.h"
#include "chat/ReplySpeaking.h"
#include "companion/CompanionViewModel.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "system/NotificationService.h"
#include "voice/TextToSpeechService.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Keeps reporting speech after speak() until stop() is called, so a test decides when the speech
// ends.
class Speaker final : public ReplySpeaking {
public:
    void speak(const QString& markdown, const std::optional<QString>&, double, bool) override
    {
        spoken.append(markdown);
        speaking = true;
    }
    void stop() override { speaking = false; }
    bool isSpeaking() const override { return speaking; }
    QStringList spoken;
    bool speaking = false;
};

class Notifier final : public ReplyNotifying {
public:
    // The prefixes keep the three kinds of notification apart in one list, so comparing the whole
    // list also shows that no other kind was posted.
    void notifyReply(const QUuid& id) override { posted.append(u"reply-"_s + id.toString(QUuid::WithoutBraces)); }
    void notifyGhostReply() override { posted.append(u"reply-ghost"_s); }
    void notifyProviderFailure(const QString& message) override { posted.append(u"failure: "_s + message); }
    QStringList posted;
};

class ReplyAnnouncerTest : public ::testing::Test {
protected:
    ReplyAnnouncerTest()
    {
        announcer.setSpeaking(&speaker);
        announcer.setNotifying(&notifier);
    }

    ManualClock clock;
    SettingsStore settings{std::make_shared<InMemorySettingsRepository>()};
    TextToSpeechService tts;
    NotificationService notifications{std::make_unique<FakeNotificationCenter>()};
    CompanionViewModel companion{clock};
    Speaker speaker;
    Notifier notifier;
    // Declared after the objects it is given: members are built in this order and destroyed in
    // reverse, so the announcer is gone before they are.
    ReplyAnnouncer announcer{settings, tts, notifications, companion, clock};
    const QUuid chatID = QUuid::createUuid();
};

TEST_F(ReplyAnnouncerTest, ADeliveredReplyIsSpokenAndAnnouncedAsTheChatAndTheWindowSay)
{
    struct Case {
        const char* name;
        bool voiceOutput;
        bool ownsCompanion;
        // In order: whether the window is in front, which chat is open if there is one, and
        // whether that is a Ghost chat.
        ReplyAnnouncer::OpenChat open;
        bool spoken;
        CompanionState companion;
        QStringList posted;
    };
    const QString reply = u"reply-"_s + chatID.toString(QUuid::WithoutBraces);
    const Case cases[] = {
        {"in front, voice off", false, true, {true, chatID, false}, false, CompanionState::idle, {}},
        {"in front, voice on", true, true, {true, chatID, false}, true, CompanionState::speaking, {}},
        {"in the back", false, true, {false, chatID, false}, false, CompanionState::notification, {reply}},
        {"in the back, Ghost chat", false, true, {false, chatID, true}, false, CompanionState::notification,
         {u"reply-ghost"_s}},
        {"a newer turn keeps the companion", true, false, {false, chatID, false}, false, CompanionState::thinking,
         {reply}},
        {"no chat open", false, true, {false, std::nullopt, false}, false, CompanionState::idle, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        speaker.spoken.clear();
        speaker.speaking = false;
        notifier.posted.clear();
        settings.setVoiceOutputEnabled(c.voiceOutput);
        companion.returnToIdle();
        // Thinking is the state a running turn leaves behind. The row with a newer turn expects it
        // untouched, while the others must move away from it, so a call that did nothing would
        // fail them.
        companion.setState(CompanionState::thinking);

        announcer.delivered(u"Hello there"_s, c.ownsCompanion, c.open);

        EXPECT_EQ(speaker.spoken, c.spoken ? QStringList{u"Hello there"_s} : QStringList{});
        EXPECT_EQ(companion.state(), c.companion);
        EXPECT_EQ(notifier.posted, c.posted);
    }
}

TEST_F(ReplyAnnouncerTest, TheCompanionStopsSpeakingOnceTheSpeechEnds)
{
    settings.setVoiceOutputEnabled(true);
    announcer.delivered(u"A long answer"_s, true, {true, chatID, false});
    ASSERT_EQ(companion.state(), CompanionState::speaking);

    // Several checks pass while the speaker still reports speech, and none of them may end the
    // speaking state; after stop(), a single interval has to be enough.
    clock.advance(ReplyAnnouncer::speechWatchInterval * 5);
    EXPECT_EQ(companion.state(), CompanionState::speaking) << "still speaking";

    speaker.stop();
    clock.advance(ReplyAnnouncer::speechWatchInterval);
    EXPECT_EQ(companion.state(), CompanionState::idle);

    // The watch is over: a later state is left alone.
    companion.setState(CompanionState::speaking);
    TestSupport::processEventsUntil([] { return true; });
    clock.advance(ReplyAnnouncer::speechWatchInterval * 3);
    EXPECT_EQ(companion.state(), CompanionState::speaking);
}

TEST_F(ReplyAnnouncerTest, AFailureIsAnnouncedOnlyWithTheWindowInTheBack)
{
    announcer.failed(u"No connection"_s, true);
    EXPECT_TRUE(notifier.posted.isEmpty());
    // Same message, and only the flag for the window in front differs, so the flag alone decides
    // whether a notification is posted.
    announcer.failed(u"No connection"_s, false);
    EXPECT_EQ(notifier.posted, QStringList{u"failure: No connection"_s});
}

}  // namespace
