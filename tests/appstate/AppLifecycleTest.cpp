/*
 * Drives one AppState through launch, lock, onboarding, notifications, hot keys and quitting, and
 * checks what the user would see and what is left in the data folder. A test writes its settings
 * into `defaults`, calls build(), sends events through `state` or the fake `windows`, and then
 * reads the calls and texts those fakes recorded. Time moves only when a test advances `clock`,
 * and work queued on the event loop needs processing before it can be checked. Checks on saved
 * chats open the store a second time, so they don't depend on objects in memory. The parameterised
 * suites run one body over a table in which each row holds both the inputs and the expected
 * outcome.
 */
#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "companion/CompanionViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "store/ChatStoreLocation.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/sqlite/Sqlite.h"
#include "system/GlobalShortcutService.h"
#include "chat/SaveRetry.h"
#include "support/FileSizeLimit.h"
#include "system/NotificationService.h"
#include "voice/AudioPermissionService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::AppStateFixture;

namespace {

// A state whose onboarding is done, so windows open as after any later launch.
class LifecycleTest : public AppStateFixture {
protected:
    // The flag is written here, before a test calls build(), so the state starts up with
    // onboarding already done.
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
    }

    // Opens a Ghost chat holding one message from the user.
    Conversation& openGhostChatWithMessage()
    {
        // Needs build() to have run, since `state` is dereferenced at once.
        ChatViewModel& chat = *state->chatViewModel();
        chat.newGhostChat();
        Conversation* ghost = chat.ghostConversation();
        auto* message = new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                        u"remember the milk"_s, clock.now(), MessageStatus::delivered, std::nullopt,
                                        std::nullopt, ghost);
        ghost->addMessage(message);
        // Callers that need the chat later copy its id straight away, because a Drop or a Keep
        // ends the ghost chat and the reference should not be used past that point.
        return *ghost;
    }

    // The conversations stored in the data folder, read through a connection of their own.
    QList<Conversation::Stored> storedConversations() const
    {
        // Opens the same folder with the vault's sealer, so the data must be unlocked when this is
        // called.
        PersistenceController reopened(false, LocalDataVault::textSealer(), data.path());
        QList<Conversation::Stored> stored;
        for (const Conversation* c : reopened.mainContext().conversations())
            stored.append(c->stored());
        // Returns Stored values and not the Conversation pointers, which come from the context of
        // `reopened` and that ends with this function.
        return stored;
    }
};

