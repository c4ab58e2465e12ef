#include "appstate/AppStateFixture.h"

#include "BuildPaths.h"

#include "app/AppAppearance.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "chat/ChatViewModel.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/Pixels.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatMessageView.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ComposerVoiceButton.h"
#include "app/SettingsStore.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "store/ChatStoreLocation.h"
#include "support/EventLoop.h"
#include "ui/shell/AppLockCurtain.h"
#include "ui/shell/AppLockCurtainModifier.h"
#include "ui/shell/ChatPanelView.h"
#include "ui/shell/MainWindowBackground.h"
#include "ui/shell/MainWindowView.h"
#include "ui/style/AccessibleControls.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/StartupErrorView.h"
#include "ui/shell/WhatChangedSheet.h"
#include "ui/shell/ZaravelCommands.h"
#include "ui/settings/SettingsView.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ProminentButton.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using TestSupport::differingPixels;

const QString secret = u"Meet me at the old harbour at nine"_s;

// Every text the accessibility tree under `interface` offers.
void collectAccessibleTexts(QAccessibleInterface* interface, QStringList& texts, int depth = 0)
{
    if (!interface || !interface->isValid() || depth > 64)
        return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                         QAccessible::Help, QAccessible::Accelerator}) {
        texts.append(interface->text(kind));
    }
    if (QAccessibleTextInterface* text = interface->textInterface())
        texts.append(text->text(0, text->characterCount()));
    for (int i = 0; i < interface->childCount(); ++i)
        collectAccessibleTexts(interface->child(i), texts, depth + 1);
}

// What the screen reader was told through the announcer, in order, since the spy was made.
QStringList announced(const QSignalSpy& spy)
{
    QStringList said;
    for (const QList<QVariant>& call : spy)
        said.append(call.constFirst().toString());
    return said;
}

// The announcements shown in `window` (what a screen reader is told of as they show), by name.
QStringList notesShownIn(const QWidget& window)
{
    QStringList names;
    for (QWidget* note : window.findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName())) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(note);
        if (note->isVisible() && accessible && accessible->role() == QAccessible::Notification)
            names.append(accessible->text(QAccessible::Name));
    }
    return names;
}

class MainWindowViewTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        // The what-changed notice was decided and read, unless a test says otherwise.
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
        // The accessible interfaces of ours, as the application installs them at its start.
        AccessibleControls::install();
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        deps.appLock.authenticator = authenticator;
        AppState& built = build(std::move(deps));
        built.settings().setAppLockEnabled(true);
        return built;
    }

    QMainWindow& showWindow()
    {
        state->showMainWindow();
        QMainWindow* window = port.mainWindow();
        window->activateWindow();
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return state->isMainWindowOnScreen(); }));
        return *window;
    }

    MainWindowView& root() const { return *port.mainWindow()->findChild<MainWindowView*>(); }

    std::shared_ptr<FakeUserAuthenticator> authenticator = std::make_shared<FakeUserAuthenticator>();
    ShellWindowPort port{[this](QMainWindow& window, AppState& decorated) {
        ZaravelCommands::Actions actions;
        actions.quit = [this] { ++quitRequests; };
        new ZaravelCommands(decorated, *window.menuBar(), std::move(actions));
    }};
    int quitRequests = 0;
};

// A stand-in for the chat: a transcript line and a composer holding the conversation's words.
QWidget* conversationContent()
{
    auto* content = new QWidget;
    content->setObjectName(u"conversation"_s);
    auto* transcript = new QLabel(secret, content);
    transcript->setObjectName(u"transcript"_s);
    transcript->setAccessibleName(secret);
    auto* composer = new QLineEdit(content);
    composer->setObjectName(u"composer"_s);
    composer->setText(secret);
    auto* search = new QLineEdit(content);
    search->setObjectName(u"composer"_s);
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(transcript);
    layout->addWidget(composer);
    layout->addWidget(search);
    return content;
}

