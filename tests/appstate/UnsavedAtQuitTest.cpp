#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "agent/WebAccessService.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/KeychainError.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "app/UnsavedAccount.h"
#include "appstate/SettingsViewModel.h"
#include "chat/SaveRetry.h"
#include "providers/AIRequestRouter.h"
#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "support/FileSizeLimit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <functional>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::FakeModelServer;
using TestSupport::processEventsUntil;

namespace {

// A state whose onboarding is done, over a data folder on disk, asked to quit.
class UnsavedAtQuitTest : public AppStateFixture {
protected:
    // Checks the search key `key` in `pane` with a search that passes, so that the key is stored as
    // the real check stores it; gives the sentence the pane was given (nothing: it was kept).
    static std::optional<QString> verifySearchKey(SettingsViewModel& pane, const QString& key)
    {
        pane.setSearchKeyCheck([&web = pane.appState().web()](const QString& candidate, std::stop_token) {
            web.setSearchKey(candidate);
            return std::optional<QString>();
        });
        std::optional<std::optional<QString>> said;
        pane.verifySearchKey(key, &pane, [&said](std::optional<QString> failure) { said = std::move(failure); });
        EXPECT_TRUE(processEventsUntil([&] { return said.has_value(); }));
        return said.value_or(u"(no answer)"_s);
    }

    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
    }

    // The messages of conversation `id` as the next start reads them, oldest first, then any the
    // store holds outside every conversation.
    QStringList storedMessages(const QUuid& id) const
    {
        PersistenceController reopened(false, LocalDataVault::textSealer(), data.path());
        QStringList rows;
        if (const Conversation* conversation = reopened.mainContext().conversation(id)) {
            for (const ChatMessage* message : conversation->orderedMessages())
                rows.append(toRaw(message->role()) + u' ' + toRaw(message->status()) + u": "_s + message->content());
        }
        for (const ChatMessage* message : reopened.mainContext().messagesWithoutConversation())
            rows.append(u"outside every conversation: "_s + message->content());
        return rows;
    }
};

struct ReplacedReplyCase {
    const char* name;
    int answer;  // the quit question's button
    QStringList stored;  // the conversation at the next start
};