// One way of answering the quit alert. `locked` and `answer` are the inputs, the rest is what must
// follow. In each row the app quits exactly when the ghost chat does not stay.
struct GhostQuitCase {
    const char* name;
    bool locked;
    // An index into `buttons`, so its meaning shifts with the lock: 1 is Keep when unlocked but
    // Cancel when locked, where Keep is not offered.
    std::optional<int> answer;  // the button chosen; nothing: the alert was closed otherwise
    QStringList buttons;
    bool quits;
    bool ghostStays;
    // Whether the chat is found in the store afterwards. A dropped chat has both this and
    // `ghostStays` false.
    bool kept;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure instead of its raw bytes.
void PrintTo(const GhostQuitCase& c, std::ostream* os) { *os << c.name; }

class GhostQuitTest : public LifecycleTest, public ::testing::WithParamInterface<GhostQuitCase> {};

// Queues the answer first, because the alert is shown and answered inside confirmTermination().
// The return value, the alert's wording, the ghost chat and the store are then each compared with
// the row.
TEST_P(GhostQuitTest, AsksWhatToDoWithAGhostChatThatHoldsMessages)
{
    const GhostQuitCase& c = GetParam();
    build();
    const QUuid ghostID = openGhostChatWithMessage().id();
    // Set once the chat has its message, so a locked row means a ghost chat that was already open
    // when the lock came.
    LocalDataVault::setDataLocked(c.locked);
    windows.alertAnswers.push_back(c.answer);

    EXPECT_EQ(state->confirmTermination(), c.quits);

    // An ASSERT, since the lines below index the first alert and would read past the end if none
    // had been shown.
    ASSERT_EQ(windows.alerts.size(), 1);
    EXPECT_EQ(windows.alerts[0].message, u"Drop this Ghost chat?"_s);
    EXPECT_EQ(windows.alerts[0].informativeText,
              c.locked ? u"It was never saved, so it goes when you leave it. To keep it, cancel and unlock first."_s
                       : u"It was never saved, so it goes when you leave it. Keep it first if you want it back."_s);
    EXPECT_EQ(windows.alerts[0].buttons, c.buttons);
    EXPECT_EQ(state->chatViewModel()->ghostHasMessages(), c.ghostStays);
    // setDataLocked() is static, so without this the lock would still be on when
    // storedConversations() opens the store.
    LocalDataVault::setDataLocked(false);
    const bool stored = std::ranges::any_of(storedConversations(),
                                            [&](const Conversation::Stored& s) { return s.id == ghostID; });
    EXPECT_EQ(stored, c.kept);
}

// The rows `keep` and `lockedSecondButtonCancels` both answer 1: the first saves the chat and
// quits, the second does neither. Treating 1 as Keep without looking at the lock would fail the
// second row. The names become part of the test names, so GoogleTest needs them unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, GhostQuitTest,
    ::testing::Values(
        GhostQuitCase{"drop", false, 0, {u"Drop"_s, u"Keep"_s, u"Cancel"_s}, true, false, false},
        GhostQuitCase{"keep", false, 1, {u"Drop"_s, u"Keep"_s, u"Cancel"_s}, true, false, true},
        GhostQuitCase{"cancel", false, 2, {u"Drop"_s, u"Keep"_s, u"Cancel"_s}, false, true, false},
        GhostQuitCase{"closedOtherwise", false, std::nullopt, {u"Drop"_s, u"Keep"_s, u"Cancel"_s}, false, true, false},
        GhostQuitCase{"lockedDrop", true, 0, {u"Drop"_s, u"Cancel"_s}, true, false, false},
        GhostQuitCase{"lockedSecondButtonCancels", true, 1, {u"Drop"_s, u"Cancel"_s}, false, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Covers two quiet cases in turn: no ghost chat at all, then one that is open but empty. No answer
// is queued, since no alert may appear.
TEST_F(LifecycleTest, QuitAsksNothingWithoutAGhostChatThatHoldsMessages)
{
    build();
    EXPECT_TRUE(state->confirmTermination());
    state->chatViewModel()->newGhostChat();
    EXPECT_TRUE(state->confirmTermination());
    EXPECT_TRUE(windows.alerts.isEmpty());
}

// Closing the window must go through the same question as quitting, and a refusal has to leave
// both the window and the ghost chat as they were.
TEST_F(LifecycleTest, ClosingTheMainWindowAsksTheSameQuestionAndCancelKeepsItOpen)
{
    build();
    state->showMainWindow();
    openGhostChatWithMessage();
    // 2 is Cancel among the unlocked buttons Drop, Keep, Cancel.
    windows.alertAnswers.push_back(2);

    EXPECT_FALSE(windows.clickMainWindowClose());
    EXPECT_TRUE(state->isMainWindowOpen());
    ASSERT_EQ(windows.alerts.size(), 1);
    EXPECT_TRUE(state->chatViewModel()->ghostHasMessages());
}

// Tries Keep twice on the same chat, first with a store that refuses it and then with one that
// takes it. Quitting after a failed save would lose the messages, so the first attempt must return
// false and leave the chat open.
TEST_F(LifecycleTest, AKeepThatCannotBeSavedKeepsTheGhostChatOpenAndDoesNotQuit)
{
    build();
    const QUuid ghostID = openGhostChatWithMessage().id();
    {
        // Another connection makes the store refuse every new conversation.
        SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(data.path()));
        // The trigger is part of the database's schema, so it also binds the connection the app
        // holds and stays in force after `db` is gone, until it is dropped further down.
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON conversation BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // 1 is Keep, as the data is unlocked.
    windows.alertAnswers.push_back(1);

    EXPECT_FALSE(state->confirmTermination());
    ChatViewModel& chat = *state->chatViewModel();
    EXPECT_TRUE(chat.isGhostOpen());
    EXPECT_TRUE(chat.ghostHasMessages());
    EXPECT_TRUE(chat.errorBanner().has_value());
    EXPECT_TRUE(windows.mainWindowShown);  // the error is in view

    // Once the store takes it again, Keep saves the same chat and quitting goes ahead.
    {
        SqliteDatabase db = SqliteDatabase::open(ChatStoreLocation::storeURL(data.path()));
        db.execute("DROP TRIGGER refuse");
    }
    // The question is asked afresh on the second attempt, so it needs an answer of its own.
    windows.alertAnswers.push_back(1);
    EXPECT_TRUE(state->confirmTermination());
    EXPECT_FALSE(chat.ghostHasMessages());
    // Counts rather than merely looks for the id: the failed attempt must not leave a second copy
    // behind once the save succeeds.
    EXPECT_EQ(std::ranges::count_if(storedConversations(), [&](const auto& s) { return s.id == ghostID; }), 1);
}

// Follows the attention request through its life: the first approval raises it, a second one joins
// it, resolving cancels it, and the next approval raises a new one.
TEST_F(LifecycleTest, AnApprovalInTheBackgroundRequestsAttentionOncePerOutstandingRequest)
{
    build();
    ChatViewModel& chat = *state->chatViewModel();
    NotificationService& notifications = state->notifications();
    windows.active = false;

    // onNeedsAttention() returns the hook, and the second pair of parentheses calls it with the
    // approval's text.
    chat.onNeedsAttention()({u"open a link"_s});
    chat.onNeedsAttention()({u"run a Shortcut"_s});

    // Two approvals wait but attention is requested once, because the first request is still
    // outstanding when the second approval arrives.
    EXPECT_EQ(windows.attentionRequests, 1);
    EXPECT_EQ(windows.attentionRequest(), std::optional<int>(1));
    EXPECT_TRUE(windows.mainWindowShown);
    // The window is shown without becoming key and without activating the application, so the
    // keyboard stays with the app the user is working in.
    EXPECT_FALSE(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s));
    EXPECT_FALSE(windows.calls.contains(u"activateApplication"_s));
    EXPECT_EQ(notifications.approvalNoticeGeneration(), 2);  // each waiting approval posts its notice

    chat.onApprovalResolved()();
    EXPECT_EQ(windows.cancelledAttentionRequests, QList<int>{1});
    EXPECT_EQ(windows.attentionRequest(), std::nullopt);
    // The two approvals took the generation to 2, and resolving steps it once more.
    EXPECT_EQ(notifications.approvalNoticeGeneration(), 3);

    chat.onNeedsAttention()({u"open a link"_s});
    // Resolving cleared the outstanding request, so this approval makes a second one.
    EXPECT_EQ(windows.attentionRequests, 2);
}

// Where the user is when an approval comes up, and how the main window may then be brought
// forward. The first three flags are inputs, the last two are expectations.
struct ApprovalCase {
    const char* name;
    bool active;
    // False stands for another of the app's windows, such as the settings, having the keyboard.
    bool keyWindowNoneOrMain;
    bool onboardingPending;
    bool madeKey;
    bool notified;
};

void PrintTo(const ApprovalCase& c, std::ostream* os) { *os << c.name; }

class ApprovalWhileActiveTest : public AppStateFixture, public ::testing::WithParamInterface<ApprovalCase> {};

// None of the rows may request attention or post a notice. What differs is whether the main window
// takes the keyboard.
TEST_P(ApprovalWhileActiveTest, BringsTheWindowForwardTheRightWay)
{
    const ApprovalCase& c = GetParam();
    // Stored as its opposite, and before build(), so the state starts with onboarding pending or
    // done as the row asks.
    defaults->setBool(!c.onboardingPending, u"onboardingComplete"_s);
    build();
    windows.active = c.active;
    windows.keyWindowNoneOrMain = c.keyWindowNoneOrMain;

    state->chatViewModel()->onNeedsAttention()({u"open a link"_s});

    EXPECT_EQ(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s), c.madeKey);
    EXPECT_EQ(state->notifications().approvalNoticeGeneration(), c.notified ? 1 : 0);
    EXPECT_EQ(windows.attentionRequests, 0);
    // An approval must not open the main window around a pending onboarding, and it does not open
    // the onboarding window either.
    if (c.onboardingPending) {
        EXPECT_FALSE(windows.mainWindowShown || windows.onboardingWindowExists);
    }
}

// With the main window or no window key, the main window is made key. With the settings window key
// it is not, so typing there goes on undisturbed. The last row is also inactive, yet gets neither
// attention request nor notice: pending onboarding comes before the background route.
INSTANTIATE_TEST_SUITE_P(Windows, ApprovalWhileActiveTest,
                         ::testing::Values(ApprovalCase{"mainWindowKey", true, true, false, true, false},
                                           ApprovalCase{"settingsWindowKey", true, false, false, false, false},
                                           ApprovalCase{"onboardingPending", false, true, true, false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The "Remembered … Undo" row belongs to the reply that saved the note: it goes when the next turn
// starts, while a note saved during that turn keeps its row.
// An Undo on a full disk deletes nothing: the note and its row stay, and the chat's banner says the
// note was not deleted and why. Pressed again with room, the note goes and so does the banner.
TEST_F(LifecycleTest, AnUndoTheDiskHasNoRoomForKeepsTheNoteAndSaysSoInTheChat)
{
    build();
    ChatViewModel& chat = *state->chatViewModel();
    MemoryStore& memory = state->memory();
    memory.setEnabled(true);
    const std::optional<MemoryStore::Receipt> receipt = memory.remember(u"Likes tea"_s);
    ASSERT_TRUE(receipt);
    {
        // A limit of 0 bytes plays the full disk. It ends with this block, so the second undo()
        // below has room.
        const TestSupport::FileSizeLimit fullDisk(0);
        EXPECT_FALSE(memory.undo(*receipt));
    }
    EXPECT_EQ(memory.facts().size(), 1);
    // The receipt must be the very same one, because the row's Undo is pressed again with it.
    EXPECT_EQ(memory.receipts(), QList<MemoryStore::Receipt>{*receipt});
    ASSERT_TRUE(chat.errorBanner());
    // Only the start is compared, as the reason that follows the colon comes from the failed
    // write.
    EXPECT_TRUE(chat.errorBanner()->message.startsWith(u"The note was not deleted: "_s))
        << chat.errorBanner()->message.toStdString();
    // Trying again is done with the note's own Undo, which is still there, not from the banner.
    EXPECT_FALSE(chat.errorBanner()->retryable);

    EXPECT_TRUE(memory.undo(*receipt));
    EXPECT_TRUE(memory.facts().isEmpty());
    EXPECT_TRUE(memory.receipts().isEmpty());
    EXPECT_FALSE(chat.errorBanner());
}

// One receipt is made before the turn and one during it. Sending clears the first, and the second
// has to outlive the end of the turn.
TEST_F(LifecycleTest, ANotesUndoGoesWhenTheNextTurnStarts)
{
    build();
    ChatViewModel& chat = *state->chatViewModel();
    MemoryStore& memory = state->memory();
    memory.setEnabled(true);
    ASSERT_TRUE(memory.remember(u"Likes tea"_s));
    ASSERT_EQ(memory.receipts().size(), 1);

    chat.setDraft(u"What should I drink?"_s);
    chat.send();
    ASSERT_TRUE(chat.isResponding());
    // No events are processed after send(), so the old row must be gone by the time send()
    // returns.
    EXPECT_TRUE(memory.receipts().isEmpty());
    EXPECT_EQ(memory.facts().size(), 1) << "only the Undo goes, never the note";

    ASSERT_TRUE(memory.remember(u"Has a dog called Pixel"_s));  // saved by this turn
    chat.stopResponding();
    // Stopping may finish on the event loop, so the receipts are checked only after the chat
    // reports that it is no longer responding.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !chat.isResponding(); }));
    ASSERT_EQ(memory.receipts().size(), 1);
    EXPECT_EQ(memory.receipts()[0].text, u"Has a dog called Pixel"_s);
}

// The parameter says whether the app lock is enabled when the state is built.
class LockHooksTest : public LifecycleTest, public ::testing::WithParamInterface<bool> {};

// Locking must clear what is in memory without touching the files, and unlocking must fill it
// again from them. The locked start also covers the case where the first successful read comes
// with the unlock.
TEST_P(LockHooksTest, LockingEmptiesTheChatNotesAndInstructionsAndUnlockingReadsThemBack)
{
    const bool startsLocked = GetParam();
    writeSealedFile(u"app.zaravel.Lumaret/memory.md"_s, MemoryStore::fileHeader() + u"- likes tea\n"_s);
    writeSealedFile(u"app.zaravel.Lumaret/instructions.txt"_s, u"Answer briefly."_s);
    // The raw sealed bytes are kept for comparison after lock(): if emptying the stores in memory
    // were saved, the user's notes and instructions would be overwritten with nothing.
    const QByteArray notesFile = data.read(u"app.zaravel.Lumaret/memory.md"_s);
    const QByteArray instructionsFile = data.read(u"app.zaravel.Lumaret/instructions.txt"_s);
    defaults->setBool(startsLocked, u"appLockEnabled"_s);
    build();
    // A locked start cannot open the sealed files yet.
    EXPECT_EQ(state->memory().loadFailed(), startsLocked);
    EXPECT_EQ(state->systemPrompts().loadFailed(), startsLocked);
    const QUuid open = state->chatViewModel()->currentConversation()->id();
    // Set by hand so that lock() has a receipt to clear in both variants, including the locked
    // start, where no note has been read.
    state->memory().setReceipts({MemoryStore::Receipt{QUuid::createUuid(), QUuid::createUuid(), u"likes tea"_s, {}, {}}});

    lock();
    EXPECT_EQ(state->chatViewModel()->currentConversation(), nullptr);
    EXPECT_TRUE(state->memory().facts().isEmpty());
    EXPECT_TRUE(state->memory().receipts().isEmpty());
    EXPECT_TRUE(state->systemPrompts().prompt().isEmpty());
    EXPECT_EQ(data.read(u"app.zaravel.Lumaret/memory.md"_s), notesFile);
    EXPECT_EQ(data.read(u"app.zaravel.Lumaret/instructions.txt"_s), instructionsFile);

    unlock();
    ASSERT_NE(state->chatViewModel()->currentConversation(), nullptr);
    // Unlocking returns to the conversation that was open before, not to a new one.
    EXPECT_EQ(state->chatViewModel()->currentConversation()->id(), open);
    EXPECT_FALSE(state->memory().loadFailed());
    ASSERT_EQ(state->memory().facts().size(), 1);
    EXPECT_EQ(state->memory().facts()[0].text, u"likes tea"_s);
    EXPECT_FALSE(state->systemPrompts().loadFailed());
    EXPECT_EQ(state->systemPrompts().prompt(), u"Answer briefly."_s);
}

// Bool() supplies false and then true, so the names are chosen here to tell the two starts apart.
INSTANTIATE_TEST_SUITE_P(Starts, LockHooksTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? std::string("locked") : std::string("unlocked"); });

// The quit question follows the store while it is up: a change that cannot be saved meanwhile is
// added to what it says would be lost, and once the save retried with room writes everything,
// nothing would be lost, so the question ends itself and the quit goes on as asked.
TEST_F(LifecycleTest, TheQuitQuestionFollowsTheStoreAndEndsOnceEverythingIsSaved)
{
    build();
    ConversationRepository& repository = *state->repository();
    const TextSealer& sealer = LocalDataVault::textSealer();
    auto* stored = new Conversation(sealer, QUuid::createUuid(), u"Garden"_s, clock.now());
    stored->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Garden"_s, clock.now(),
                                       MessageStatus::delivered, std::nullopt, std::nullopt, stored));
    repository.context().insert(stored);
    // Saved while there is still room, so the later rename counts as a change to a stored
    // conversation and not as a new message.
    repository.save();

    // Held in an optional so that the callback below can lift the limit while the question is up.
    std::optional<TestSupport::FileSizeLimit> fullDisk(std::in_place, 0);
    auto* unsaved = new Conversation(sealer, QUuid::createUuid(), u"Trip"_s, clock.now());
    unsaved->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Trip"_s, clock.now(),
                                        MessageStatus::delivered, std::nullopt, std::nullopt, unsaved));
    repository.context().insert(unsaved);
    // The failed save leaves the new conversation pending in the context, and that is what the
    // question reports.
    ASSERT_THROW(repository.save(), PersistenceError);

    // Runs while confirmTermination() is waiting in the alert, which is the only moment the
    // question can be seen to change.
    windows.whileAlertRuns = [&] {
        // A rename while the disk is still full: the question says it would be lost too.
        EXPECT_THROW(repository.rename(stored, u"Vegetable garden"_s), PersistenceError);
        // The retry that falls due here meets a disk that is still full, so the question has to
        // stay.
        clock.advance(SaveRetry::interval);
        // Room comes back, and the retry saves everything.
        fullDisk.reset();
        clock.advance(SaveRetry::interval);
    };
    EXPECT_TRUE(state->confirmTermination());

    ASSERT_EQ(windows.alerts.size(), 1);
    // The text at opening counts the one message of the unsaved chat. The rename has not happened
    // yet.
    EXPECT_EQ(windows.alerts[0].informativeText,
              u"1 message could not be saved because the disk is full. Free some space and Lumaret saves it, or quit "
              u"and lose it."_s);
    ASSERT_FALSE(windows.alertTextsSet.isEmpty());
    // The last text set before the end adds the rename: 1 message from the new chat plus changes
    // to 1 stored conversation, which also turns "it" into "them".
    EXPECT_EQ(windows.alertTextsSet.constLast(),
              u"1 message and changes to 1 conversation could not be saved because the disk is full. Free some space "
              u"and Lumaret saves them, or quit and lose them."_s);
    // No answer was queued in this test, so the alert ended through this call and not through a
    // button.
    EXPECT_TRUE(windows.calls.contains(u"endModalAlert 1"_s));
    EXPECT_FALSE(repository.context().hasChanges());
    QStringList titles;
    for (const Conversation::Stored& row : storedConversations())
        titles.append(sealer.open(row.sealedTitle));
    titles.removeAll(Conversation::newConversationTitle());  // the chat's own empty one
    // Sorted so that the comparison does not depend on the order in which the store returns its
    // rows.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"Trip"_s, u"Vegetable garden"_s}));
}

