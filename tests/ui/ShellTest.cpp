#include "appstate/AppStateFixture.h"
#include "appstate/OnboardingViewModel.h"
#include "ui/onboarding/OnboardingView.h"

#include "BuildPaths.h"

#include "app/ChatMessage.h"
#include "app/ChatTextSize.h"
#include "app/Conversation.h"
#include "app/MessageRole.h"
#include "app/MessageStatus.h"
#include "app/PersistenceError.h"
#include "app/SettingsStore.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/ChatStoreLocation.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "system/UpdateService.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerGhostToggle.h"
#include "ui/style/ElidedComboBox.h"
#include "ui/style/SymbolButton.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/ChatPanelView.h"
#include "ui/shell/ApplicationQuitKey.h"
#include "ui/shell/MainWindowBackground.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/MenuBarImage.h"
#include "ui/shell/MenuBarView.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/WhatChangedSheet.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/privacy/ExportFile.h"
#include "ui/settings/GalleryBackdropPicker.h"
#include "ui/settings/GalleryBackdropTile.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ShortcutRecorder.h"
#include "ui/shell/ZaravelApp.h"
#include "ui/shell/ZaravelCommands.h"
#include "ui/style/FileChooserPlace.h"
#include "VirtualXServer.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QKeyEvent>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Writes a picture of `widget` under the build folder for review; returns it.
QImage writePicture(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage();
    QDir().mkpath(QStringLiteral(LUMARET_TEST_OUTPUT_DIR));
    image.save(QStringLiteral(LUMARET_TEST_OUTPUT_DIR) + u'/' + name + u".png"_s);
    return image;
}

// The application state over the desktop's windows (offscreen), with the command menus.
class ShellTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        // The what-changed notice was decided and read: no sheet over the window.
        defaults->setBool(true, u"didDecideWhatChangedNotice.v1"_s);
        defaults->setBool(false, u"showWhatChangedNotice.v1"_s);
    }

    void TearDown() override
    {
        port.releaseWindows();
        AppStateFixture::TearDown();
    }

    AppState& buildShell()
    {
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        return build(std::move(deps));
    }

    // The main window, shown and holding the keyboard.
    QMainWindow* activeMainWindow()
    {
        state->showMainWindow();
        QMainWindow* window = port.mainWindow();
        window->activateWindow();
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return window->isActiveWindow(); }));
        return window;
    }

    // The item of the main window's menu bar with this title.
    QAction* command(const QString& title) const
    {
        for (QAction* menu : port.mainWindow()->menuBar()->actions()) {
            for (QAction* item : menu->menu()->actions()) {
                if (item->text() == title)
                    return item;
            }
        }
        return nullptr;
    }

    ShellWindowPort port{[this](QMainWindow& window, AppState& decorated) {
        ZaravelCommands::Actions actions;
        actions.openSettings = [this] { ++settingsOpened; };
        actions.quit = [this] { ++quitRequests; };
        new ZaravelCommands(decorated, *window.menuBar(), std::move(actions));
    }};
    int settingsOpened = 0;
    int quitRequests = 0;
};

TEST_F(ShellTest, TheMainWindowShowsTheChatWithTheCommandMenus)
{
    buildShell();
    state->showMainWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return state->isMainWindowOnScreen(); }));

    QMainWindow* window = port.mainWindow();
    EXPECT_EQ(window->windowTitle(), u"Lumaret"_s);
    EXPECT_NE(window->findChild<QWidget*>(u"chatPanel"_s), nullptr);
    QStringList menus;
    for (QAction* menu : window->menuBar()->actions())
        menus.append(menu->text());
    // No Help menu: this build names no documentation page.
    EXPECT_EQ(menus, (QStringList{u"&File"_s, u"&View"_s, u"&Window"_s}));
    const QImage picture = writePicture(*window, u"main-window"_s);
    EXPECT_EQ(picture.size(), window->size() * window->devicePixelRatio());
}

TEST_F(ShellTest, TheMainWindowShowsWhyTheStoreDidNotOpen)
{
    QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
    buildShell();
    state->showMainWindow();

    auto* message = port.mainWindow()->findChild<QLabel*>(u"startupErrorMessage"_s);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), state->startupError()->message());
    writePicture(*port.mainWindow(), u"main-window-startup-error"_s);
}

// The data key exists but its keyring does not answer: the store stays closed, the main window says
// why and what to do, and nothing is sealed.
TEST_F(ShellTest, TheMainWindowSaysWhenTheKeyringHoldingTheDataKeyIsAway)
{
    keychainStore().put(QString::fromUtf16(Constants::bundleIdentifier), QString::fromUtf16(LocalDataVault::keyAccount),
                        KeychainItem{QByteArray(44, 'A'), KeychainProtection::none});
    keychainStore().setFailure(FakeKeychainBackend::Operation::find, KeychainStatus::notAvailable);
    buildShell();
    state->showMainWindow();

    ASSERT_TRUE(state->startupError().has_value());
    EXPECT_EQ(state->startupError()->kind(), PersistenceError::Kind::keyringUnavailable);
    EXPECT_EQ(state->repository(), nullptr);
    EXPECT_EQ(state->chatViewModel(), nullptr);
    auto* message = port.mainWindow()->findChild<QLabel*>(u"startupErrorMessage"_s);
    auto* suggestion = port.mainWindow()->findChild<QLabel*>(u"startupErrorSuggestion"_s);
    ASSERT_NE(message, nullptr);
    ASSERT_NE(suggestion, nullptr);
    EXPECT_EQ(message->text(), u"Your conversations cannot be opened because the keyring is not available."_s);
    EXPECT_EQ(suggestion->text(), u"Start your keyring or log in again, then reopen the app."_s);
    EXPECT_EQ(LocalDataVault::sealString(u"words"_s), std::nullopt);
    EXPECT_EQ(keychainStore().callCount(FakeKeychainBackend::Operation::add) +
                  keychainStore().callCount(FakeKeychainBackend::Operation::update) +
                  keychainStore().callCount(FakeKeychainBackend::Operation::replace),
              0);
    writePicture(*port.mainWindow(), u"main-window-keyring-away"_s);
}

// The data key was damaged, or lost while sealed notes exist: the store stays closed and the main
// window says what happened, that nothing was changed, and what the user can do.
struct DataKeyWindowCase {
    const char* name;
    bool damaged;  // else missing
    const char* message;
};