TEST_F(MainWindowViewTest, LockingCoversTheWindowAtOnceAndUnlockingPutsTheFocusBack)
{
    buildShell();
    QMainWindow& window = showWindow();
    auto* modifier = new AppLockCurtainModifier(state->appLock(), conversationContent);
    window.setCentralWidget(modifier);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return modifier->isVisible(); }));
    // The focus is in the second of two look-alike fields.
    auto* second = modifier->content()->findChildren<QLineEdit*>().at(1);
    second->setFocus();
    ASSERT_EQ(window.focusWidget(), second);

    lock();
    // At once, without a turn of the event loop: nothing of the conversation is in the window.
    EXPECT_EQ(modifier->content(), nullptr);
    AppLockCurtain* curtain = modifier->curtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_TRUE(curtain->isVisible());
    EXPECT_EQ(window.findChild<QWidget*>(u"conversation"_s), nullptr);
    EXPECT_TRUE(curtain->isAncestorOf(window.focusWidget()));
    // The keyboard reaches only the curtain: tabbing around stays in it.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        EXPECT_FALSE(window.focusWidget() && window.focusWidget()->objectName() == u"composer"_s);
    }

    unlock();
    ASSERT_NE(modifier->content(), nullptr);
    EXPECT_EQ(modifier->curtain(), nullptr);
    QWidget* focused = window.focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, modifier->content()->findChildren<QLineEdit*>().at(1));

    // Locking again before the old curtain's deferred deletion ran still covers the window.
    lock();
    EXPECT_EQ(modifier->content(), nullptr);
    curtain = modifier->curtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_TRUE(curtain->isVisible());
    EXPECT_EQ(window.findChild<QWidget*>(u"conversation"_s), nullptr);
}

// The lock comes while the transcript's context menu runs its own event loop (the idle lock or the
// lock hot key with the menu open). The chat panel goes without destroying the menu under its
// exec(); the curtain covers the window, and unlocking brings the chat back.
TEST_F(MainWindowViewTest, LockingWhileTheTranscriptsContextMenuIsOpenClosesItAndUnlockingBringsTheChatBack)
{
    AppState& built = buildShell();
    const TextSealer& sealer = LocalDataVault::textSealer();
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Harbour"_s, clock.now());
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, secret, clock.now(),
                                             MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
    built.repository()->context().insert(conversation);
    built.repository()->save();
    built.chatViewModel()->openConversation(conversation->id());
    QMainWindow& window = showWindow();
    AppLockCurtainModifier* modifier = root().curtainModifier();
    auto* panel = qobject_cast<ChatPanelView*>(modifier->content());
    ASSERT_NE(panel, nullptr);
    ChatTranscriptView* transcript = panel->transcript();
    ASSERT_NE(transcript, nullptr);
    transcript->flushChanges();
    ASSERT_EQ(transcript->messageCount(), 1);
    const QRect rect = transcript->messageRect(0);
    const QPoint inBubble = rect.topLeft() +
        transcript->messageView(0)->itemRect(ChatMessageView::Item::bubble, rect.width()).center().toPoint();
    const QPointer<QWidget> oldPanel = panel;

    // Run as in the application: the menu's loop nested in a running event loop.
    QEventLoop application;
    bool menuOpened = false;
    bool lockedInsideTheMenu = false;
    QTimer::singleShot(0, &application, [&] {
        // The lock fires from inside the menu's loop, once the menu shows.
        QTimer::singleShot(0, &application, [&] {
            menuOpened = QApplication::activePopupWidget() != nullptr;
            lock();
            lockedInsideTheMenu = true;
        });
        // A mouse's context menu event goes to the viewport, as the window system sends it.
        QWidget* viewport = transcript->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, inBubble, viewport->mapToGlobal(inBubble));
        QApplication::sendEvent(viewport, &event);
        // The menu's loop has returned: the old panel waits for the loop to wait again.
        if (oldPanel)
            QObject::connect(oldPanel.data(), &QObject::destroyed, &application, &QEventLoop::quit);
        else
            application.quit();
    });
    // Only a guard against hanging when the panel is never destroyed.
    QTimer::singleShot(10s, &application, &QEventLoop::quit);
    application.exec();

    EXPECT_TRUE(menuOpened);
    EXPECT_TRUE(lockedInsideTheMenu);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu was closed";
    EXPECT_TRUE(oldPanel.isNull()) << "the old panel is destroyed once the menu's loop returned";
    EXPECT_EQ(modifier->content(), nullptr);
    AppLockCurtain* const curtain = modifier->curtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_TRUE(curtain->isVisible());
    EXPECT_EQ(curtain->geometry(), modifier->rect());
    EXPECT_EQ(window.findChild<ChatTranscriptView*>(), nullptr);

    unlock();
    auto* back = qobject_cast<ChatPanelView*>(modifier->content());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->transcript(), nullptr);
    back->transcript()->flushChanges();
    EXPECT_EQ(back->transcript()->messageCount(), 1);
    EXPECT_EQ(built.chatViewModel()->currentConversationID(), conversation->id());
}