// Gives each thing that termination must wind up something real to act on: registered hot keys, a
// running child process and an unsaved conversation. It then checks the order of the steps as well
// as their results.
TEST_F(LifecycleTest, TerminationReleasesHotKeysStopsSpeechEndsTheRuntimeAndSavesTheStore)
{
    build();
    state->start();
    ASSERT_FALSE(state->shortcuts().registered().isEmpty());
    // A process that would run for 60 seconds on its own, so its finishing during the test shows
    // that termination ended it.
    auto runtime = TestSupport::startedQProcess(u"sleep"_s, {u"60"_s});
    ASSERT_TRUE(runtime);
    bool runtimeEnded = false;
    // Connected before the process is moved into the model, while the test still holds the
    // pointer.
    QObject::connect(runtime.get(), &QProcess::finished, [&] { runtimeEnded = true; });
    state->localModel().setServeProcess(std::move(runtime));
    // A change not saved yet.
    auto* unsaved = new Conversation(LocalDataVault::textSealer(), QUuid::createUuid(), u"Unsaved"_s, clock.now());
    state->repository()->context().insert(unsaved);
    const QUuid unsavedID = unsaved->id();
    // Forgets the steps recorded during start-up, so the list compared below holds those of
    // termination alone.
    steps.clear();

    state->prepareForTermination();

    // The order is part of the check: input and speech stop first, then the runtime ends, and the
    // store is saved last.
    EXPECT_EQ(steps, (QStringList{u"stopShortcuts"_s, u"stopSpeaking"_s, u"cancelSpeechCapture"_s,
                                  u"endRuntimeProcess"_s, u"saveStore"_s}));
    EXPECT_TRUE(state->shortcuts().registered().isEmpty());
    EXPECT_FALSE(state->shortcuts().isHandlerInstalled());
    EXPECT_TRUE(runtimeEnded);
    EXPECT_EQ(state->localModel().serveProcess(), nullptr);
    EXPECT_TRUE(std::ranges::any_of(storedConversations(), [&](const auto& s) { return s.id == unsavedID; }));
}

