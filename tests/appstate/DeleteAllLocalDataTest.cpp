#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "agent/SystemPromptStore.h"
#include "agent/WebAccessService.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "localai/RuntimeLog.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/ChatStoreLocation.h"
#include "store/ConversationRepository.h"
#include "store/KeychainServicing.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/Constants.h"
#include "support/EventLoop.h"
#include "support/Task.h"
#include "system/GlobalShortcutService.h"
#include "system/LaunchAtLoginService.h"
#include "system/SetupBreadcrumbs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;

namespace {

const QStringList bundleFiles{u"memory.md"_s,          u"memory-open.md"_s,         u"memory-work.md"_s,
                              u"memory-personal.md"_s, u"instructions.txt"_s,       u"accepted-servers.sealed"_s,
                              u"accepted-servers-dev.sealed"_s, u"voice-debug.log"_s, u"local-ai-setup.log"_s,
                              u"local-ai-runtime.log"_s};

class DeleteAllLocalDataTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        defaults->setString(u"controlSpace"_s, u"chatShortcut"_s);
        defaults->setString(u"llama3"_s, u"aiModel"_s);
        defaults->setInteger(7, u"builtInSearchCount"_s);
    }

    // Fills the data folder, the keychain, the store and the services with the user's data.
    void fillEverything()
    {
        writeSealedFile(u"app.zaravel.Lumaret/memory.md"_s, MemoryStore::fileHeader() + u"- likes tea\n"_s);
        writeSealedFile(u"app.zaravel.Lumaret/instructions.txt"_s, u"Answer briefly."_s);
        data.write(u"app.zaravel.Lumaret/unrelated.txt"_s, "not ours to remove");
        build();
        // Written after start-up (the notes store folds the older builds' note files into its own
        // file when it is built), so each of these files is there to be removed.
        for (const QString& name : bundleFiles.mid(1)) {
            if (name != u"instructions.txt"_s)
                data.write(u"app.zaravel.Lumaret/"_s + name, "user data");
        }

        data.write(u"Zaravel/venice-measurements.json"_s, "{}");
        data.write(u"Zaravel/model-pins.json"_s, "{}");
        data.write(u"Zaravel/CompanionArt/ghost.gif"_s, "GIF89a");
        data.write(u"Zaravel/CompanionFrameCache/ghost-1-2.frames"_s, "ZFC1");
        // A copy of one of the user's own pictures, added as a backdrop and shown.
        data.write(u"Zaravel/Backdrops/custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg"_s, "\xFF\xD8\xFF");
        // The name of the file it was added from, kept beside it.
        data.write(u"Zaravel/Backdrops/names.json"_s, R"({"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg":"Taxes.png"})");
        state->settings().setAppearance(AppAppearance::gallery);
        state->settings().setGalleryBackdrop(u"custom-0F4C2A9E-6B1D-4E8A-9C3F-2D7B5E1A8F60.jpg"_s);
        if (!QFile::exists(dataPath(u"Zaravel/.chat-store-move.lock"_s)))
            data.write(u"Zaravel/.chat-store-move.lock"_s, "");
        // The file choosers' history and the record of where the secrets were kept.
        data.write(u"app.zaravel.Lumaret/QtProject.conf"_s,
                   "[FileDialog]\nhistory=file:///home/someone/Taxes\nlastVisited=file:///home/someone/Taxes\n");
        data.write(u"app.zaravel.Lumaret/keychain/homes.json"_s,
                   R"({"version":1,"items":[{"service":"app.zaravel.Lumaret","account":"local-data-key","place":"file"}]})");

        ConversationRepository& repository = *state->repository();
        auto* conversation = new Conversation(LocalDataVault::textSealer(), QUuid::createUuid(), u"Plans"_s, clock.now());
        repository.context().insert(conversation);
        const QUuid attachment = QUuid::createUuid();
        repository.appendMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                                 u"my secret plans"_s, clock.now(), MessageStatus::delivered,
                                                 attachment, u"plans.pdf"_s),
                                 conversation);
        repository.context().insert(new ImportedDocument(LocalDataVault::textSealer(), attachment, u"plans.pdf"_s,
                                                         u"pdf"_s, 1000, 500, false, clock.now()));
        repository.save();
        oldConversation = conversation->id();

        state->keychain().save(u"sk-user"_s, u"ai-provider-api-key"_s);
        state->web().setSearchKey(u"brave-key"_s);

        // Launch at Login turned on: the desktop's autostart entry, here in the test's own folder.
        LaunchAtLoginService::Backend autostart =
            LaunchAtLoginService::autostartBackend(dataPath(u"config/autostart"_s), u"/opt/Lumaret/Lumaret"_s);
        autostart.locationProblem = [] { return std::optional<QString>(); };
        state->launchAtLogin().setBackend(autostart);
        state->launchAtLogin().setEnabled(true);
        ASSERT_TRUE(QFile::exists(autostartEntry()));

        ChatViewModel& chat = *state->chatViewModel();
        chat.newGhostChat();
        chat.ghostConversation()->addMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(),
                                                             MessageRole::user, u"off the record"_s, clock.now(),
                                                             MessageStatus::delivered, std::nullopt, std::nullopt,
                                                             chat.ghostConversation()));
        ASSERT_EQ(state->memory().facts().size(), 1);
        ASSERT_EQ(state->systemPrompts().prompt(), u"Answer briefly."_s);
        // The companion's art decoded at start writes its frames into the cache in the background;
        // that write ends first, so that what the erase leaves is what it left, not a late write.
        ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    }

    QString autostartEntry() const { return dataPath(u"config/autostart/app.zaravel.Lumaret.desktop"_s); }
    int keychainItems() const { return keychainStore().itemCount(QString::fromUtf16(Constants::bundleIdentifier)); }

    QUuid oldConversation;
};