// Keyboard only, with a screen reader: Tab from the message field runs once through every control
// of the main window (the sidebar's, the transcript, the composer's) and comes back; Shift+Tab runs
// the same stops backwards. Each stop is shown, and a screen reader gets a name and a role that says
// what it is (a push button, not a plain area).
TEST_F(MainWindowViewTest, TabReachesEveryControlOnceEachShownNamedAndOfItsRole)
{
    AppState& built = buildShell();
    const TextSealer& sealer = LocalDataVault::textSealer();
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Harbour"_s, clock.now());
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Where do we meet?"_s,
                                             clock.now(), MessageStatus::delivered, std::nullopt, std::nullopt,
                                             conversation));
    built.repository()->context().insert(conversation);
    built.repository()->save();
    built.chatViewModel()->openConversation(conversation->id());
    built.settings().setChatHistoryOpen(true);
    QMainWindow& window = showWindow();
    window.resize(1100, 720);
    QApplication::setActiveWindow(&window);
    auto* field = window.findChild<ComposerTextView*>();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return field->isVisible(); }));

    // Roles a screen reader announces as a plain area ("filler", "panel"), which say nothing of a
    // control.
    const QList<QAccessible::Role> sayNothing{QAccessible::NoRole, QAccessible::Client, QAccessible::Pane,
                                              QAccessible::Grouping};
    // What reads as focused to a screen reader or an inspector that looks for it in the tree: the
    // control that has the keyboard, or an item of it.
    const auto readsFocused = [&window] {
        QList<QAccessibleInterface*> focused;
        std::function<void(QAccessibleInterface&)> walk = [&](QAccessibleInterface& iface) {
            for (int i = 0; i < iface.childCount(); ++i) {
                QAccessibleInterface* child = iface.child(i);
                if (!child || child->state().invisible)
                    continue;
                if (child->state().focused)
                    focused.append(child);
                walk(*child);
            }
        };
        walk(*QAccessible::queryAccessibleInterface(&window));
        return focused;
    };
    const auto checkFocusRead = [&](QWidget* control, const std::string& what) {
        for (QAccessibleInterface* read : readsFocused()) {
            bool ofControl = false;
            for (QAccessibleInterface* up = read; up && !ofControl; up = up->parent())
                ofControl = up->object() == control;
            EXPECT_TRUE(ofControl) << what << ": " << read->object()->metaObject()->className() << " "
                                   << read->object()->objectName().toStdString() << " reads as focused too";
        }
    };
    QList<QWidget*> forwards;
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(field->hasFocus());
        checkFocusRead(field, "the message field");
        QList<QWidget*> stops{field};
        for (int step = 0; step < 60; ++step) {
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (focused == field)
                break;
            const std::string what = focused->metaObject()->className() + (u" "_s + focused->objectName()).toStdString();
            EXPECT_FALSE(stops.contains(focused)) << what << " is reached twice";
            const QRect inWindow(focused->mapTo(&window, QPoint(0, 0)), focused->size());
            EXPECT_TRUE(focused->isVisible() && !inWindow.isEmpty() && window.rect().intersects(inWindow))
                << what << " is not shown";
            EXPECT_EQ(focused->window(), &window) << what;
            QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(focused);
            ASSERT_NE(interface, nullptr) << what;
            EXPECT_FALSE(interface->text(QAccessible::Name).trimmed().isEmpty()) << what << " has no name";
            EXPECT_FALSE(sayNothing.contains(interface->role())) << what << " has the role " << interface->role();
            checkFocusRead(focused, what);
            stops.append(focused);
        }
        ASSERT_EQ(QApplication::focusWidget(), field) << "the chain comes back to the message field";
        if (!backwards) {
            forwards = stops;
            continue;
        }
        // The same stops, backwards.
        QList<QWidget*> reversed{field};
        for (qsizetype i = forwards.size() - 1; i > 0; --i)
            reversed.append(forwards.at(i));
        EXPECT_EQ(stops, reversed);
    }
    auto* panel = window.findChild<ChatPanelView*>();
    ASSERT_NE(panel, nullptr);
    for (QWidget* control : {static_cast<QWidget*>(panel->transcript()), panel->findChild<QWidget*>(u"chatHistoryList"_s),
                             static_cast<QWidget*>(panel->composer()->voiceButton())}) {
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(forwards.contains(control)) << control->metaObject()->className();
    }
}