TEST_F(LifecycleTest, LaunchStartsTheLockObservesActivationRegistersHotKeysAndShowsTheMainWindow)
{
    build();
    state->start();
    state->installActivationObservers();

    EXPECT_EQ(windows.calls.count(u"observeDidBecomeActive"_s), 1);
    EXPECT_EQ(windows.calls.count(u"observeDidResignActive"_s), 1);
    // The map keeps its keys sorted, so this list is in alphabetical order, not in order of
    // registration.
    EXPECT_EQ(state->shortcuts().registered().keys(), (QStringList{u"chat"_s, u"push-to-talk"_s}));
    EXPECT_TRUE(windows.mainWindowShown);
    EXPECT_TRUE(state->isWindowInFront());
    EXPECT_TRUE(state->chatViewModel()->isWindowInFront());

    windows.resignActive();
    // The change arrives through the event loop, so it is waited for. The chat view model must
    // agree with the state once it has.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->isWindowInFront(); }));
    EXPECT_FALSE(state->chatViewModel()->isWindowInFront());
    windows.becomeActive();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return state->isWindowInFront(); }));
}

// Uses the plain fixture, where onboarding has not been marked as done. Each call is a different
// way in, and none may build the main window.
TEST_F(AppStateFixture, WhileOnboardingIsPendingEveryWayToTheMainWindowShowsTheOnboardingWindow)
{
    build();
    ASSERT_TRUE(state->showOnboarding());
    state->start();
    state->newChat();
    state->newGhostChat();
    state->summarizeScreen();
    state->toggleVoiceInput();
    state->toggleMainWindow();
    EXPECT_FALSE(state->handleReopen());
    state->openNotificationTarget(NotificationService::Target::window());

    EXPECT_TRUE(windows.onboardingWindowExists);
    // Eight calls lead to the onboarding window, yet it is made once and used again.
    EXPECT_EQ(windows.calls.count(u"makeOnboardingWindow"_s), 1);
    EXPECT_FALSE(windows.mainWindowExists);
    // The actions themselves are held back too: newGhostChat() opened no ghost chat and
    // toggleVoiceInput() started no recording.
    EXPECT_FALSE(state->chatViewModel()->isGhostOpen());
    EXPECT_FALSE(state->chatViewModel()->isRecordingVoice());
}