void PrintTo(const DataKeyWindowCase& c, std::ostream* os) { *os << c.name; }

class DataKeyShellTest : public ShellTest, public ::testing::WithParamInterface<DataKeyWindowCase> {};

TEST_P(DataKeyShellTest, TheMainWindowSaysTheDataKeyIsDamagedOrMissingAndThatNothingChanged)
{
    const DataKeyWindowCase& c = GetParam();
    writeSealedFile(u"app.zaravel.Lumaret/instructions.txt"_s, u"Answer briefly."_s);
    const QString service = QString::fromUtf16(Constants::bundleIdentifier);
    const QString account = QString::fromUtf16(LocalDataVault::keyAccount);
    if (c.damaged)
        keychainStore().put(service, account, KeychainItem{"cut short", KeychainProtection::none});
    else
        keychainStore().remove(service, account);
    LocalDataVault::keychain().clearCache();
    buildShell();
    state->showMainWindow();

    auto* message = port.mainWindow()->findChild<QLabel*>(u"startupErrorMessage"_s);
    auto* suggestion = port.mainWindow()->findChild<QLabel*>(u"startupErrorSuggestion"_s);
    ASSERT_NE(message, nullptr);
    ASSERT_NE(suggestion, nullptr);
    EXPECT_EQ(message->text(), QString::fromUtf8(c.message));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(suggestion->text().startsWith(u"Nothing was changed"_s)) << suggestion->text().toStdString();
    EXPECT_TRUE(suggestion->text().contains(u"Settings → Privacy → Delete All Local Data"_s));
    EXPECT_EQ(port.mainWindow()->findChild<QWidget*>(u"chatPanel"_s), nullptr);
    writePicture(*port.mainWindow(), u"main-window-data-key-"_s + QString::fromLatin1(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DataKeyShellTest,
    ::testing::Values(
        DataKeyWindowCase{"damaged", true,
                          "Your conversations cannot be opened because the key they are encrypted with is damaged in "
                          "the keyring."},
        DataKeyWindowCase{"missing", false,
                          "Your conversations cannot be opened because the key they are encrypted with is missing "
                          "from the keyring."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ShellTest, TheOnboardingWindowFinishesOnboardingAndOpensTheMainWindow)
{
    defaults->setBool(false, u"onboardingComplete"_s);
    buildShell();
    state->newChat();

    QWidget* onboarding = port.onboardingWindow();
    ASSERT_NE(onboarding, nullptr);
    EXPECT_EQ(onboarding->windowTitle(), u"Welcome to Lumaret"_s);
    EXPECT_EQ(onboarding->size(), QSize(640, 600));
    EXPECT_FALSE(port.hasMainWindow());
    writePicture(*onboarding, u"onboarding-window"_s);

    auto* view = qobject_cast<OnboardingView*>(onboarding);
    ASSERT_NE(view, nullptr);
    view->viewModel()->setPage(OnboardingViewModel::Page::finish);
    onboarding->findChild<QPushButton*>(u"onboardingPrimary"_s)->click();
    EXPECT_TRUE(state->settings().onboardingComplete());
    EXPECT_FALSE(port.hasOnboardingWindow());
    ASSERT_TRUE(port.hasMainWindow());
    EXPECT_TRUE(port.mainWindow()->isVisible());
}

struct CommandCase {
    const char* title;
    const char* shortcut;
};

TEST_F(ShellTest, TheCommandsCarryTheirShortcutsWithCommandAsControl)
{
    buildShell();
    state->settings().setChatHistoryOpen(false);
    state->showMainWindow();
    const CommandCase cases[] = {
        {"New Chat", "Ctrl+N"},          {"New Ghost Chat", "Ctrl+Shift+N"}, {"Summarize My Screen", ""},
        {"Ask About Clipboard", "Ctrl+Shift+V"}, {"Close Window", "Ctrl+W"}, {"Lumaret", "Ctrl+0"},
        {"Show Sidebar", "Ctrl+Shift+S"}, {"Make Text Bigger", "Ctrl++"},   {"Make Text Smaller", "Ctrl+-"},
        {"Settings…", "Ctrl+,"},           {"Quit Lumaret", "Ctrl+Q"},
    };
    for (const CommandCase& c : cases) {
        QAction* item = command(QString::fromUtf8(c.title));
        ASSERT_NE(item, nullptr) << c.title;
        EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromUtf8(c.shortcut))) << c.title;
        EXPECT_TRUE(item->isEnabled()) << c.title;
    }
}

// Ctrl+Q quits from every window through the Quit commands' own quit, once: the welcome, Settings, a
// dialog, a drop-down that had its list open, and the main window, whose File menu binds it too; a
// widget that takes the key for itself keeps it.
TEST_F(ShellTest, CtrlQQuitsOnceFromEveryWindowUnlessAWidgetTakesTheKey)
{
    defaults->setBool(false, u"onboardingComplete"_s);
    buildShell();
    int keyQuits = 0;
    ApplicationQuitKey quitKey([&] { ++keyQuits; });
    SettingsView settings(*state);
    QMessageBox dialog(QMessageBox::Question, u"Lumaret"_s, u"Drop this Ghost chat?"_s,
                       QMessageBox::Ok | QMessageBox::Cancel);
    QWidget recorderWindow;
    auto* recorder = new ShortcutRecorder(&recorderWindow);
    QWidget dropDownWindow;
    auto* dropDown = new ElidedComboBox(24, &dropDownWindow);
    dropDown->addItems({u"English (America)"_s, u"English (Scotland)"_s, u"German"_s});

    struct Case {
        const char* name;
        std::function<QWidget*()> open;  // the window, shown; the key goes to its focus
        int keyQuits;
        int menuQuits;
    };
    const Case cases[] = {
        {"the welcome",
         [&] {
             state->showOnboardingWindow();
             return port.onboardingWindow();
         },
         1, 0},
        {"Settings",
         [&]() -> QWidget* {
             settings.show();
             return &settings;
         },
         1, 0},
        {"a dialog",
         [&]() -> QWidget* {
             dialog.open();
             return &dialog;
         },
         1, 0},
        {"a drop-down whose list was opened and closed with Escape",
         [&]() -> QWidget* {
             dropDownWindow.show();
             dropDown->setFocus();
             dropDown->showPopup();
             EXPECT_TRUE(TestSupport::processEventsUntil([&] { return dropDown->view()->isVisible(); }));
             QTest::keyClick(dropDown->view(), Qt::Key_Escape);
             EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !dropDown->view()->isVisible(); }));
             return &dropDownWindow;
         },
         1, 0},
        {"the main window, before its menu's own Quit",
         [&] {
             state->completeOnboarding();
             return static_cast<QWidget*>(port.mainWindow());
         },
         1, 0},
        {"a key recorder, which refuses the key as a hot key",
         [&]() -> QWidget* {
             recorderWindow.show();
             recorder->setFocus();
             return &recorderWindow;
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyQuits = 0;
        quitRequests = 0;
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window->isActiveWindow(); }));
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(keyQuits, c.keyQuits);
        EXPECT_EQ(quitRequests, c.menuQuits);
        window->hide();
    }
}