TEST_F(MainWindowViewTest, WhileLockedNoAccessibleTextHoldsTheConversation)
{
    buildShell();
    QMainWindow& window = showWindow();
    auto* modifier = new AppLockCurtainModifier(state->appLock(), conversationContent);
    window.setCentralWidget(modifier);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return modifier->isVisible(); }));
    QStringList texts;
    collectAccessibleTexts(QAccessible::queryAccessibleInterface(&window), texts);
    ASSERT_TRUE(texts.join(u'\n').contains(secret)) << "the fixture shows the conversation while unlocked";

    lock();
    texts.clear();
    collectAccessibleTexts(QAccessible::queryAccessibleInterface(&window), texts);
    EXPECT_FALSE(texts.join(u'\n').contains(secret));
    EXPECT_TRUE(texts.join(u'\n').contains(u"Lumaret is locked"_s));

    // Once the removed content is gone no widget of the application holds the words.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* widget : QApplication::allWidgets()) {
        QStringList own;
        if (QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget))
            collectAccessibleTexts(interface, own);
        EXPECT_FALSE(own.join(u'\n').contains(secret)) << widget->metaObject()->className();
    }
}

TEST_F(MainWindowViewTest, TheCurtainUnlocksOnReturnOnceAndSaysWhenUnlockingFailed)
{
    buildShell();
    showWindow();
    lock();
    AppLockCurtain* curtain = root().curtainModifier()->curtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_FALSE(curtain->findChild<QLabel*>(u"unlockMessage"_s)->isVisible());

    authenticator->setOutcome(UserAuthenticator::Outcome::failed);
    QTest::keyClick(curtain, Qt::Key_Return);
    // While the unlock runs the button is disabled, and a second Return asks nothing.
    EXPECT_FALSE(curtain->unlockButton()->isEnabled());
    QTest::keyClick(curtain, Qt::Key_Return);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isUnlocking(); }));
    EXPECT_EQ(authenticator->reasons(), QStringList{u"unlock Lumaret"_s});
    EXPECT_TRUE(state->appLock().isLocked());
    auto* message = curtain->findChild<QLabel*>(u"unlockMessage"_s);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), u"Lumaret is still locked."_s);
    EXPECT_TRUE(curtain->unlockButton()->isEnabled());

    authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
    QTest::keyClick(curtain, Qt::Key_Return);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isLocked(); }));
    EXPECT_NE(port.mainWindow()->findChild<ChatPanelView*>(), nullptr);
}

// A cancelled password prompt gives the focus back to Unlock, so Return asks again at once; the
// button shows an open lock (this build unlocks with the login password, not a fingerprint).
TEST_F(MainWindowViewTest, AfterACancelledUnlockReturnOnTheCurtainAsksAgain)
{
    buildShell();
    QMainWindow& window = showWindow();
    lock();
    AppLockCurtain* curtain = root().curtainModifier()->curtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_EQ(curtain->unlockButton()->symbol(), u"lock.open.fill"_s);

    authenticator->setOutcome(UserAuthenticator::Outcome::cancelled);
    curtain->unlockButton()->setFocus();
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isUnlocking(); }));
    ASSERT_TRUE(state->appLock().isLocked());
    EXPECT_EQ(window.focusWidget(), curtain->unlockButton());

    authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isLocked(); }));
}

TEST_F(MainWindowViewTest, TheCurtainShowsThePlainWindowColourUnderTheGalleryAppearance)
{
    buildShell();
    state->settings().setAppearance(AppAppearance::gallery);
    QMainWindow& window = showWindow();
    window.resize(700, 500);
    auto* chat = window.findChild<ChatPanelView*>();
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->background()->isGallery());
    EXPECT_NE(chat->background()->backdropView(), nullptr);

    lock();
    QCoreApplication::processEvents();
    const QImage picture = root().grab().toImage();
    const QColor corner = picture.pixelColor(picture.width() - 5, picture.height() - 5);
    EXPECT_EQ(corner, DesignTokens::windowColor(root().palette()));

    // Leaving the gallery replaces the picture with the plain colour at once.
    unlock();
    chat = window.findChild<ChatPanelView*>();
    state->settings().setAppearance(AppAppearance::dark);
    EXPECT_FALSE(chat->background()->isGallery());
    EXPECT_EQ(chat->background()->backdropView(), nullptr);
}