// A chat shortcut and the hint it must lead to. With the shortcut disabled, the hint points to the
// panel, as there are no keys to name.
struct OnboardingHintCase {
    const char* name;
    ShortcutPreset chat;
    QString hint;
};

void PrintTo(const OnboardingHintCase& c, std::ostream* os) { *os << c.name; }

class CompleteOnboardingTest : public AppStateFixture, public ::testing::WithParamInterface<OnboardingHintCase> {};

TEST_P(CompleteOnboardingTest, ShowsTheMainWindowAndAHintForSixSeconds)
{
    build();
    // Chosen before onboarding completes, because the hint is worded from the shortcut in force at
    // that moment.
    state->settings().setChatShortcut(GetParam().chat);
    state->showOnboardingWindow();

    state->completeOnboarding();

    EXPECT_TRUE(state->settings().onboardingComplete());
    EXPECT_FALSE(state->showOnboarding());
    EXPECT_FALSE(windows.onboardingWindowExists);
    EXPECT_TRUE(windows.mainWindowShown);
    EXPECT_EQ(state->companionViewModel().bubbleText(), GetParam().hint);
    // Checks both sides of the limit: at 5999 ms the hint still stands, and 1 ms later, at 6000
    // ms, it is gone.
    clock.advance(5999ms);
    EXPECT_EQ(state->companionViewModel().bubbleText(), GetParam().hint);
    clock.advance(1ms);
    EXPECT_TRUE(state->companionViewModel().bubbleText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Presets, CompleteOnboardingTest,
    ::testing::Values(OnboardingHintCase{"optionSpace", ShortcutPreset::optionSpace,
                                         u"Press Alt+Space from any app to bring Lumaret back."_s},
                      OnboardingHintCase{"disabled", ShortcutPreset::disabled,
                                         u"Lumaret stays in your desktop's panel. Click it whenever you need it."_s}),
    [](const auto& test) { return std::string(test.param.name); });

// A chat shortcut that could not be registered is not advertised in the first-show hint: the hint
// says what the General pane says instead.
TEST_F(AppStateFixture, TheFirstShowHintSaysWhenTheChatShortcutCouldNotBeRegistered)
{
    build();
    // The registrar's return value says whether the keys were taken. This one refuses the chat
    // shortcut and accepts the others.
    state->shortcuts().setRegistrar([](const QString& name, ShortcutPreset) { return name != u"chat"_s; });
    state->settings().setChatShortcut(ShortcutPreset::optionSpace);
    state->applyShortcuts();
    state->showOnboardingWindow();

    state->completeOnboarding();

    ASSERT_TRUE(state->shortcuts().chatError());
    EXPECT_EQ(state->companionViewModel().bubbleText(),
              u"The chat shortcut, Alt+Space, could not be registered. Another app or your desktop may already use it."_s);
}

// A fresh install registers keys this desktop leaves free: Ctrl+Shift+Space for the chat (Alt+Space
// opens the window menu) and Alt+C for push to talk (Alt+V opens the View menu); a stored choice is
// kept as it was.
TEST_F(AppStateFixture, TheDefaultHotKeysAreFreeHereAndAStoredChoiceIsKept)
{
    struct Case {
        const char* name;
        // Nothing here means that the setting is not stored at all, which is different from a
        // stored text that matches no preset.
        std::optional<QString> storedChat;
        std::optional<QString> storedPushToTalk;
        QMap<QString, ShortcutPreset> registered;
    };
    const Case cases[] = {
        {"fresh", std::nullopt, std::nullopt,
         {{u"chat"_s, ShortcutPreset::commandShiftSpace}, {u"push-to-talk"_s, ShortcutPreset::optionC}}},
        {"stored", u"optionSpace"_s, u"optionV"_s,
         {{u"chat"_s, ShortcutPreset::optionSpace}, {u"push-to-talk"_s, ShortcutPreset::optionV}}},
        {"a stored text no preset has reads as the default", u"shiftSpace"_s, std::nullopt,
         {{u"chat"_s, ShortcutPreset::commandShiftSpace}, {u"push-to-talk"_s, ShortcutPreset::optionC}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's state goes before its settings are replaced, and the new settings
        // start empty so that no stored choice carries over.
        state.reset();
        defaults = std::make_shared<InMemorySettingsRepository>();
        if (c.storedChat)
            defaults->setString(*c.storedChat, u"chatShortcut"_s);
        if (c.storedPushToTalk)
            defaults->setString(*c.storedPushToTalk, u"pushToTalkShortcut"_s);
        build();
        state->applyShortcuts();
        EXPECT_EQ(state->shortcuts().registered(), c.registered);
        EXPECT_FALSE(state->shortcuts().lastError().has_value());
        // Holds for the third row too: the unknown text "shiftSpace" is read as the default but
        // stays in the settings as it was.
        EXPECT_EQ(defaults->string(u"chatShortcut"_s), c.storedChat) << "nothing is written for a default";
    }
}

// A refusal is said once in the companion's bubble, however often the keys are registered again;
// a new refusal is said when it comes.
TEST_F(AppStateFixture, AHotKeyRefusalIsSaidOnceInTheBubble)
{
    build();
    QStringList taken{u"chat"_s};
    // `taken` is captured by reference, so appending to it later changes what this same registrar
    // refuses.
    state->shortcuts().setRegistrar([&taken](const QString& name, ShortcutPreset) { return !taken.contains(name); });
    const QString chatRefused = u"The chat shortcut, Ctrl+Shift+Space, could not be registered. Another app or your "
                                u"desktop may already use it."_s;
    state->applyShortcuts();
    EXPECT_EQ(state->companionViewModel().bubbleText(), chatRefused);
    clock.advance(3s);
    // The bubble must be empty first, or the next check could not tell silence from a message left
    // over.
    ASSERT_TRUE(state->companionViewModel().bubbleText().isEmpty());

    state->applyShortcuts();  // the onboarding window registers them again
    EXPECT_TRUE(state->companionViewModel().bubbleText().isEmpty());

    taken.append(u"push-to-talk"_s);
    state->applyShortcuts();
    // Both shortcuts are refused by now, but the bubble names only push-to-talk, because the
    // chat's refusal was already said.
    EXPECT_EQ(state->companionViewModel().bubbleText(),
              u"The push-to-talk shortcut, Alt+C, could not be registered. Another app or your desktop may already use "
              u"it."_s);
}

// Whether the app is active and its window on screen, with the expected result for the hot key and
// for a reopen.
struct WindowToggleCase {
    const char* name;
    bool active;
    bool onScreen;
    bool hides;         // the chat hot key hides the application
    bool reopenAnswer;  // a reopen finds the window on screen and only activates
};

void PrintTo(const WindowToggleCase& c, std::ostream* os) { *os << c.name; }

class WindowToggleTest : public LifecycleTest, public ::testing::WithParamInterface<WindowToggleCase> {
protected:
    // `active` is set after the window is shown, so the row's value stands whatever showing did to
    // it. The recorded calls are cleared last, so that the checks see only what the action under
    // test does.
    void showWindowAsCased()
    {
        if (GetParam().onScreen)
            state->showMainWindow();
        windows.active = GetParam().active;
        windows.calls.clear();
    }
};

// Hiding needs a window that is both on screen and active. In the other rows the same key brings
// the window forward.
TEST_P(WindowToggleTest, TheChatHotKeyHidesOnlyAFrontWindow)
{
    build();
    showWindowAsCased();
    state->shortcuts().onChatToggle()();
    EXPECT_EQ(windows.calls.contains(u"hideApplication"_s), GetParam().hides);
    EXPECT_EQ(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s), !GetParam().hides);
}

// Unlike the hot key, a reopen does not look at whether the app is active: a window on screen is
// enough. The application is activated in either case.
TEST_P(WindowToggleTest, AReopenOnlyActivatesAWindowOnScreen)
{
    build();
    showWindowAsCased();
    EXPECT_EQ(state->handleReopen(), GetParam().reopenAnswer);
    EXPECT_TRUE(windows.calls.contains(u"activateApplication"_s));
    EXPECT_EQ(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s), !GetParam().reopenAnswer);
}

// The middle row separates the two tests: with the window on screen but the app inactive, the hot
// key brings it forward instead of hiding it, while a reopen answers true and just activates.
INSTANTIATE_TEST_SUITE_P(Windows, WindowToggleTest,
                         ::testing::Values(WindowToggleCase{"frontAndActive", true, true, true, true},
                                           WindowToggleCase{"onScreenButInactive", false, true, false, true},
                                           WindowToggleCase{"notShown", true, false, false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LifecycleTest, OpeningAReplyNotificationOpensItsConversation)
{
    build();
    ConversationRepository& repository = *state->repository();
    auto* other = new Conversation(LocalDataVault::textSealer(), QUuid::createUuid(), u"Earlier"_s, clock.now());
    repository.context().insert(other);
    repository.save();
    // Without this the final check could pass even if the notification opened nothing.
    ASSERT_NE(state->chatViewModel()->currentConversation(), other);

    state->notifications().onOpen()(NotificationService::Target::conversation(other->id()));

    EXPECT_EQ(state->chatViewModel()->currentConversation(), other);
    EXPECT_TRUE(windows.mainWindowShown);
}

TEST_F(LifecycleTest, NotificationsShowNoMessageTextWhileLockedAndDeleteAllTakesThemAway)
{
    build();
    NotificationService& notifications = state->notifications();
    // A cast to a reference throws if the center is of another type, so a wrong set-up fails here
    // rather than later.
    auto& center = dynamic_cast<FakeNotificationCenter&>(notifications.center());
    notifications.notifyProviderFailure(u"Key rejected"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return center.delivered().size() == 1; }));

    lock();
    // Checked without processing events, so lock() itself has to take the delivered notice away.
    EXPECT_TRUE(center.delivered().isEmpty());
    notifications.notifyProviderFailure(u"Key rejected"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return center.posted().size() == 2; }));
    // A notice is still posted while locked, but its body is withheld.
    EXPECT_TRUE(center.posted().last().body.isEmpty());

    unlock();
    notifications.notifyGhostReply();
    notifications.notifyProviderFailure(u"Timed out"_s);
    // posted() keeps counting over the whole test: one notice before the lock, one during it and
    // two now make 4. delivered() holds what is still showing, so it reaches 2.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return center.posted().size() == 4; }));
    EXPECT_EQ(center.posted().last().body, u"Timed out"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return center.delivered().size() == 2; }));

    state->deleteAllLocalData();
    EXPECT_TRUE(center.delivered().isEmpty());
}