// A screen reader's bridge as Qt's on this desktop handles key presses: it holds each real press back
// while it asks the screen reader, then sends a copy of it again, which Qt takes as a new press (it
// asks the shortcut override again). Installed after the quit key, it sees each press first.
class HeldBackKeys final : public QObject {
public:
    HeldBackKeys() { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldBackKeys() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !event->spontaneous())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        QCoreApplication::postEvent(watched, new QKeyEvent(key->type(), key->key(), key->modifiers(), key->text(),
                                                           key->isAutoRepeat(), key->count()));
        return true;
    }
};

// One Ctrl+Q in a Ghost chat asks "Drop this Ghost chat?" once; Escape answers it and nothing asks
// again, also through a screen reader's bridge that sends the press again. Ctrl+Q pressed while the
// question is up brings that question to the front rather than asking a second one.
TEST_F(ShellTest, OneCtrlQAsksOneQuestionAndEscapeAnswersIt)
{
    buildShell();
    QMainWindow* window = activeMainWindow();
    ASSERT_TRUE(window->isActiveWindow());
    ChatViewModel& chat = *state->chatViewModel();
    chat.newGhostChat();
    Conversation* ghost = chat.ghostConversation();
    ghost->addMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                      u"remember the milk"_s, clock.now(), MessageStatus::delivered, std::nullopt,
                                      std::nullopt, ghost));
    AppDelegate delegate(*state, false);
    ApplicationQuitKey quitKey([&] { delegate.requestQuit(); });

    struct Case {
        const char* name;
        bool bridge;
        bool againWhileAsked;
    };
    const Case cases[] = {
        {"a press", false, false},
        {"a press a screen reader's bridge sends again", true, false},
        {"pressed again while the question is up", false, true},
        {"pressed again through the bridge while the question is up", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldBackKeys> bridge;
        if (c.bridge)
            bridge.emplace();
        // Each question asked is counted and answered with Escape, after a second Ctrl+Q if the case says so.
        QStringList questions;
        QObject answerer;
        QPointer<QWidget> answered;
        const auto answer = [&] {
            QWidget* question = QApplication::activeModalWidget();
            if (!question || question == answered)
                return;
            answered = question;
            questions.append(static_cast<QMessageBox*>(question)->text());
            if (c.againWhileAsked && questions.size() == 1) {
                QTest::keyClick(question, Qt::Key_Q, Qt::ControlModifier);
                QCoreApplication::processEvents();
                EXPECT_EQ(QApplication::activeModalWidget(), question) << "the same question stays in front";
            }
            QTest::keyClick(question, Qt::Key_Escape);
        };
        QTimer asker;
        asker.setInterval(0);
        QObject::connect(&asker, &QTimer::timeout, &answerer, answer);
        asker.start();
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Q, Qt::ControlModifier);
        // The presses the bridge sends again arrive.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
        asker.stop();
        EXPECT_EQ(questions, QStringList{u"Drop this Ghost chat?"_s});
        EXPECT_TRUE(chat.ghostHasMessages()) << "Escape keeps the Ghost chat";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// A new Ghost chat puts the keyboard in the message field, wherever it was in the window.
TEST_F(ShellTest, ANewGhostChatPutsTheKeyboardInTheMessageField)
{
    buildShell();
    QMainWindow* window = activeMainWindow();
    ASSERT_TRUE(window->isActiveWindow());
    auto* panel = window->findChild<ChatPanelView*>();
    ASSERT_NE(panel, nullptr);
    ChatInputView* composer = panel->composer();

    struct Case {
        const char* name;
        QWidget* focus;
    };
    for (const Case& c : {Case{"the message field", composer->textView()}, Case{"the ghost button", composer->ghostToggle()},
                          Case{"the attach button", composer->attachButton()}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.focus, nullptr);
        state->chatViewModel()->discardGhostChat();
        state->newChat();
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focus->hasFocus());
        QTest::keyClick(c.focus, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        ASSERT_TRUE(state->chatViewModel()->isGhost());
        EXPECT_EQ(QApplication::focusWidget(), composer->textView());
    }
}

// The global hot keys are taken from every application, this one included: the default keys are no
// key of the command menus, neither a menu's Alt+letter nor an item's shortcut.
TEST_F(ShellTest, TheDefaultHotKeysTakeNoKeyOfTheCommandMenus)
{
    buildShell();
    state->showMainWindow();
    QList<QKeySequence> keys;
    for (QAction* menu : port.mainWindow()->menuBar()->actions()) {
        keys.append(QKeySequence::mnemonic(menu->text()));
        for (QAction* item : menu->menu()->actions())
            keys.append(item->shortcut());
    }
    ASSERT_TRUE(keys.contains(QKeySequence(Qt::ALT | Qt::Key_V))) << "the View menu opens with Alt+V";
    for (const ShortcutPreset preset : {state->settings().chatShortcut(), state->settings().pushToTalkShortcut()}) {
        for (const QKeySequence& key : keys) {
            if (key.isEmpty())
                continue;
            const QKeyCombination combination = key[0];
            EXPECT_FALSE(ShortcutRecorder::presetFor(combination.key(), combination.keyboardModifiers()) == preset)
                << label(preset).toStdString() << " is " << key.toString().toStdString() << " of the menus";
        }
    }
}

// A shortcut the tray menu shows beside an item is the one the command menus bind to that command:
// a key shown there that nothing binds would do nothing when pressed.
TEST_F(ShellTest, TheTrayMenuShowsTheKeysTheCommandMenusBind)
{
    buildShell();
    state->settings().setAppLockEnabled(true);
    state->showMainWindow();
    MenuBarView menu(*state, {[] {}, [] {}, {}});
    const std::pair<const char*, const char*> sameCommands[] = {
        {"Open Lumaret", "Lumaret"}, {"Ask About Clipboard", "Ask About Clipboard"}, {"New Chat", "New Chat"},
        {"New Ghost Chat", "New Ghost Chat"}, {"Lock", "Lock"}, {"Settings…", "Settings…"},
        {"Quit Lumaret", "Quit Lumaret"},
    };
    for (const auto& [trayTitle, commandTitle] : sameCommands) {
        SCOPED_TRACE(trayTitle);
        QAction* shown = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->text() == QString::fromUtf8(trayTitle))
                shown = action;
        }
        ASSERT_NE(shown, nullptr);
        QAction* bound = command(QString::fromUtf8(commandTitle));
        ASSERT_NE(bound, nullptr);
        EXPECT_FALSE(shown->shortcut().isEmpty());
        EXPECT_EQ(shown->shortcut(), bound->shortcut());
    }
}