// A change of appearance while the window is open shows the window as one opened in that
// appearance shows it: the sidebar, the transcript, the composer and their symbols.
TEST_F(MainWindowViewTest, TheWindowFollowsALiveChangeOfAppearance)
{
    buildShell();
    state->settings().setAppearance(AppAppearance::light);
    // The companion stands still, so both windows show it in the same pose.
    state->settings().setReduceAnimation(true);
    QMainWindow& window = showWindow();
    window.resize(900, 600);
    QCoreApplication::processEvents();
    const QString pictures = QStringLiteral(LUMARET_TEST_OUTPUT_DIR);
    QDir().mkpath(pictures);
    for (const AppAppearance to : {AppAppearance::dark, AppAppearance::light}) {
        SCOPED_TRACE(toRaw(to).toStdString());
        root().grab();  // painted in the appearance before
        state->settings().setAppearance(to);
        QCoreApplication::processEvents();
        MainWindowView fresh(*state);
        fresh.resize(root().size());
        fresh.show();
        QCoreApplication::processEvents();
        // Neither shows a text cursor: only the active window's focused field blinks one.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        const QImage live = root().grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage opened = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int differing = differingPixels(live, opened);
        EXPECT_EQ(differing, 0);
        if (differing != 0) {
            live.save(pictures + u"/live-appearance-main-"_s + toRaw(to) + u"-live.png"_s);
            opened.save(pictures + u"/live-appearance-main-"_s + toRaw(to) + u"-fresh.png"_s);
        }
    }
    state->settings().setAppearance(AppAppearance::system);
}

TEST_F(MainWindowViewTest, TheWhatChangedSheetHidesWhileLockedAndGoesForGoodWithGotIt)
{
    defaults->setBool(true, u"showWhatChangedNotice.v1"_s);
    buildShell();
    showWindow();
    WhatChangedSheet* sheet = root().whatChangedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->width(), 460);
    EXPECT_EQ(WhatChangedSheet::whatChangedParagraphs().size(), 5);

    // Escape does not dismiss it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());

    lock();
    EXPECT_EQ(root().whatChangedSheet(), nullptr);
    unlock();
    sheet = root().whatChangedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(state->showWhatChangedNotice());

    QTest::keyClick(sheet->gotItButton(), Qt::Key_Return);
    EXPECT_EQ(root().whatChangedSheet(), nullptr);
    EXPECT_FALSE(state->showWhatChangedNotice());
    EXPECT_FALSE(defaults->boolValue(u"showWhatChangedNotice.v1"_s, true));
}

TEST_F(MainWindowViewTest, QuitWorksWhileTheSheetIsUp)
{
    defaults->setBool(true, u"showWhatChangedNotice.v1"_s);
    buildShell();
    showWindow();
    WhatChangedSheet* sheet = root().whatChangedSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->activateWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return QApplication::activeWindow() == sheet; }));
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitRequests, 1);
    // The sheet's own button still takes its click.
    sheet->gotItButton()->click();
    EXPECT_FALSE(state->showWhatChangedNotice());
}

TEST_F(MainWindowViewTest, TheStartupErrorSaysWhatFailedAndTheHintOnlyForAKnownCause)
{
    const std::pair<std::optional<PersistenceError>, const char*> cases[] = {
        {PersistenceError::saveFailed(), "The conversation could not be saved."},
        {PersistenceError::storeUnavailable(), "Local storage could not be opened."},
        {std::nullopt, "Local storage could not be opened."},
    };
    for (const auto& [error, title] : cases) {
        StartupErrorView view(error);
        EXPECT_EQ(view.findChild<QLabel*>(u"startupErrorMessage"_s)->text(), QString::fromUtf8(title));
        EXPECT_EQ(view.findChild<QLabel*>(u"startupErrorSuggestion"_s) != nullptr, error.has_value()) << title;
    }

    // The window shows it in place of the chat, and behind the curtain too.
    QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
    buildShell();
    showWindow();
    EXPECT_NE(port.mainWindow()->findChild<StartupErrorView*>(), nullptr);
    lock();
    EXPECT_EQ(port.mainWindow()->findChild<StartupErrorView*>(), nullptr);
}