// A retention setting, the age of a conversation and whether it must survive the next launch.
struct PruneCase {
    const char* name;
    QString retention;
    qint64 ageSeconds;
    bool kept;
};

void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class PruneTest : public LifecycleTest, public ::testing::WithParamInterface<PruneCase> {};

// Needs two launches on the same data: the first stores an old conversation, the second is built
// with the retention in place and prunes.
TEST_P(PruneTest, ALaunchPrunesConversationsPastTheRetention)
{
    const PruneCase& c = GetParam();
    QUuid id;
    {
        build();
        auto* old = new Conversation(LocalDataVault::textSealer(), QUuid::createUuid(), u"Old"_s,
                                     clock.now().addSecs(-c.ageSeconds));
        state->repository()->context().insert(old);
        // A conversation with a message: start-up removes empty ones before the retention counts.
        state->repository()->appendMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(),
                                                           MessageRole::user, u"hello"_s, clock.now().addSecs(-c.ageSeconds),
                                                           MessageStatus::delivered),
                                           old);
        // Set after the message is appended, so the intended age stands even if appending changed
        // the date.
        old->setUpdatedAt(clock.now().addSecs(-c.ageSeconds));
        state->repository()->save();
        // The id is copied before the state goes, because `old` belongs to that state's store and
        // can't be used afterwards.
        id = old->id();
        state.reset();
    }
    // Stored only now, so the retention can't affect the conversation before the second launch.
    defaults->setString(c.retention, u"conversationRetention"_s);
    build();

    EXPECT_EQ(state->repository()->conversation(id) != nullptr, c.kept);
}