TEST_F(ShellTest, TheLockAndSidebarItemsFollowTheSettings)
{
    buildShell();
    state->showMainWindow();
    ASSERT_FALSE(command(u"Lock"_s)->isVisible());

    state->settings().setAppLockEnabled(true);
    EXPECT_TRUE(command(u"Lock"_s)->isVisible());
    command(u"Lock"_s)->trigger();
    EXPECT_TRUE(state->appLock().isLocked());
    // While locked nothing opens a chat or reads the screen or the clipboard, and Lock has nothing to do.
    for (const QString& title :
         {u"New Chat"_s, u"New Ghost Chat"_s, u"Summarize My Screen"_s, u"Ask About Clipboard"_s, u"Lock"_s})
        EXPECT_FALSE(command(title)->isEnabled()) << title.toStdString();
    state->appLock().unlock();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isLocked(); }));
    EXPECT_TRUE(command(u"Lock"_s)->isEnabled());

    state->settings().setChatHistoryOpen(true);
    QAction* sidebar = command(u"Hide Sidebar"_s);
    ASSERT_NE(sidebar, nullptr);
    sidebar->trigger();
    EXPECT_FALSE(state->settings().chatHistoryOpen());
    EXPECT_EQ(sidebar->text(), u"Show Sidebar"_s);
}

// This build names no documentation page: no Help item (nor an empty Help menu) that would do nothing.
TEST_F(ShellTest, WithoutADocumentationPageThereIsNoHelpItem)
{
    buildShell();
    state->showMainWindow();
    ASSERT_TRUE(ZaravelCommands::helpAddress().isEmpty());
    EXPECT_EQ(command(u"Lumaret Help"_s), nullptr);
    QStringList menus;
    for (QAction* menu : port.mainWindow()->menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, (QStringList{u"&File"_s, u"&View"_s, u"&Window"_s}));
}

TEST_F(ShellTest, TextSizeStepsStopAtBothEnds)
{
    buildShell();
    state->showMainWindow();
    SettingsStore& settings = state->settings();
    settings.setChatTextSize(ChatTextSize::large);
    command(u"Make Text Bigger"_s)->trigger();
    EXPECT_EQ(settings.chatTextSize(), ChatTextSize::large);
    command(u"Make Text Smaller"_s)->trigger();
    command(u"Make Text Smaller"_s)->trigger();
    command(u"Make Text Smaller"_s)->trigger();
    EXPECT_EQ(settings.chatTextSize(), ChatTextSize::small);
}

QStringList titles(const QMenu& menu, bool enabledOnly = false)
{
    QStringList out;
    for (const QAction* item : menu.actions()) {
        if (!item->isSeparator() && (!enabledOnly || item->isEnabled()))
            out.append(item->text());
    }
    return out;
}

TEST_F(ShellTest, TheTrayMenuOffersSetupFirstThenTheCommandsAndOnlyUnlockWhileLocked)
{
    defaults->setBool(false, u"onboardingComplete"_s);
    buildShell();
    MenuBarView menu(*state, {[] {}, [] {}, {}});
    EXPECT_EQ(titles(menu), (QStringList{u"Finish Setup…"_s, u"Quit Lumaret"_s}));

    state->completeOnboarding();
    state->settings().setAppLockEnabled(true);
    menu.rebuild();
    EXPECT_EQ(titles(menu), (QStringList{u"Open Lumaret"_s, u"Start Push-to-Talk"_s, u"Summarize My Screen"_s,
                                         u"Ask About Clipboard"_s, u"New Chat"_s, u"New Ghost Chat"_s, u"Lock"_s,
                                         u"Settings…"_s, u"Launch at Login"_s, u"Quit Lumaret"_s}));
    menu.adjustSize();
    writePicture(menu, u"tray-menu"_s);
    initializeMenuBarImage().pixmap(QSize(36, 36)).save(QStringLiteral(LUMARET_TEST_OUTPUT_DIR) + u"/tray-icon.png"_s);
    state->chatViewModel()->beginVoiceInput();
    menu.rebuild();
    EXPECT_TRUE(titles(menu).contains(u"Stop Push-to-Talk"_s));

    state->appLock().lock();
    menu.rebuild();
    EXPECT_EQ(titles(menu, true), (QStringList{u"Unlock Lumaret…"_s, u"Settings…"_s, u"Quit Lumaret"_s}));

    // Unlocking from the tray brings a minimised window back, where the unlock shows.
    state->showMainWindow();
    port.mainWindow()->showMinimized();
    ASSERT_TRUE(port.isMainWindowMiniaturized());
    menu.actions().at(0)->trigger();
    EXPECT_FALSE(port.isMainWindowMiniaturized());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isLocked(); }));
}

// A build without an update server has no update check to run: the tray menu offers none.
TEST_F(ShellTest, ABuildWithoutAnUpdateServerOffersNoUpdateCheckInTheTrayMenu)
{
    buildShell();
    state->completeOnboarding();
    ASSERT_FALSE(state->updates().isConfigured());
    MenuBarView menu(*state, {[] {}, [] {}, {}});
    EXPECT_EQ(menu.findChild<QAction*>(u"checkForUpdates"_s), nullptr);
    const QStringList shown = titles(menu);
    ASSERT_TRUE(shown.contains(u"Settings…"_s));
    for (const QString& title : shown)
        EXPECT_FALSE(title.contains(u"Update"_s, Qt::CaseInsensitive)) << title.toStdString();
}