// The start-up error holds no control, so nothing takes the keyboard there and a screen reader
// reads none of it by itself: its words are said once the window is active, and not again when the
// view is made anew after an unlock or the window is shown again.
TEST_F(MainWindowViewTest, AScreenReaderHearsTheStartupErrorOnce)
{
    QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
    // The data key the unlock reads; the store that failed made none.
    ASSERT_TRUE(LocalDataVault::sealString(u"key"_s));
    buildShell();
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    QMainWindow& window = showWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));
    QCoreApplication::processEvents();
    const auto* view = window.findChild<StartupErrorView*>();
    ASSERT_NE(view, nullptr);
    const auto* message = view->findChild<QLabel*>(u"startupErrorMessage"_s);
    const auto* suggestion = view->findChild<QLabel*>(u"startupErrorSuggestion"_s);
    ASSERT_TRUE(message && suggestion);
    const QString words = message->text() + u' ' + suggestion->text();
    EXPECT_EQ(announced(said), QStringList{words});
    EXPECT_EQ(notesShownIn(window), QStringList{words});

    said.clear();
    lock();
    unlock();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.findChild<StartupErrorView*>() != nullptr; }));
    window.hide();
    showWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(announced(said).contains(words)) << announced(said).join(u" | "_s).toStdString();
}

}  // namespace

// A screen reader hears the lock fall (after the focus went to Unlock), the message of each unlock
// that failed, a second one with the same message too, and the unlock, each once.
TEST_F(MainWindowViewTest, AScreenReaderHearsTheLockFallEachFailedUnlockAndTheUnlockOnce)
{
    buildShell();
    QMainWindow& window = showWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));
    const QString words = AppLockCurtain::lockedWords();
    EXPECT_TRUE(words.startsWith(u"Lumaret is locked. "_s)) << words.toStdString();
    EXPECT_TRUE(words.contains(u"stay sealed until you unlock"_s)) << words.toStdString();

    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    lock();
    AppLockCurtain* curtain = root().curtainModifier()->curtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_EQ(window.focusWidget(), curtain->unlockButton());
    EXPECT_EQ(announced(said), QStringList{words});
    EXPECT_EQ(notesShownIn(window), QStringList{words});

    authenticator->setOutcome(UserAuthenticator::Outcome::failed);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        said.clear();
        QTest::keyClick(window.focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isUnlocking(); }));
        EXPECT_EQ(window.focusWidget(), curtain->unlockButton());
        EXPECT_EQ(announced(said), QStringList{u"Lumaret is still locked."_s});
    }

    said.clear();
    authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !state->appLock().isLocked(); }));
    EXPECT_EQ(announced(said), QStringList{u"Lumaret is unlocked."_s});
}

// The lock is said where the user is: Lock Now in the settings says it in the settings window
// (not again when the main window comes to the front), and a lock that fell with no window of the
// application active (at launch, or while the user was elsewhere) is said once the main window is.
TEST_F(MainWindowViewTest, TheLockIsSaidOnceInTheWindowTheUserIsIn)
{
    buildShell();
    const QString words = AppLockCurtain::lockedWords();

    {
        SCOPED_TRACE("Lock Now in the settings");
        QMainWindow& window = showWindow();
        SettingsView settings(*state);
        settings.tabs().setCurrentIndex(int(SettingsTab::privacy));
        settings.show();
        QApplication::setActiveWindow(&settings);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return settings.isActiveWindow(); }));
        auto* lockNow = settings.findChild<QPushButton*>(u"lockNow"_s);
        ASSERT_NE(lockNow, nullptr);
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        lockNow->click();
        ASSERT_TRUE(state->appLock().isLocked());
        EXPECT_EQ(announced(said), QStringList{words});
        EXPECT_EQ(notesShownIn(settings), QStringList{words});
        EXPECT_TRUE(notesShownIn(window).isEmpty());
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));
        EXPECT_EQ(announced(said), QStringList{words}) << "not again";
        settings.hide();
        window.hide();
        unlock();
    }
    {
        SCOPED_TRACE("locked while no window was active");
        QApplication::setActiveWindow(nullptr);
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        lock();
        EXPECT_TRUE(announced(said).isEmpty()) << "nobody is there to hear it";
        QMainWindow& window = showWindow();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return window.isActiveWindow(); }));
        EXPECT_EQ(announced(said), QStringList{words});
        EXPECT_EQ(notesShownIn(window), QStringList{words});
    }
}