TEST_F(DeleteAllLocalDataTest, LeavesNothingOfTheUserBehind)
{
    fillEverything();
    ASSERT_GE(keychainItems(), 3);
    QPointer<ChatViewModel> oldChat = state->chatViewModel();
    const QByteArray oldKey = keychainStore()
                                  .find(QString::fromUtf16(Constants::bundleIdentifier),
                                        QString::fromUtf16(LocalDataVault::keyAccount))
                                  .item.value;

    const AppState::DeletionReport report = state->deleteAllLocalData();

    // Every file and folder of both tables is gone.
    for (const QString& name : bundleFiles)
        EXPECT_FALSE(QFile::exists(dataPath(u"app.zaravel.Lumaret/"_s + name))) << name.toStdString();
    for (const QString& name : {u"venice-measurements.json"_s, u"model-pins.json"_s, u"CompanionArt"_s,
                                u"Backdrops"_s, u"CompanionFrameCache"_s, u".chat-store-move.lock"_s,
                                u"Zaravel.store.moving"_s})
        EXPECT_FALSE(QFile::exists(dataPath(u"Zaravel/"_s + name))) << name.toStdString();
    for (const QString& name : {u"QtProject.conf"_s, u"keychain/homes.json"_s})
        EXPECT_FALSE(QFile::exists(dataPath(u"app.zaravel.Lumaret/"_s + name))) << name.toStdString();
    // What no row names stays.
    EXPECT_TRUE(QFile::exists(dataPath(u"app.zaravel.Lumaret/unrelated.txt"_s)));

    EXPECT_TRUE(report.notRemoved.isEmpty());
    EXPECT_EQ(report.removed.first(), u"Zaravel.store"_s);
    // The instructions store deletes its own file before the tables run.
    for (const QString& name : bundleFiles + QStringList{u"venice-measurements.json"_s, u"model-pins.json"_s,
                                                          u"CompanionArt"_s, u"Backdrops"_s, u"CompanionFrameCache"_s,
                                                          u".chat-store-move.lock"_s, u"QtProject.conf"_s,
                                                          u"keychain/homes.json"_s}) {
        if (name != u"instructions.txt"_s) {
            EXPECT_TRUE(report.removed.contains(name)) << name.toStdString();
        }
    }

    // No secret, setting or note is left; the one keychain item is the fresh store's new data key.
    EXPECT_EQ(keychainItems(), 1);
    const KeychainLookup dataKey = keychainStore().find(QString::fromUtf16(Constants::bundleIdentifier),
                                                        QString::fromUtf16(LocalDataVault::keyAccount));
    EXPECT_EQ(dataKey.status, KeychainStatus::success);
    EXPECT_NE(dataKey.item.value, oldKey);
    EXPECT_EQ(report.deletedSecrets, 2);  // the data key and the AI service key; the search key went first
    // The defaults hold the settings' defaults and the two one-time flags, nothing else.
    EXPECT_FALSE(defaults->contains(u"builtInSearchCount"_s));
    EXPECT_FALSE(defaults->contains(u"didDecideWhatChangedNotice.v1"_s));
    EXPECT_EQ(defaults->string(u"aiModel"_s), std::optional<QString>(u""_s));
    EXPECT_TRUE(defaults->boolValue(u"didMigrateFromLegacyBundleIdentifier.v2"_s, false));
    EXPECT_TRUE(defaults->boolValue(u"didMoveChatStoreOutOfDefaultStore.v1"_s, false));
    EXPECT_EQ(state->settings().chatShortcut(), ShortcutPreset::commandShiftSpace);
    EXPECT_EQ(state->settings().appearance(), AppAppearance::system) << "no longer showing the picture that went";
    EXPECT_EQ(state->settings().galleryBackdrop(), QString());
    EXPECT_EQ(state->shortcuts().registered().value(u"chat"_s), ShortcutPreset::commandShiftSpace);
    // Launch at Login is off again, as the reset settings say, and its entry is gone.
    EXPECT_FALSE(QFile::exists(autostartEntry()));
    EXPECT_EQ(state->launchAtLogin().state(), LaunchAtLoginService::State::off);
    EXPECT_TRUE(report.removed.contains(u"autostart/app.zaravel.Lumaret.desktop"_s));
    EXPECT_TRUE(state->memory().facts().isEmpty());
    EXPECT_TRUE(state->systemPrompts().prompt().isEmpty());

    // A fresh empty store is open, with a new chat over it; the old one and its Ghost chat are gone.
    EXPECT_TRUE(report.storeReopened);
    EXPECT_EQ(oldChat, nullptr);
    ASSERT_NE(state->chatViewModel(), nullptr);
    EXPECT_EQ(state->chatViewModel()->ghostConversation(), nullptr);
    EXPECT_EQ(state->repository()->conversation(oldConversation), nullptr);
    EXPECT_EQ(state->repository()->allConversations().size(), 1);
    EXPECT_TRUE(state->repository()->context().documents().isEmpty());
}