// The alerts answer with the button chosen; Escape and the close button answer with the button
// that leaves everything as it was.
TEST_F(ShellTest, TheAlertsAnswerWithTheButtonChosenAndEscapeOrCloseCancel)
{
    buildShell();
    const QStringList ghost{u"Drop"_s, u"Keep"_s, u"Cancel"_s};
    const QStringList quit{u"Keep Lumaret Open"_s, u"Quit Anyway"_s};
    const struct {
        QString message;
        QStringList buttons;
        int cancelButton;
        QString action;  // a button's title, "Escape" or "close"
        std::optional<int> answer;
    } cases[] = {
        {u"Drop this Ghost chat?"_s, ghost, 2, u"Drop"_s, 0},
        {u"Drop this Ghost chat?"_s, ghost, 2, u"Keep"_s, 1},
        {u"Drop this Ghost chat?"_s, ghost, 2, u"Cancel"_s, 2},
        {u"Drop this Ghost chat?"_s, ghost, 2, u"Escape"_s, 2},
        {u"Quit and lose what is not saved?"_s, quit, 0, u"Quit Anyway"_s, 1},
        {u"Quit and lose what is not saved?"_s, quit, 0, u"Escape"_s, 0},
        {u"Quit and lose what is not saved?"_s, quit, 0, u"close"_s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.message + u' ' + c.action).toStdString());
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert)
                return;
            answered = true;
            if (c.action == u"Escape"_s) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : alert, Qt::Key_Escape);
            } else if (c.action == u"close"_s) {
                alert->close();
            } else {
                for (QAbstractButton* candidate : alert->buttons()) {
                    if (candidate->text() == c.action)
                        candidate->click();
                }
            }
            // An alert that ignored its answer is closed here, so that the test goes on.
            if (alert->isVisible())
                alert->done(QDialog::Rejected);
        });
        EXPECT_EQ(port.runModalAlert(c.message, u"It was never saved."_s, c.buttons, c.cancelButton), c.answer);
        EXPECT_TRUE(answered);
    }
}

// While an alert runs, its words can follow what changed and it can be ended with an answer, as
// the quit question is when the store saves meanwhile; with no alert up, both do nothing.
TEST_F(ShellTest, ARunningAlertTakesNewWordsAndEndsWithTheAnswerGiven)
{
    buildShell();
    QString shownAfterChange;
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert)
            return;
        port.setModalAlertText(u"2 replies could not be saved."_s);
        shownAfterChange = alert->informativeText();
        port.endModalAlert(1);
        if (alert->isVisible())
            alert->done(QDialog::Rejected);
    });
    EXPECT_EQ(port.runModalAlert(u"Quit and lose what is not saved?"_s, u"1 reply could not be saved."_s,
                                 {u"Keep Lumaret Open"_s, u"Quit Anyway"_s}, 0),
              1);
    EXPECT_EQ(shownAfterChange, u"2 replies could not be saved."_s);
    port.setModalAlertText(u"Nothing is up"_s);
    port.endModalAlert(0);
}

// A second start while the notice of what changed is up over the main window brings the notice to
// the front with the keyboard (the main window behind it takes no keys), wherever the keyboard was.
TEST_F(ShellTest, ASecondStartGivesTheKeyboardToTheNoticeOverTheMainWindow)
{
    defaults->setBool(true, u"showWhatChangedNotice.v1"_s);
    buildShell();
    AppDelegate delegate(*state, false);
    state->showMainWindow();
    WhatChangedSheet* notice = nullptr;
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* sheet = qobject_cast<WhatChangedSheet*>(window); sheet && sheet->isVisible())
                notice = sheet;
        }
        return notice && notice->isActiveWindow();
    }));

    // The user went to another window; then Lumaret is started again.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return elsewhere.isActiveWindow(); }));
    delegate.applicationShouldHandleReopen();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return notice->isActiveWindow(); }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");

    // Typed keys reach it: Return is its "Got it".
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(state->showWhatChangedNotice());
}

TEST_F(ShellTest, ClosingTheMainWindowAsksFirstAndKeepsItWhenRefused)
{
    buildShell();
    state->showMainWindow();
    MainWindowController& controller = *port.controller();
    bool mayClose = false;
    int dismissed = 0;
    controller.setShouldClose([&] { return mayClose; });
    controller.setOnDismiss([&] { ++dismissed; });

    EXPECT_FALSE(port.mainWindow()->close());
    EXPECT_TRUE(port.mainWindow()->isVisible());
    mayClose = true;
    EXPECT_TRUE(port.mainWindow()->close());
    EXPECT_FALSE(port.mainWindow()->isVisible());
    EXPECT_EQ(dismissed, 1);
    // The frame is kept for the next window.
    EXPECT_TRUE(state->settings().mainWindowFrame().has_value());
}

TEST_F(ShellTest, UnderTheTestHostLaunchingStartsNothingAndQuitDoesNotAsk)
{
    buildShell();
    AppDelegate delegate(*state);
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(port.hasMainWindow());
    EXPECT_FALSE(port.hasOnboardingWindow());
    EXPECT_TRUE(delegate.applicationShouldTerminate());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

// Hiding the application (the chat hot key) hides its windows, not the tray icon: the icon is the
// desktop panel's, and a tray icon's window once hidden is not docked again when shown. Run on a
// virtual X server whose tray selection a stand-in for the panel owns.
TEST(TrayIconTest, HidingTheApplicationLeavesTheTrayIconInThePanel)
{
    DesktopTest::VirtualXServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no virtual X server: " << server.unavailableReason();
    TestSupport::ChildProcess child;
    // No session bus: Qt docks the icon in the X11 tray rather than offering it over D-Bus.
    child.setProcessEnvironment(DesktopTest::programEnvironment(server.display()));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(TRAY_CHILD_PATH), {});
    ASSERT_TRUE(child.waitForFinished(100000));
    ASSERT_EQ(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{u"shown 1 1"_s, u"hidden 1 0"_s, u"unhidden 1 1"_s}));
}