// Seven days are 7 * 86400 = 604800 seconds. A conversation of exactly that age stays and one
// second more removes it. The clock is not advanced between the launches, so the one-second
// difference is exact.
INSTANTIATE_TEST_SUITE_P(Retentions, PruneTest,
                         ::testing::Values(PruneCase{"forever", u"forever"_s, 10 * 365 * 86400, true},
                                           PruneCase{"sevenDaysOlder", u"sevenDays"_s, 604801, false},
                                           PruneCase{"sevenDaysExactly", u"sevenDays"_s, 604800, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

// The permissions are read when something first needs them, not by a start into the main window,
// which does not show them: reading them loads the sound system and asks the sound server. The
// onboarding window shows them from its first picture.
struct PermissionReadCase {
    const char* name;
    bool onboardingDone;
    // 0 when the start goes into the main window, 1 when onboarding shows the permissions at once.
    int readsAtStart;
};

void PrintTo(const PermissionReadCase& c, std::ostream* os) { *os << c.name; }

class PermissionReadTest : public AppStateFixture, public ::testing::WithParamInterface<PermissionReadCase> {
protected:
    // Leaves the app and comes back, then gives the event loop a fixed three turns. Waiting on a
    // condition would not do, since one case expects that nothing happens.
    void activate()
    {
        windows.resignActive();
        windows.becomeActive();
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
};

// Traced through the code, `reads` goes 0, 0, 1, 2 for a start into the main window and 1, 2, 3, 4
// for one into onboarding: after start, first activation, refresh and second activation.
TEST_P(PermissionReadTest, ThePermissionsAreReadWhenFirstNeededAndOnEveryActivationAfterwards)
{
    const PermissionReadCase& c = GetParam();
    defaults->setBool(c.onboardingDone, u"onboardingComplete"_s);
    int reads = 0;
    AppState::Dependencies deps = dependencies();
    deps.readPermissions = [&reads] {
        ++reads;
        // The two values differ, so a mix-up of microphone and speech recognition would show in
        // the checks below.
        return AudioPermissionService::Reading{PermissionState::granted, PermissionState::denied};
    };
    build(std::move(deps));
    state->start();
    state->installActivationObservers();
    EXPECT_EQ(reads, c.readsAtStart);
    activate();
    // Activation repeats a read that has already been made but does not cause the first one, so 0
    // stays 0 while 1 becomes 2.
    EXPECT_EQ(reads, c.readsAtStart == 0 ? 0 : c.readsAtStart + 1);

    // The first use (the voice settings, push-to-talk) reads them, and from then on activation does.
    const int beforeUse = reads;
    state->permissions().refresh();
    EXPECT_EQ(reads, beforeUse + 1);
    EXPECT_EQ(state->permissions().microphone(), PermissionState::granted);
    EXPECT_EQ(state->permissions().speechRecognition(), PermissionState::denied);
    activate();
    EXPECT_EQ(reads, beforeUse + 2);
}

INSTANTIATE_TEST_SUITE_P(Starts, PermissionReadTest,
                         ::testing::Values(PermissionReadCase{"intoTheMainWindow", true, 0},
                                           PermissionReadCase{"intoOnboarding", false, 1}),
                         [](const auto& test) { return std::string(test.param.name); });