void PrintTo(const ReplacedReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplacedReplyTest : public UnsavedAtQuitTest, public ::testing::WithParamInterface<ReplacedReplyCase> {};

// A reply that failed is retried while the disk is full: the new reply takes its place on screen,
// the banner says the chat is not saved, and the failed reply's removal waits with the new reply.
// The quit question names them as what they are. Kept open, both are written once there is room,
// and the next start shows the new reply alone, nothing of the failed one left in the store; quit
// anyway, and the next start shows the failed reply as the disk still holds it.
TEST_P(ReplacedReplyTest, ARemovalTheDiskCouldNotTakeIsNamedAtQuitAndWrittenOnceThereIsRoom)
{
    const ReplacedReplyCase& c = GetParam();
    FakeModelServer server;
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  FakeModelServer::Reply::whole(500, R"({"error":{"message":"boom"}})"));
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  FakeModelServer::Reply::sse({FakeModelServer::openAIText("Here is "),
                                               FakeModelServer::openAIText("a plan."),
                                               FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    server.start();
    build();
    SettingsStore& settings = state->settings();
    settings.setHostedChatEnabled(false);
    settings.setBaseURLString(server.baseURL());
    settings.setModel(u"llama3"_s);
    ChatViewModel& chat = *state->chatViewModel();
    chat.setDraft(u"Plan my trip"_s);
    chat.send();
    ASSERT_TRUE(processEventsUntil([&] { return chat.turnsInFlight() == 0; }));
    const QUuid conversation = *chat.currentConversationID();
    ASSERT_EQ(storedMessages(conversation), (QStringList{u"user delivered: Plan my trip"_s, u"assistant failed: "_s}));

    std::optional<TestSupport::FileSizeLimit> fullDisk(std::in_place, 0);
    chat.retryLastTurn();
    ASSERT_TRUE(processEventsUntil([&] { return chat.turnsInFlight() == 0; }));
    ASSERT_EQ(chat.messages().size(), 2);
    EXPECT_EQ(chat.messages().last()->content(), u"Here is a plan."_s);
    ASSERT_TRUE(chat.errorBanner());
    EXPECT_EQ(chat.errorBanner()->message, u"The conversation could not be saved because the disk is full."_s);

    windows.alertAnswers.push_back(c.answer);
    EXPECT_EQ(state->confirmTermination(), c.answer == 1);
    ASSERT_EQ(windows.alerts.size(), 1);
    EXPECT_EQ(windows.alerts[0].informativeText,
              u"1 reply and the removal of 1 reply could not be saved because the disk is full. Free some space and "
              u"Lumaret saves them, or quit and lose them."_s);
    if (c.answer == 1) {
        state->prepareForTermination();
        state.reset();
        fullDisk.reset();
    } else {
        fullDisk.reset();
        clock.advance(SaveRetry::interval);
        EXPECT_FALSE(chat.errorBanner());
        EXPECT_TRUE(state->unsavedAccount().isEmpty());
        state.reset();
    }
    EXPECT_EQ(storedMessages(conversation), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplacedReplyTest,
    ::testing::Values(
        ReplacedReplyCase{"keptOpenUntilThereIsRoom", 0,
                          {u"user delivered: Plan my trip"_s, u"assistant delivered: Here is a plan."_s}},
        ReplacedReplyCase{"quitAnyway", 1, {u"user delivered: Plan my trip"_s, u"assistant failed: "_s}}),
    [](const auto& test) { return std::string(test.param.name); });

// Whatever a piece holds that the disk did not take (a note, the instructions, a setting, a key,
// changes of the conversation store) makes the quit ask first, in that piece's words; the quit
// tries each once more, so with room again it writes them and asks nothing. Nothing unsaved asks
// nothing.
TEST_F(UnsavedAtQuitTest, EveryChangeNotOnDiskMakesTheQuitAskAndItsRetryWritesItOnceThereIsRoom)
{
    const QString settingsFile = data.filePath(u"settings.conf"_s);
    InMemoryKeychainService* keys = nullptr;
    std::unique_ptr<SettingsViewModel> settingsPane;
    struct Case {
        const char* name;
        // Changes something while the disk is full.
        std::function<void()> change;
        // The quit question's sentence; empty when nothing is asked.
        std::function<QString()> question;
        // What the user does once there is room again, before quitting again.
        std::function<void()> withRoom;
        // What is on disk once the quit has tried again.
        std::function<void()> written;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {"nothing", nothing, [] { return QString(); }, nothing, nothing},
        {"a note",
         [&] {
             const std::optional<MemoryStore::Receipt> receipt = state->memory().remember(u"Likes tea"_s);
             ASSERT_TRUE(receipt && receipt->unsaved);
         },
         [&] {
             return u"Changes to your notes could not be saved (%1). Make room on the disk, then add, edit or delete a "
                    u"note to save them, or quit and lose them."_s.arg(*state->memory().saveFailure());
         },
         nothing,
         [&] {
             const MemoryStore reader(state->settings(), state->memory().directory(), clock);
             ASSERT_EQ(reader.facts().size(), 1);
             EXPECT_EQ(reader.facts()[0].text, u"Likes tea"_s);
         }},
        {"the instructions",
         [&] {
             state->systemPrompts().setPrompt(u"Answer briefly."_s);
             state->systemPrompts().save();
             ASSERT_TRUE(state->systemPrompts().saveFailure());
         },
         [&] {
             return u"Changes to your instructions could not be saved (%1). Make room on the disk, then change the "
                    u"instructions to save them, or quit and lose them."_s.arg(*state->systemPrompts().saveFailure());
         },
         nothing,
         [&] {
             const SystemPromptStore reader(state->settings(),
                                            QFileInfo(*state->systemPrompts().fileURL()).absolutePath());
             EXPECT_EQ(reader.prompt(), u"Answer briefly."_s);
         }},
        {"a setting",
         [&] {
             state->settings().setModel(u"mistral"_s);
             ASSERT_TRUE(processEventsUntil([&] { return state->settings().saveFailure().has_value(); }));
         },
         [&] {
             return u"Changes to your settings could not be saved (%1). Make room on the disk, and the next change "
                    u"saves them, or quit and lose them."_s.arg(*state->settings().saveFailure());
         },
         nothing,
         [&] {
             const SettingsStore reader(std::make_shared<UserDefaultsSettingsRepository>(settingsFile));
             EXPECT_EQ(reader.model(), u"mistral"_s);
         }},
        {"the AI service key",
         [&] {
             keys->setFailure(KeychainError::saveFailed(-1, u"The keyring is locked."_s));
             settingsPane->setAPIKeyDraft(u"sk-typed"_s);
             settingsPane->saveAPIKey();
         },
         [] {
             return u"The API key could not be saved to the keyring. The keyring is locked. Save it again in "
                    u"Settings, or quit and lose it."_s;
         },
         [&] {
             // A key is saved again by the user, never by a retry of its own.
             keys->setFailure(std::nullopt);
             settingsPane->saveAPIKey();
         },
         [&] { EXPECT_EQ(keys->read(AIRequestRouter::apiKeyAccount()), u"sk-typed"_s); }},
        {"the search key",
         [&] {
             keys->setFailure(KeychainError::saveFailed(-1, u"The keyring is locked."_s));
             EXPECT_EQ(verifySearchKey(*settingsPane, u"BSA-typed"_s),
                       u"The search key could not be saved to the keyring. The keyring is locked. Try again once "
                       u"that is fixed."_s);
         },
         [] {
             return u"The search key could not be saved to the keyring. The keyring is locked. Save it again in "
                    u"Settings, or quit and lose it."_s;
         },
         [&] {
             // A key is saved again by the user, never by a retry of its own.
             keys->setFailure(std::nullopt);
             EXPECT_EQ(verifySearchKey(*settingsPane, u"BSA-typed"_s), std::nullopt);
         },
         [&] { EXPECT_EQ(keys->read(WebAccessService::searchKeyAccount()), u"BSA-typed"_s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState::Dependencies deps = dependencies();
        deps.defaults = std::make_shared<UserDefaultsSettingsRepository>(settingsFile);
        deps.makeKeychain = [&keys] {
            auto made = std::make_unique<InMemoryKeychainService>();
            keys = made.get();
            return made;
        };
        build(std::move(deps));
        settingsPane = std::make_unique<SettingsViewModel>(*state);
        windows.alerts.clear();
        // The settings the start changed are written before the disk fills.
        QCoreApplication::processEvents();
        ASSERT_FALSE(state->settings().saveFailure());
        {
            const TestSupport::FileSizeLimit fullDisk(0);
            c.change();
            windows.alertAnswers.push_back(0);
            const QString question = c.question();
            EXPECT_EQ(state->confirmTermination(), question.isEmpty());
            if (question.isEmpty()) {
                EXPECT_TRUE(windows.alerts.isEmpty());
            } else {
                ASSERT_EQ(windows.alerts.size(), 1);
                EXPECT_EQ(windows.alerts[0].message, u"Quit and lose what is not saved?"_s);
                EXPECT_EQ(windows.alerts[0].informativeText, question);
            }
            windows.alertAnswers.clear();
        }
        c.withRoom();
        EXPECT_TRUE(state->confirmTermination());
        EXPECT_LE(windows.alerts.size(), 1) << "asked again with room on the disk";
        c.written();
        settingsPane.reset();
        state.reset();
    }
}

// A key the keyring refused lives on only in the settings window it was typed in: once the window
// has gone, so has the key, and the quit asks nothing about it.
TEST_F(UnsavedAtQuitTest, AKeyTheKeyringRefusedGoesWithTheSettingsWindow)
{
    const std::pair<const char*, std::function<void(SettingsViewModel&)>> keysTyped[] = {
        {"the AI service key",
         [](SettingsViewModel& pane) {
             pane.setAPIKeyDraft(u"sk-typed"_s);
             pane.saveAPIKey();
         }},
        {"the search key", [](SettingsViewModel& pane) { (void)verifySearchKey(pane, u"BSA-typed"_s); }},
    };
    for (const auto& [name, type] : keysTyped) {
        SCOPED_TRACE(name);
        InMemoryKeychainService* keys = nullptr;
        AppState::Dependencies deps = dependencies();
        deps.makeKeychain = [&keys] {
            auto made = std::make_unique<InMemoryKeychainService>();
            keys = made.get();
            return made;
        };
        build(std::move(deps));
        windows.alerts.clear();
        auto settingsPane = std::make_unique<SettingsViewModel>(*state);
        keys->setFailure(KeychainError::saveFailed(-1, u"The keyring is locked."_s));
        type(*settingsPane);
        ASSERT_FALSE(state->unsavedAccount().isEmpty());

        settingsPane.reset();
        EXPECT_TRUE(state->unsavedAccount().isEmpty());
        EXPECT_TRUE(state->confirmTermination());
        EXPECT_TRUE(windows.alerts.isEmpty());
        state.reset();
    }
}

struct LockCase {
    const char* name;
    bool roomAtUnlock;  // the disk has room again before the unlock, else only after it
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class UnsavedThroughLockTest : public UnsavedAtQuitTest, public ::testing::WithParamInterface<LockCase> {};

// A note and instructions the disk did not take are not lost to the app lock: they leave view while
// locked, the quit question goes on naming them and says they are kept while locked, and the unlock
// brings them back and writes them, at once when there is room, else once there is.
TEST_P(UnsavedThroughLockTest, WhatTheDiskDidNotTakeOutlivesTheLockAndIsWrittenAfterTheUnlock)
{
    const LockCase& c = GetParam();
    build();
    MemoryStore& notes = state->memory();
    SystemPromptStore& instructions = state->systemPrompts();
    std::optional<TestSupport::FileSizeLimit> fullDisk(std::in_place, 0);
    const std::optional<MemoryStore::Receipt> receipt = notes.remember(u"Likes tea"_s);
    ASSERT_TRUE(receipt && receipt->unsaved);
    instructions.setPrompt(u"Answer briefly."_s);
    instructions.save();
    ASSERT_TRUE(notes.saveFailure() && instructions.saveFailure());

    lock();
    EXPECT_TRUE(notes.facts().isEmpty());
    EXPECT_TRUE(instructions.prompt().isEmpty());
    windows.alertAnswers.push_back(0);
    EXPECT_FALSE(state->confirmTermination());
    ASSERT_EQ(windows.alerts.size(), 1);
    EXPECT_EQ(windows.alerts[0].informativeText,
              u"Changes to your notes could not be saved (%1). Lumaret keeps them while it is locked: make room on "
              u"the disk and unlock it to save them, or quit and lose them. Changes to your instructions could not "
              u"be saved (%2). Lumaret keeps them while it is locked: make room on the disk and unlock it to save "
              u"them, or quit and lose them."_s.arg(*notes.saveFailure(), *instructions.saveFailure()));

    if (c.roomAtUnlock)
        fullDisk.reset();
    unlock();
    ASSERT_EQ(notes.facts().size(), 1);
    EXPECT_EQ(notes.facts()[0].text, u"Likes tea"_s);
    EXPECT_EQ(instructions.prompt(), u"Answer briefly."_s);
    EXPECT_EQ(state->unsavedAccount().isEmpty(), c.roomAtUnlock);
    fullDisk.reset();
    EXPECT_TRUE(state->confirmTermination());
    EXPECT_EQ(windows.alerts.size(), 1) << "asked again with room on the disk";

    const MemoryStore notesRead(state->settings(), notes.directory(), clock);
    ASSERT_EQ(notesRead.facts().size(), 1);
    EXPECT_EQ(notesRead.facts()[0].text, u"Likes tea"_s);
    const SystemPromptStore instructionsRead(state->settings(), QFileInfo(*instructions.fileURL()).absolutePath());
    EXPECT_EQ(instructionsRead.prompt(), u"Answer briefly."_s);
}

INSTANTIATE_TEST_SUITE_P(Unlocks, UnsavedThroughLockTest,
                         ::testing::Values(LockCase{"withRoom", true}, LockCase{"stillFull", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