// The tray icon as this desktop's trays work, clicked through the virtual X server's pointer: a left
// click shows and raises the window and opens no menu; a right click opens the menu and leaves the
// window as it is.
TEST(TrayIconTest, ALeftClickShowsTheWindowAndARightClickOpensTheMenu)
{
    DesktopTest::VirtualXServer server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no virtual X server: " << server.unavailableReason();
    TestSupport::ChildProcess child;
    child.setProcessEnvironment(DesktopTest::programEnvironment(server.display()));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(TRAY_CHILD_PATH), {u"clicks"_s});
    ASSERT_TRUE(child.waitForFinished(100000));
    ASSERT_EQ(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (lines == QStringList{u"no pointer"_s})
        GTEST_SKIP() << "the virtual X server has no XTest extension";
    // "<click> <menu shown> <window shown> <show-or-hide asks>"
    EXPECT_EQ(lines, (QStringList{u"left 0 1 1"_s, u"right 1 0 1"_s}));
}

}  // namespace

// The tray's items with the app lock on and off: which are there and which can be chosen.
TEST_F(ShellTest, TheTrayMenuDisablesEverythingButUnlockSettingsAndQuitWhileLocked)
{
    build();  // the windows in memory
    state->settings().setAppLockEnabled(true);
    MenuBarView menu(*state, {[] {}, [] {}, {}});
    struct Item {
        const char* title;
        bool enabledUnlocked;
        bool enabledLocked;
    };
    const Item unlockItem{"Unlock Lumaret…", false, true};
    const Item items[] = {
        {"Open Lumaret", true, false},       {"Start Push-to-Talk", true, false}, {"Summarize My Screen", true, false},
        {"Ask About Clipboard", true, false}, {"New Chat", true, false},           {"New Ghost Chat", true, false},
        {"Lock", true, false},               {"Settings…", true, true},
        {"Launch at Login", true, false},    {"Quit Lumaret", true, true},
    };
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        if (locked)
            lock();
        menu.rebuild();
        QStringList expectedTitles;
        QStringList expectedEnabled;
        if (locked) {
            expectedTitles.append(QString::fromUtf8(unlockItem.title));
            expectedEnabled.append(QString::fromUtf8(unlockItem.title));
        }
        for (const Item& item : items) {
            expectedTitles.append(QString::fromUtf8(item.title));
            if (locked ? item.enabledLocked : item.enabledUnlocked)
                expectedEnabled.append(QString::fromUtf8(item.title));
        }
        EXPECT_EQ(titles(menu), expectedTitles);
        EXPECT_EQ(titles(menu, true), expectedEnabled);
    }

    // Choosing a disabled item while locked does nothing; unlocking brings the items back.
    windows.calls.clear();
    for (QAction* item : menu.actions())
        if (item->text() == u"New Chat"_s)
            item->trigger();
    EXPECT_FALSE(windows.calls.contains(u"makeMainWindowKeyAndOrderFront"_s));
    unlock();
    menu.rebuild();
    EXPECT_EQ(titles(menu).first(), u"Open Lumaret"_s);

    // Without the app lock there is no Lock item.
    state->settings().setAppLockEnabled(false);
    menu.rebuild();
    EXPECT_FALSE(titles(menu).contains(u"Lock"_s));
}

TEST_F(ShellTest, TheTrayLoginSwitchShowsWhatTheLoginItemReportsAndTheRemedy)
{
    build();
    state->completeOnboarding();
    int settingsCalls = 0;
    int loginItemsOpened = 0;
    MenuBarView menu(*state, {[&] { ++settingsCalls; }, [] {}, [&] { ++loginItemsOpened; }});
    LaunchAtLoginService& login = state->launchAtLogin();
    const auto item = [&](const QString& title) -> QAction* {
        for (QAction* action : menu.actions())
            if (action->text() == title)
                return action;
        return nullptr;
    };
    const QString moveNote = u"Install Lumaret on this computer's own disk to start at login"_s;
    const QString turnOnNote = u"Lumaret starts at login from its entry in ~/.config/autostart: check that folder can be written"_s;
    EXPECT_EQ(MenuBarView::loginItemNote(LaunchAtLoginService::Remedy::moveToApplications), moveNote);
    EXPECT_EQ(MenuBarView::loginItemNote(LaunchAtLoginService::Remedy::none), turnOnNote);

    struct Case {
        const char* name;
        std::optional<QString> locationProblem;
        std::optional<QString> registerFailure;
        bool checked;
        std::optional<QString> note;
        int alerts;
        int loginItems;
    };
    const Case cases[] = {
        {"registered", std::nullopt, std::nullopt, true, std::nullopt, 0, 0},
        {"from a removable drive", u"/media/usb"_s, std::nullopt, false, moveNote, 1, 0},
        {"the desktop refused", std::nullopt, u"read-only folder"_s, false, turnOnNote, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.alerts.clear();
        loginItemsOpened = 0;
        bool registered = false;
        LaunchAtLoginService::Backend backend;
        backend.isRegistered = [&registered] { return registered; };
        backend.locationProblem = [c] { return c.locationProblem; };
        backend.registerItem = [&registered, c]() -> std::optional<QString> {
            if (c.registerFailure)
                return c.registerFailure;
            registered = true;
            return std::nullopt;
        };
        backend.unregisterItem = [&registered]() -> std::optional<QString> {
            registered = false;
            return std::nullopt;
        };
        login.setBackend(backend);
        login.refresh();
        menu.rebuild();
        QAction* launch = item(u"Launch at Login"_s);
        ASSERT_NE(launch, nullptr);
        EXPECT_TRUE(launch->isEnabled());
        EXPECT_TRUE(launch->shortcut().isEmpty());
        launch->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(item(u"Launch at Login"_s)->isChecked(), c.checked);
        EXPECT_EQ(item(moveNote) != nullptr, c.note == moveNote);
        EXPECT_EQ(item(turnOnNote) != nullptr, c.note == turnOnNote);
        if (c.note) {
            EXPECT_FALSE(item(*c.note)->isEnabled());  // a note, not a command
        }
        ASSERT_EQ(windows.alerts.size(), c.alerts);
        if (c.alerts) {
            EXPECT_EQ(windows.alerts.first().message, u"Lumaret can't start at login from here"_s);
            EXPECT_EQ(windows.alerts.first().informativeText, *login.lastError());
            EXPECT_EQ(windows.alerts.first().buttons, QStringList{u"OK"_s});
        }
        EXPECT_EQ(loginItemsOpened, c.loginItems);
        if (c.checked) {  // and off again
            item(u"Launch at Login"_s)->trigger();
            QCoreApplication::processEvents();
            EXPECT_FALSE(item(u"Launch at Login"_s)->isChecked());
        }
    }
    EXPECT_EQ(settingsCalls, 0);
}

// A file chooser that closes gives the keyboard back to the window it was opened from, also when
// the desktop focused another window meanwhile (a menu of the tray, another program): that window is
// active again, for the keyboard and for a screen reader, whether the chooser was answered or not.
TEST_F(ShellTest, AClosedFileChooserLeavesItsWindowActive)
{
    build();
    QWidget window;
    auto* composer = new ChatInputView(*state->chatViewModel(), state->settings(), clock, &window);
    const QString notes = data.write(u"notes.txt"_s, "quarterly notes");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));
    QWidget elsewhere;
    elsewhere.show();

    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "a file chosen" : "cancelled");
        composer->attachMenu()->actions().at(0)->trigger();
        QFileDialog* chooser = composer->fileImporter();
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chooser->isActiveWindow(); }));
        // The desktop hands the keyboard to another window while the chooser is up.
        elsewhere.activateWindow();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return elsewhere.isActiveWindow(); }));
        if (answered) {
            chooser->selectUrl(QUrl::fromLocalFile(notes));
            static_cast<QDialog*>(chooser)->accept();
        } else {
            chooser->reject();
        }
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr, &window);
    }
}