// Whether this process holds a file descriptor open on `path` (deleted or not).
bool openHere(const QString& path)
{
    const QByteArray wanted = QFile::encodeName(path);
    const QDir descriptors(u"/proc/self/fd"_s);
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const QByteArray link = QFile::encodeName(descriptors.filePath(name));
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length).startsWith(wanted))
            return true;
    }
    return false;
}

TEST_F(DeleteAllLocalDataTest, TheLocalRuntimeGoingOnAfterwardsWritesNoLogAgain)
{
    // A runtime started before, which writes a warning as it starts and another as it ends, as the
    // real one may.
    const QString program = data.write(u"bin/ollama"_s,
                                       "#!/bin/sh\ntrap 'echo level=WARN stopping >&2; exit 0' TERM\n"
                                       "echo level=WARN ready >&2\nwhile :; do sleep 1; done\n");
    ::chmod(QFile::encodeName(program).constData(), 0755);
    const QString setupLog = SetupBreadcrumbs::logFilePath(data.path());
    const QString runtimeLog = dataPath(u"app.zaravel.Lumaret/local-ai-runtime.log"_s);
    const auto text = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };

    const struct {
        const char* name;
        bool askedToEnd;
    } cases[] = {
        {"ended by the application, as at a quit", true},
        {"ending on its own", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        QFile::remove(setupLog);
        build();
        LocalModelService& runtime = state->localModel();
        std::atomic<bool> started = false;
        std::thread worker([&] {
            try {
                runtime.startRuntime(program, {});
            } catch (...) {
            }
            started = true;
        });
        TestSupport::processEventsUntil([&] { return started.load(); });
        worker.join();
        ASSERT_NE(runtime.serveProcess(), nullptr);
        const qint64 pid = runtime.serveProcess()->processId();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] {
            SetupBreadcrumbs::flush();
            return text(setupLog).find("level=WARN ready") != std::string::npos;
        }));
        // The runtime's own log holds its first line: it has been running a while.
        RuntimeLog::flush();
        ASSERT_NE(text(runtimeLog).find("level=WARN ready"), std::string::npos);

        state->deleteAllLocalData();
        ASSERT_FALSE(QFile::exists(setupLog));
        ASSERT_FALSE(QFile::exists(runtimeLog));
        // Nor is the deleted log kept open, where its words could still be read.
        RuntimeLog::flush();
        EXPECT_FALSE(openHere(runtimeLog));

        // The runtime goes on as before, until it ends: what it says then, and its end, are
        // written to no log.
        ASSERT_NE(runtime.serveProcess(), nullptr) << "the runtime itself is not ended";
        if (c.askedToEnd) {
            runtime.stopRuntime();
        } else {
            ::kill(pid_t(pid), SIGTERM);
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return runtime.serveProcess() == nullptr; }));
        }
        QCoreApplication::processEvents();
        SetupBreadcrumbs::flush();
        RuntimeLog::flush();
        EXPECT_FALSE(QFile::exists(setupLog)) << text(setupLog);
        EXPECT_FALSE(QFile::exists(runtimeLog)) << text(runtimeLog);
    }
}

TEST_F(DeleteAllLocalDataTest, AConversationSavedAfterwardsSurvivesAReopen)
{
    fillEverything();
    state->deleteAllLocalData();
    ConversationRepository& repository = *state->repository();
    Conversation* current = state->chatViewModel()->currentConversation();
    ASSERT_NE(current, nullptr);
    repository.appendMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                             u"a new start"_s, clock.now(), MessageStatus::delivered),
                             current);
    const QUuid id = current->id();
    state.reset();

    build();
    Conversation* reopened = state->repository()->conversation(id);
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->messages().size(), 1);
    EXPECT_EQ(reopened->messages()[0]->content(), u"a new start"_s);
    EXPECT_EQ(state->repository()->conversation(oldConversation), nullptr);
}

TEST_F(DeleteAllLocalDataTest, AStoreThatDidNotOpenAtLaunchIsReplacedByAFreshOne)
{
    QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
    build();
    ASSERT_EQ(state->repository(), nullptr);
    int chatChanges = 0;
    QObject::connect(state.get(), &AppState::chatViewModelChanged, [&] { ++chatChanges; });

    const AppState::DeletionReport report = state->deleteAllLocalData();

    EXPECT_TRUE(report.storeReopened);
    EXPECT_TRUE(report.removed.contains(u"Zaravel.store"_s));
    EXPECT_FALSE(state->startupError().has_value());
    EXPECT_NE(state->chatViewModel(), nullptr);
    EXPECT_EQ(chatChanges, 1);
}

}  // namespace