// Delete All Local Data also takes the folders the file choosers remembered: the next chooser
// opens in the home folder, and the toolkit's history, which went with the erased data, does not
// get the earlier folder back when that chooser closes.
TEST_F(ShellTest, AfterDeleteAllTheFileChooserOpensAtHomeAndWritesNoEarlierFolderBack)
{
    const QDir folder(data.path());
    ASSERT_TRUE(folder.mkpath(u"Reports"_s));
    const QString reports = folder.filePath(u"Reports"_s);
    const QString notes = data.write(u"Reports/notes.txt"_s, "quarterly notes");
    const QString toolkit = folder.filePath(QString::fromUtf16(Constants::bundleIdentifier));
    const QString history = FileChooserPlace::toolkitHistoryFile(toolkit);

    const QString previousNativeFolder =
        QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, u"QtProject"_s).fileName()).absolutePath();
    FileChooserPlace::keepToolkitHistoryIn(toolkit);
    ChatInputView::fileImporterPlace().forget();
    GalleryBackdropPicker::chooserPlace().forget();
    const auto restore = qScopeGuard([&] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previousNativeFolder);
        FileChooserPlace::keepToolkitHistoryIn(QString());
        ChatInputView::fileImporterPlace().forget();
        GalleryBackdropPicker::chooserPlace().forget();
    });

    ZaravelApp app(dependencies());
    // The composer over the application's chat, as the main window shows it; made anew after the
    // erase, which replaces the chat.
    const auto openChooser = [&](std::unique_ptr<ChatInputView>& composer) -> QFileDialog* {
        composer = std::make_unique<ChatInputView>(*app.state().chatViewModel(), app.state().settings(), clock);
        composer->show();
        composer->attachMenu()->actions().at(0)->trigger();
        return composer->fileImporter();
    };
    const auto closed = [](const ChatInputView& composer) {
        return TestSupport::processEventsUntil([&] { return !composer.fileImporter(); });
    };

    std::unique_ptr<ChatInputView> composer;
    QFileDialog* chooser = openChooser(composer);
    ASSERT_NE(chooser, nullptr);
    chooser->selectUrl(QUrl::fromLocalFile(notes));
    static_cast<QDialog*>(chooser)->accept();
    ASSERT_TRUE(closed(*composer));
    GalleryBackdropPicker::chooserPlace().remember(notes);
    ASSERT_EQ(ChatInputView::fileImporterPlace().startFolder(), reports);
    ASSERT_TRUE(QSettings(history, QSettings::IniFormat).value(u"FileDialog/lastVisited"_s).toString().contains(reports));
    composer.reset();

    app.state().deleteAllLocalData();
    EXPECT_FALSE(QFileInfo::exists(history));
    EXPECT_EQ(GalleryBackdropPicker::chooserPlace().startFolder(), QDir::homePath());

    // No chooser leads back to the earlier folder: not the composer's, not the backdrop picker's,
    // not one made without a folder of its own (the toolkit's memory of the last folder visited,
    // kept for the process, went too).
    const QString home = QDir(QDir::homePath()).absolutePath();
    const auto leadsNowhereEarlier = [&](QFileDialog& dialog, const char* which) {
        SCOPED_TRACE(which);
        EXPECT_EQ(dialog.directory().absolutePath(), home);
        EXPECT_FALSE(dialog.history().contains(reports)) << dialog.history().join(u'|').toStdString();
        const auto* back = dialog.findChild<QToolButton*>(u"backButton"_s);
        ASSERT_NE(back, nullptr);
        EXPECT_FALSE(back->isEnabled()) << "Back leads to an earlier folder";
    };
    {
        std::unique_ptr<QFileDialog> backdrop(GalleryBackdropPicker::chooserPlace().makeChooser(nullptr, u"Add Your Own Images to the Gallery"_s));
        backdrop->setOption(QFileDialog::DontUseNativeDialog);
        leadsNowhereEarlier(*backdrop, "the backdrop picker");
        QFileDialog bare;
        bare.setOption(QFileDialog::DontUseNativeDialog);
        bare.setDirectory(QDir::homePath());
        leadsNowhereEarlier(bare, "a chooser made without a folder");
    }
    chooser = openChooser(composer);
    ASSERT_NE(chooser, nullptr);
    leadsNowhereEarlier(*chooser, "the composer's");
    static_cast<QDialog*>(chooser)->reject();
    ASSERT_TRUE(closed(*composer));
    QFile written(history);
    const QByteArray text = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    EXPECT_FALSE(text.contains(reports.toUtf8())) << text.toStdString();
    EXPECT_FALSE(text.contains("Reports")) << text.toStdString();
}

// A chooser still open when Delete All runs is closed by it, and what the toolkit writes as the
// chooser goes (its history and the last folder it visited) goes too: afterwards no chooser leads to
// a folder visited before, however the chooser was open: window-modal over the main window (the
// composer's and the backdrop picker's) or in a modal loop of its own (the exports' save chooser).
TEST_F(ShellTest, AChooserOpenDuringDeleteAllIsClosedAndLeavesNoFolderInTheHistory)
{
    const QDir folder(data.path());
    ASSERT_TRUE(folder.mkpath(u"Taxes 2026"_s));
    const QString visited = folder.filePath(u"Taxes 2026"_s);
    const QString toolkit = folder.filePath(QString::fromUtf16(Constants::bundleIdentifier));
    const QString history = FileChooserPlace::toolkitHistoryFile(toolkit);

    // The choosers' home and history are the test's own.
    ASSERT_TRUE(folder.mkpath(u"home"_s));
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(folder.filePath(u"home"_s)));
    const QString previousNativeFolder =
        QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, u"QtProject"_s).fileName()).absolutePath();
    FileChooserPlace::keepToolkitHistoryIn(toolkit);
    const auto restore = qScopeGuard([&] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previousNativeFolder);
        FileChooserPlace::keepToolkitHistoryIn(QString());
        qputenv("HOME", previousHome);
    });
    // Whether `text` names the visited folder in any form the toolkit writes (a path or a URL).
    const auto namesVisited = [](const QByteArray& text) { return text.contains("Taxes"); };
    const auto historyText = [&] {
        QFile file(history);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    ZaravelApp app(dependencies());
    const struct {
        const char* name;
        bool modalLoop;
    } cases[] = {
        {"a chooser opened over its window", false},
        {"a save chooser in a modal loop of its own", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QFileDialog> chooser;
        const auto visitAndErase = [&](QFileDialog& open) {
            open.setDirectory(visited);
            EXPECT_EQ(QDir(open.directory().absolutePath()), QDir(visited));
            app.state().deleteAllLocalData();
            EXPECT_FALSE(open.isVisible()) << "Delete All closes the chooser";
            if (open.isVisible())
                open.reject();  // so that the test goes on to what the chooser leaves
        };
        if (c.modalLoop) {
            QTimer::singleShot(0, &app, [&] {
                chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (chooser)
                    return visitAndErase(*chooser);
                ADD_FAILURE() << "no save chooser";
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                        dialog->reject();
                }
            });
            const QString answer = ExportFile::askForLocation(
                {u"ledger.csv"_s, u"Comma-separated values (*.csv)"_s, u"csv"_s, {}, u"Export Network Ledger"_s});
            EXPECT_TRUE(answer.isEmpty()) << "closed as cancelled";
        } else {
            chooser = ChatInputView::fileImporterPlace().makeChooser(nullptr, u"Attach a Document or Image"_s);
            chooser->setAttribute(Qt::WA_DeleteOnClose);
            chooser->open();
            visitAndErase(*chooser);
        }
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chooser.isNull(); }));

        // Nothing the chooser wrote as it went names the folder, and a new chooser, made by the
        // application or bare, lists it nowhere.
        EXPECT_FALSE(namesVisited(historyText())) << historyText().toStdString();
        const QSettings settings(QSettings::UserScope, u"QtProject"_s);
        EXPECT_EQ(settings.fileName(), history);
        for (const QString& key : settings.allKeys())
            EXPECT_FALSE(namesVisited(settings.value(key).toString().toUtf8())) << key.toStdString();
        std::unique_ptr<QFileDialog> next(ChatInputView::fileImporterPlace().makeChooser(nullptr, u"Attach a Document or Image"_s));
        QFileDialog bare;
        for (QFileDialog* dialog : {next.get(), &bare}) {
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            EXPECT_NE(QDir(dialog->directory().absolutePath()), QDir(visited));
            EXPECT_FALSE(namesVisited(dialog->history().join(u'|').toUtf8())) << dialog->history().join(u'|').toStdString();
            for (const QUrl& place : dialog->sidebarUrls())
                EXPECT_FALSE(namesVisited(place.toString().toUtf8())) << place.toString().toStdString();
        }
        next.reset();
        EXPECT_FALSE(namesVisited(historyText())) << "nor once the new chooser has gone";
    }
}

// Delete All takes the copies of the user's own pictures added as backdrops: the main window stops
// showing the one it showed at once, and Settings shows the default appearance the reset put in
// force, with no tile left of a picture that went.
TEST_F(ShellTest, DeleteAllTakesTheUsersBackdropPicturesFromTheFolderTheWindowAndSettings)
{
    ZaravelApp app(dependencies());
    AppState& shell = app.state();
    BackdropLibrary& library = BackdropLibrary::forFolder(BackdropLibrary::folderIn(shell.applicationSupport()));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString source = data.filePath(u"Holiday.png"_s);
    ASSERT_TRUE(picture.save(source));
    const QString own = library.importCustomBackdrop(source);
    shell.settings().setAppearance(AppAppearance::gallery);
    shell.settings().setGalleryBackdrop(own);

    shell.showMainWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return shell.isMainWindowOnScreen(); }));
    app.openSettings();
    ASSERT_NE(app.settingsWindow(), nullptr);
    const auto background = [&] { return app.windows().mainWindow()->findChild<MainWindowBackground*>(); };
    const auto picker = [&] { return app.settingsWindow()->findChild<GalleryBackdropPicker*>(); };
    const auto segment = [&](const char* name) {
        return app.settingsWindow()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    };
    ASSERT_NE(background(), nullptr);
    ASSERT_TRUE(background()->isGallery());
    ASSERT_NE(picker(), nullptr);
    ASSERT_TRUE(picker()->customs().contains(own));
    ASSERT_TRUE(library.loadBackdropImage(own).has_value());
    ASSERT_NE(segment("appearance-gallery"), nullptr);
    ASSERT_TRUE(segment("appearance-gallery")->isChecked());

    shell.deleteAllLocalData();

    EXPECT_FALSE(QFileInfo::exists(library.locateBackdropsFolder()));
    EXPECT_EQ(library.listCustomBackdrops(), QStringList());
    EXPECT_EQ(library.loadBackdropImage(own), std::nullopt) << "not from memory either";
    EXPECT_EQ(shell.settings().appearance(), AppAppearance::system);
    EXPECT_EQ(shell.settings().galleryBackdrop(), QString());
    ASSERT_NE(background(), nullptr);
    EXPECT_FALSE(background()->isGallery()) << "the window shows the default appearance's background";
    EXPECT_TRUE(segment("appearance-system")->isChecked());
    EXPECT_FALSE(segment("appearance-gallery")->isChecked());
    ASSERT_NE(picker(), nullptr);
    EXPECT_EQ(picker()->customs(), QStringList());
    for (const GalleryBackdropTile* tile : picker()->tiles())
        EXPECT_NE(tile->identifier(), own);
}
