#include "appstate/AppStateFixture.h"

#include "BuildPaths.h"

#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "support/EventLoop.h"
#include "support/Pixels.h"
#include "system/GlobalShortcutService.h"
#include "system/LaunchAtLoginService.h"
#include "system/NotificationService.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/privacy/BugReportSheet.h"
#include "ui/settings/GalleryBackdropPicker.h"
#include "ui/settings/GalleryBackdropTile.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/settings/SettingsTopFade.h"
#include "ui/settings/ShortcutRecorder.h"
#include "ui/shell/WindowChromeAccessor.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;
using TestSupport::differingPixels;
using TestSupport::AppStateFixture;
using TestSupport::TemporaryFolder;
using TestSupport::processEventsUntil;

namespace {

// The settings window over a test-host state.
class SettingsWindowTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        buildTestHost();
        // No login item of the user's own desktop is touched.
        state->launchAtLogin().setBackend(loginItem());
        window = std::make_unique<SettingsView>(*state);
    }
    void TearDown() override
    {
        window.reset();
        AppStateFixture::TearDown();
    }

    LaunchAtLoginService::Backend loginItem()
    {
        LaunchAtLoginService::Backend backend;
        backend.isRegistered = [this] { return loginItemRegistered; };
        backend.registerItem = [this]() -> std::optional<QString> {
            if (loginItemFailure)
                return loginItemFailure;
            loginItemRegistered = true;
            return std::nullopt;
        };
        backend.unregisterItem = [this]() -> std::optional<QString> {
            loginItemRegistered = false;
            return std::nullopt;
        };
        backend.locationProblem = [] { return std::optional<QString>(); };
        return backend;
    }

    SettingsTab shownTab() const { return SettingsTab(window->tabs().currentIndex()); }
    GeneralSettingsView& general() const { return window->generalPane(); }
    template <typename T>
    T& child(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    bool visibleNamed(const QString& name) const { return child<QWidget>(name).isVisibleTo(window.get()); }

    bool loginItemRegistered = false;
    std::optional<QString> loginItemFailure;
    std::unique_ptr<SettingsView> window;
};

TEST_F(SettingsWindowTest, TheWindowHasItsFiveTabsAndOpensOnGeneralTheFirstTime)
{
    QStringList titles;
    for (int i = 0; i < window->tabs().count(); ++i)
        titles.append(window->tabs().tabText(i));
    EXPECT_EQ(titles, (QStringList{u"General"_s, u"AI"_s, u"Abilities"_s, u"Voice"_s, u"Privacy"_s}));
    window->show();
    EXPECT_EQ(shownTab(), SettingsTab::general);
    EXPECT_EQ(window->width(), SettingsView::windowWidth);
}

// Placement on a screen smaller than the tallest panes: centred the first time, never taller than
// the screen's available height (the pane scrolls), the top edge kept when the height follows another
// pane, and where the user left it when opened again.
TEST_F(SettingsWindowTest, TheWindowOpensCentredKeepsItsTopEdgeAndStaysOnTheScreen)
{
    const QRect available = window->screen()->availableGeometry();
    window->show();
    const QRect first = window->frameGeometry();
    EXPECT_TRUE(available.contains(first)) << "first placed at " << first.y() << ", " << first.height() << " tall";
    EXPECT_LE(std::abs(first.center().x() - available.center().x()), 1);
    EXPECT_LE(std::abs(first.center().y() - available.center().y()), 1);

    // Moved down by the user, then every pane in turn, the first one last.
    const QPoint placed = available.topLeft() + QPoint(40, available.height() / 6);
    window->move(placed);
    QList<int> order;
    for (int index = 1; index < window->tabs().count(); ++index)
        order.append(index);
    order.append(0);
    for (const int index : order) {
        SCOPED_TRACE(window->tabs().tabText(index).toStdString());
        window->tabs().setCurrentIndex(index);
        QCoreApplication::processEvents();
        const QRect frame = window->frameGeometry();
        EXPECT_EQ(frame.topLeft(), placed) << "the top edge stays";
        EXPECT_TRUE(available.contains(frame)) << "bottom at " << frame.bottom();
        auto* area = qobject_cast<QScrollArea*>(window->tabs().currentWidget());
        ASSERT_NE(area, nullptr);
        if (area->widget()->sizeHint().height() > area->viewport()->height()) {
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "a taller pane scrolls inside the window";
        }
    }
    window->hide();
    window->show();
    EXPECT_EQ(window->frameGeometry().topLeft(), placed) << "opened again where it was left";
}

// The height counts the window manager's frame, also before the window was framed (when Qt knows no
// frame yet): a tall pane on a 900-pixel screen under a window manager must not end below it.
TEST(SettingsWindowHeight, TheFrameCountsEvenBeforeItIsKnown)
{
    struct Case {
        const char* name;
        int wanted;
        int available;
        int knownFrame;
        bool managed;
        int expected;
    };
    const Case cases[] = {
        {"a short pane", 500, 900, 0, true, 500},
        {"a tall pane, frame not known yet", 1200, 900, 0, true, 900 - SettingsView::unframedAllowance},
        {"a tall pane, frame known", 1200, 900, 22, true, 878},
        {"a tall pane without a window manager", 1200, 900, 0, false, 900},
        {"a pane just too tall with its frame", 890, 900, 22, true, 878},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsView::fittedHeight(c.wanted, c.available, c.knownFrame, c.managed), c.expected) << c.name;
}

// Escape and Ctrl+W close the window, as this desktop's windows close; a field that uses the key keeps it.
TEST_F(SettingsWindowTest, EscapeAndCtrlWCloseTheWindow)
{
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers(Qt::NoModifier)},
                                         std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(window->isVisible());
        QWidget* target = window->focusWidget() ? window->focusWidget() : window.get();
        QTest::keyClick(target, key, modifiers);
        EXPECT_FALSE(window->isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
    }
}

TEST_F(SettingsWindowTest, ARequestMadeWhileClosedIsAppliedAtTheNextShowingAndCleared)
{
    state->setRequestedSettingsTab(SettingsTab::ai);
    EXPECT_EQ(shownTab(), SettingsTab::general) << "a closed window waits";
    window->show();
    EXPECT_EQ(shownTab(), SettingsTab::ai);
    EXPECT_FALSE(state->requestedSettingsTab());
}

TEST_F(SettingsWindowTest, ARequestMadeWhileOpenSwitchesAtOnceAndWinsOverTheUsersChoice)
{
    window->show();
    window->tabs().setCurrentIndex(int(SettingsTab::general));
    state->setRequestedSettingsTab(SettingsTab::ai);
    EXPECT_EQ(shownTab(), SettingsTab::ai);
    EXPECT_EQ(window->viewModel().selectedTab(), SettingsTab::ai);
    EXPECT_FALSE(state->requestedSettingsTab());
}

TEST_F(SettingsWindowTest, TheTabChosenLastIsKeptWhenTheWindowIsClosedAndOpenedAgain)
{
    window->show();
    QTest::mouseClick(window->tabs().tabBar(), Qt::LeftButton, {},
                      window->tabs().tabBar()->tabRect(int(SettingsTab::ai)).center());
    ASSERT_EQ(window->viewModel().selectedTab(), SettingsTab::ai);
    window->hide();
    loginItemRegistered = true;  // approved elsewhere while the window was closed
    window->show();
    EXPECT_EQ(shownTab(), SettingsTab::ai);
    EXPECT_TRUE(child<QCheckBox>(u"launchAtLogin"_s).isChecked()) << "every showing reads the login item again";
}

TEST_F(SettingsWindowTest, EveryTabCanBeChosenAndTheVoiceTabShowsTheVoicePane)
{
    window->show();
    for (int index = 0; index < window->tabs().count(); ++index)
        EXPECT_TRUE(window->tabs().isTabEnabled(index)) << window->tabs().tabText(index).toStdString();
    const int voice = int(SettingsTab::voice);
    QTest::mouseClick(window->tabs().tabBar(), Qt::LeftButton, {}, window->tabs().tabBar()->tabRect(voice).center());
    EXPECT_EQ(shownTab(), SettingsTab::voice);
    EXPECT_NE(window->findChild<QWidget*>(u"voiceSettingsView"_s), nullptr);
}

TEST_F(SettingsWindowTest, TheAITabDescribesWhereRepliesRunAndFollowsTheSettings)
{
    state->settings().setHostedChatEnabled(false);
    state->settings().setBaseURLString({});
    state->settings().setModel({});
    state->setRequestedSettingsTab(SettingsTab::ai);
    window->show();
    EXPECT_EQ(child<QLabel>(u"sourceModel"_s).text(), u"No model yet"_s);
    EXPECT_EQ(child<QLabel>(u"sourcePrivacy"_s).text(), u"Set up a model below to get started."_s);
    state->settings().setBaseURLString(u"http://localhost:11434/v1"_s);
    state->settings().setModel(u"llama3.2:3b"_s);
    EXPECT_EQ(child<QLabel>(u"sourcePrivacy"_s).text(), u"Running on this computer"_s);
}

TEST_F(SettingsWindowTest, ARefusedLaunchAtLoginSnapsBackAndSaysWhy)
{
    window->show();
    loginItemFailure = u"Read-only file system"_s;
    QCheckBox& toggle = child<QCheckBox>(u"launchAtLogin"_s);
    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(visibleNamed(u"launchAtLoginMessage"_s));
    EXPECT_EQ(child<QLabel>(u"launchAtLoginMessage"_s).text(),
              u"Launch at Login could not be changed: Read-only file system"_s);

    loginItemFailure.reset();
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_FALSE(visibleNamed(u"launchAtLoginMessage"_s)) << "a change through the switch clears the message";
}

TEST_F(SettingsWindowTest, TheNotificationRowsShowWhatTheStatusAllows)
{
    using Status = NotificationService::AuthorizationStatus;
    window->show();
    struct Case {
        Status status;
        QString value;
        bool allowButton;
        bool deniedText;
    };
    for (const Case& c : {Case{Status::notDetermined, u"Not requested"_s, true, false},
                          Case{Status::denied, u"Off"_s, false, true}, Case{Status::authorized, u"Allowed"_s, false, false}}) {
        state->notifications().setStatus(c.status);
        EXPECT_EQ(child<SymbolLabel>(u"notificationStatus"_s).text(), c.value);
        EXPECT_EQ(visibleNamed(u"allowNotifications"_s), c.allowButton) << c.value.toStdString();
        EXPECT_EQ(visibleNamed(u"notificationsDenied"_s), c.deniedText) << c.value.toStdString();
    }
}

TEST_F(SettingsWindowTest, ChoosingGalleryShowsThePaintingPickerAndDarkHidesIt)
{
    window->show();
    EXPECT_EQ(general().galleryPicker(), nullptr);
    child<QPushButton>(u"appearance-gallery"_s).click();
    EXPECT_EQ(state->settings().appearance(), AppAppearance::gallery);
    ASSERT_NE(general().galleryPicker(), nullptr);
    EXPECT_TRUE(general().galleryPicker()->isVisibleTo(window.get()));
    child<QPushButton>(u"appearance-dark"_s).click();
    EXPECT_FALSE(general().galleryPicker()->isVisibleTo(window.get()));
    EXPECT_TRUE(child<QPushButton>(u"appearance-dark"_s).isChecked());
}

// Content scrolled up under the tab bar fades out under the top band; an unscrolled pane is not
// covered, and the band never takes a click.
TEST_F(SettingsWindowTest, TheTopBandFadesScrolledContentAndLetsClicksThrough)
{
    window->viewModel().setSelectedTab(SettingsTab::privacy);
    window->resize(SettingsView::windowWidth, 500);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* area = qobject_cast<QScrollArea*>(window->tabs().currentWidget());
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 100) << "the pane must be long enough to scroll";

    const SettingsTopFade& fade = window->topFade();
    EXPECT_DOUBLE_EQ(fade.strength(), 0.0);
    EXPECT_FALSE(fade.isVisible());

    struct Case {
        int scrolled;
        double strength;
    };
    for (const Case& entry : {Case{12, 0.5}, Case{24, 1.0}, Case{90, 1.0}, Case{0, 0.0}}) {
        area->verticalScrollBar()->setValue(entry.scrolled);
        EXPECT_DOUBLE_EQ(fade.strength(), entry.strength) << entry.scrolled;
        EXPECT_EQ(fade.isVisible(), entry.strength > 0) << entry.scrolled;
    }

    // The band ends 96 points below the window's top edge and starts where the pane does.
    area->verticalScrollBar()->setValue(40);
    const int paneTop = area->mapTo(window.get(), QPoint(0, 0)).y();
    EXPECT_EQ(fade.geometry().top(), paneTop);
    EXPECT_EQ(fade.geometry().bottom() + 1, SettingsTopFade::bandHeight);
    EXPECT_EQ(fade.width(), window->width());

    // A click inside the band reaches the pane under it.
    const QPoint inBand(fade.width() / 2, fade.geometry().center().y());
    QWidget* under = window->childAt(inBand);
    ASSERT_NE(under, nullptr);
    EXPECT_NE(under, &fade);
    EXPECT_TRUE(fade.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(SettingsWindowTest, ReportAProblemOpensAFreshSheetEachTimeAndClosingItReturnsToThePane)
{
    window->show();
    GeneralSettingsView& general = window->generalPane();
    ASSERT_NE(general.reportProblemButton(), nullptr);
    EXPECT_EQ(general.reportProblemButton()->text(), u"Report a problem\u2026"_s);
    EXPECT_EQ(general.bugReportSheet(), nullptr);
    // This build sends no reports; the pane promises what it does instead.
    ASSERT_FALSE(state->bugReports().isConfigured());
    const QString caption = general.findChild<QLabel*>(u"reportCaption"_s)->text();
    EXPECT_FALSE(caption.contains(u"straight to the people"_s));
    EXPECT_TRUE(caption.contains(u"save it as a file or copy it"_s));

    general.reportProblemButton()->click();
    BugReportSheet* const sheet = general.bugReportSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window.get()) << "the sheet belongs to the settings window";
    EXPECT_FALSE(sheet->isSent());

    const QPointer<BugReportSheet> first = sheet;
    sheet->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr) << "a closed sheet is gone";
    EXPECT_EQ(general.bugReportSheet(), nullptr);

    general.reportProblemButton()->click();
    BugReportSheet* const second = general.bugReportSheet();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    second->reject();
}

// The recorder on its own: which key presses choose a preset, which are refused and which move
// through the list as in any list.
TEST(ShortcutRecorderTest, TheNextKeyCombinationChoosesItsPresetOrIsRefused)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<ShortcutPreset> chosen;
        bool refused;
    };
    const std::vector<Case> cases{
        {"Alt+Space", Qt::Key_Space, Qt::AltModifier, ShortcutPreset::optionSpace, false},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, ShortcutPreset::controlSpace, false},
        {"Ctrl+Shift+Space", Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier, ShortcutPreset::commandShiftSpace,
         false},
        {"Shift+Super+Space is not the key that is grabbed", Qt::Key_Space, Qt::ShiftModifier | Qt::MetaModifier,
         std::nullopt, true},
        {"Alt+C", Qt::Key_C, Qt::AltModifier, ShortcutPreset::optionC, false},
        {"Alt+V", Qt::Key_V, Qt::AltModifier, ShortcutPreset::optionV, false},
        {"F13", Qt::Key_F13, Qt::NoModifier, ShortcutPreset::functionF13, false},
        {"Backspace clears", Qt::Key_Backspace, Qt::NoModifier, ShortcutPreset::disabled, false},
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, std::nullopt, true},
        {"Alt+Shift+Space", Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier, std::nullopt, true},
        {"F5", Qt::Key_F5, Qt::NoModifier, std::nullopt, true},
        {"Ctrl+Tab is left to the window, which changes panes", Qt::Key_Tab, Qt::ControlModifier, std::nullopt, false},
        {"Ctrl+Shift+Tab as well", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt, false},
        {"Down arrow picks the next in the list", Qt::Key_Down, Qt::NoModifier, ShortcutPreset::functionF13, false},
        {"a modifier alone", Qt::Key_Control, Qt::ControlModifier, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutRecorder recorder;
        recorder.setPreset(ShortcutPreset::optionV);
        QSignalSpy chosen(&recorder, &ShortcutRecorder::presetChosen);
        QSignalSpy refused(&recorder, &ShortcutRecorder::combinationRefused);
        QTest::keyClick(&recorder, c.key, c.modifiers);
        if (c.chosen) {
            ASSERT_EQ(chosen.count(), 1);
            EXPECT_EQ(chosen.first().first().value<ShortcutPreset>(), *c.chosen);
            EXPECT_EQ(recorder.preset(), *c.chosen);
        } else {
            EXPECT_TRUE(chosen.isEmpty());
        }
        EXPECT_EQ(refused.count(), c.refused ? 1 : 0);
    }
}

TEST_F(SettingsWindowTest, ARecordedShortcutIsStoredAndRegisteredAndAnUnusableOneIsExplained)
{
    window->show();
    QStringList taken{u"push-to-talk"_s};
    state->shortcuts().setRegistrar([&taken](const QString& name, ShortcutPreset) { return !taken.contains(name); });
    ShortcutRecorder& chat = *general().chatShortcutRecorder();
    chat.setFocus();

    QTest::keyClick(&chat, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(visibleNamed(u"shortcutRefusal"_s));
    EXPECT_EQ(state->settings().chatShortcut(), ShortcutPreset::commandShiftSpace) << "a refused combination stores nothing";

    QTest::keyClick(&chat, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(state->settings().chatShortcut(), ShortcutPreset::controlSpace);
    EXPECT_EQ(state->shortcuts().registered().value(u"chat"_s), ShortcutPreset::controlSpace);
    EXPECT_FALSE(visibleNamed(u"shortcutRefusal"_s));
    EXPECT_TRUE(visibleNamed(u"shortcutError"_s));
    EXPECT_EQ(child<QLabel>(u"shortcutError"_s).text(),
              u"The push-to-talk shortcut, Alt+C, could not be registered. Another app or your desktop may already use "
              u"it."_s);

    taken.clear();
    QTest::keyClick(general().pushToTalkRecorder(), Qt::Key_F13);
    EXPECT_FALSE(visibleNamed(u"shortcutError"_s));
    EXPECT_EQ(state->settings().pushToTalkShortcut(), ShortcutPreset::functionF13);

    // The chat's key pressed in the push-to-talk picker is refused with a sentence; the picker goes
    // back to the stored key.
    QTest::keyClick(general().pushToTalkRecorder(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(visibleNamed(u"shortcutRefusal"_s));
    EXPECT_EQ(child<QLabel>(u"shortcutRefusal"_s).text(),
              u"Ctrl+Space already shows or hides Lumaret. Choose another key for push to talk."_s);
    EXPECT_EQ(state->settings().pushToTalkShortcut(), ShortcutPreset::functionF13);
    EXPECT_EQ(general().pushToTalkRecorder()->preset(), ShortcutPreset::functionF13);
    EXPECT_EQ(state->shortcuts().registered().value(u"push-to-talk"_s), ShortcutPreset::functionF13);
}

// The painting picker over a backdrops folder of the test's own.
// What a pane of `window` shows, painted now, whole, in a window of one height (the height a
// window takes depends on where it was placed).
QImage paneImage(SettingsView& window, int index)
{
    window.tabs().setCurrentIndex(index);
    QCoreApplication::processEvents();
    window.resize(SettingsView::windowWidth, 500);
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(window.tabs().currentWidget());
    QWidget* pane = area ? area->widget() : window.tabs().currentWidget();
    return pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The scroll knobs of a window's scroll areas (light or dark), in the order of the tree.
QList<std::optional<bool>> knobs(QWidget& window)
{
    QList<std::optional<bool>> found;
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>())
        found.append(WindowChromeAccessor::hasLightKnob(*area));
    return found;
}

// The window's chrome, told of each pane when its tab is shown (a pane is built then), as the
// application wires it.
void chromeFollowsPanes(SettingsView& window)
{
    auto* chrome = new WindowChromeAccessor(&window);
    QObject::connect(&window.tabs(), &QTabWidget::currentChanged, chrome, &WindowChromeAccessor::contentChanged);
}

// Opens the folded sections of a window's panes (the search key's), so their content is painted
// too; each pane is built first, as showing its tab does. Gives how many it opened.
qsizetype openFoldedSections(SettingsView& window)
{
    for (int index = 0; index < window.tabs().count(); ++index)
        window.tabs().setCurrentIndex(index);
    window.tabs().setCurrentIndex(0);
    QCoreApplication::processEvents();
    const QList<QToolButton*> folded = window.findChildren<QToolButton*>(u"searchKeyDisclosure"_s);
    for (QToolButton* disclosure : folded)
        disclosure->setChecked(true);
    return folded.size();
}

// A change of appearance while the window is open shows every pane as a window opened in that
// appearance shows it: captions, buttons with colours of their own (links among them, in folded
// sections that are open too), symbols, the tab icons, and the scroll knobs of the window's chrome.
TEST_F(SettingsWindowTest, EveryPaneFollowsALiveChangeOfAppearance)
{
    const QString pictures = QStringLiteral(LUMARET_TEST_OUTPUT_DIR);
    QDir().mkpath(pictures);
    for (const auto& [from, to] : {std::pair{AppAppearance::light, AppAppearance::dark},
                                   std::pair{AppAppearance::dark, AppAppearance::light}}) {
        const QString change = toRaw(from) + u"-to-"_s + toRaw(to);
        SCOPED_TRACE(change.toStdString());
        state->settings().setAppearance(from);
        window = std::make_unique<SettingsView>(*state);
        chromeFollowsPanes(*window);
        window->show();
        EXPECT_EQ(openFoldedSections(*window), 1);
        for (int index = 0; index < window->tabs().count(); ++index)
            paneImage(*window, index);  // each pane painted in the first appearance
        state->settings().setAppearance(to);
        QCoreApplication::processEvents();

        SettingsView fresh(*state);
        chromeFollowsPanes(fresh);
        fresh.show();
        EXPECT_EQ(openFoldedSections(fresh), 1);
        QCoreApplication::processEvents();
        for (int index = 0; index < window->tabs().count(); ++index) {
            const QString tab = window->tabs().tabText(index);
            const QImage live = paneImage(*window, index);
            const QImage opened = paneImage(fresh, index);
            const int differing = differingPixels(live, opened);
            EXPECT_EQ(differing, 0) << tab.toStdString();
            if (differing != 0) {
                live.save(pictures + u"/live-appearance-"_s + change + u'-' + tab + u"-live.png"_s);
                opened.save(pictures + u"/live-appearance-"_s + change + u'-' + tab + u"-fresh.png"_s);
            }
        }
        EXPECT_EQ(differingPixels(window->tabs().tabBar()->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                  fresh.tabs().tabBar()->grab().toImage().convertToFormat(QImage::Format_RGB32)),
                  0)
            << "the tabs";
        EXPECT_EQ(knobs(*window), knobs(fresh));
    }
    state->settings().setAppearance(AppAppearance::system);
}

class GalleryBackdropPickerTest : public SettingsWindowTest {
protected:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        library = std::make_unique<BackdropLibrary>(folder.filePath(u"Backdrops"_s));
        picker = std::make_unique<GalleryBackdropPicker>(window->viewModel(), *library);
        picker->resize(440, 400);
    }
    void TearDown() override
    {
        picker.reset();
        SettingsWindowTest::TearDown();
    }

    // Imports as the file chooser's answer does and waits until the pictures are in.
    void importFiles(const QStringList& paths)
    {
        picker->importFiles(paths);
        EXPECT_TRUE(picker->isConverting());
        ASSERT_TRUE(processEventsUntil([&] { return !picker->isConverting(); }));
    }

    // A small PNG image file in the test's folder.
    QString imageFile(const QString& name)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return folder.write(name, bytes);
    }

    QStringList tileNames() const
    {
        QStringList names;
        for (const GalleryBackdropTile* tile : picker->tiles()) {
            switch (tile->kind()) {
            case GalleryBackdropTile::Kind::shuffle:
                names.append(u"shuffle"_s);
                break;
            case GalleryBackdropTile::Kind::add:
                names.append(u"add"_s);
                break;
            case GalleryBackdropTile::Kind::painting:
                names.append(tile->identifier());
                break;
            }
        }
        return names;
    }
    QStringList selectedTiles() const
    {
        QStringList selected;
        const QStringList names = tileNames();
        for (int i = 0; i < picker->tiles().size(); ++i) {
            if (picker->tiles()[i]->isSelected())
                selected.append(names[i]);
        }
        return selected;
    }

    TemporaryFolder folder;
    std::unique_ptr<BackdropLibrary> library;
    std::unique_ptr<GalleryBackdropPicker> picker;
};

TEST_F(GalleryBackdropPickerTest, WithoutImagesOfTheUsersOwnTheGridIsShuffleTheTenPaintingsAndAdd)
{
    EXPECT_EQ(tileNames(), QStringList{u"shuffle"_s} + BackdropLibrary::builtInBackdropIDs() + QStringList{u"add"_s});
    EXPECT_EQ(selectedTiles(), QStringList{u"shuffle"_s});
    picker->tiles()[3]->click();
    EXPECT_EQ(state->settings().galleryBackdrop(), BackdropLibrary::builtInBackdropIDs()[2]);
    EXPECT_EQ(selectedTiles(), QStringList{BackdropLibrary::builtInBackdropIDs()[2]});
    picker->tiles().first()->click();
    EXPECT_TRUE(state->settings().galleryBackdrop().isEmpty());
}

TEST_F(GalleryBackdropPickerTest, ThumbnailsAreDecodedOffTheMainThreadAndArriveOnTheTiles)
{
    ASSERT_GT(picker->pendingThumbnailCount(), 0);
    ASSERT_TRUE(processEventsUntil([&] { return picker->pendingThumbnailCount() == 0; }));
    for (const GalleryBackdropTile* tile : picker->tiles()) {
        if (tile->kind() == GalleryBackdropTile::Kind::painting) {
            EXPECT_TRUE(tile->image() && !tile->image()->isNull()) << tile->identifier().toStdString();
        }
    }
}

TEST_F(GalleryBackdropPickerTest, AnImportKeepsTheGoodFilesSelectsTheLastAndNamesTheUnreadableOne)
{
    const QString first = imageFile(u"first.png"_s);
    const QString broken = folder.write(u"notes.png"_s, "this is not an image");
    const QString third = imageFile(u"third.png"_s);
    importFiles({first, broken, third});

    EXPECT_EQ(picker->customs().size(), 2);
    EXPECT_EQ(picker->importError(), u"Couldn't add notes.png: it may not be a readable image."_s);
    const QString chosen = state->settings().galleryBackdrop();
    EXPECT_TRUE(BackdropLibrary::isCustomIdentifier(chosen));
    EXPECT_EQ(selectedTiles(), QStringList{chosen});
    EXPECT_EQ(tileNames().size(), 1 + 10 + 2 + 1);

    importFiles({broken});
    EXPECT_EQ(state->settings().galleryBackdrop(), chosen) << "nothing imported, the choice stays";
    importFiles({imageFile(u"fourth.png"_s)});
    EXPECT_FALSE(picker->importError()) << "the next import clears the error line first";
}

// The pictures chosen to add come in with the keyboard still on the Add tile the chooser was opened
// from (the grid is made anew), and what they did is said once: the pictures added, and the one that
// could not be.
TEST_F(GalleryBackdropPickerTest, AnImportKeepsTheKeyboardOnTheAddTileAndSaysWhatItAdded)
{
    picker->show();
    QApplication::setActiveWindow(picker.get());
    ASSERT_TRUE(processEventsUntil([&] { return picker->isActiveWindow(); }));
    picker->tiles().last()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(picker->tiles().last()->kind(), GalleryBackdropTile::Kind::add);
    ASSERT_TRUE(picker->tiles().last()->hasFocus());

    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    importFiles({imageFile(u"meadow.png"_s), folder.write(u"notes.png"_s, "this is not an image"),
                 imageFile(u"harbour.png"_s)});
    ASSERT_EQ(picker->customs().size(), 2);
    const GalleryBackdropTile* add = picker->tiles().last();
    EXPECT_EQ(add->kind(), GalleryBackdropTile::Kind::add);
    EXPECT_EQ(QApplication::focusWidget(), add);
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.first().first().toString(),
              u"Added meadow.png, harbour.png. Couldn't add notes.png: it may not be a readable image."_s);

    // The painting that had the keyboard keeps it when the grid is made anew.
    const QString kept = picker->customs().first();
    const auto tileOf = [&](const QString& identifier) -> GalleryBackdropTile* {
        for (GalleryBackdropTile* tile : picker->tiles()) {
            if (tile->identifier() == identifier)
                return tile;
        }
        return nullptr;
    };
    ASSERT_NE(tileOf(kept), nullptr);
    tileOf(kept)->setFocus(Qt::TabFocusReason);
    picker->removeCustom(picker->customs().last());
    EXPECT_EQ(QApplication::focusWidget(), tileOf(kept));
}

// The pictures come in while the chooser they were picked in is still the active window (the
// desktop gives the keyboard back to the picker's window just after): what they did is said once
// that window is active again, not before, where a screen reader would lose it amid the chooser's
// going away.
TEST_F(GalleryBackdropPickerTest, WhatAnImportAddedIsSaidOnceItsWindowIsActiveAgain)
{
    // Each window is activated as the platform activates it, one after the other, so that no
    // activation is still on its way once the chooser is the active window.
    picker->show();
    picker->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker.get()));
    QWidget chooser;
    chooser.show();
    chooser.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&chooser));

    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    importFiles({imageFile(u"meadow.png"_s)});
    QCoreApplication::processEvents();
    EXPECT_EQ(announced.count(), 0) << "nothing said while the chooser is the active window";

    chooser.hide();
    QApplication::setActiveWindow(picker.get());
    ASSERT_TRUE(processEventsUntil([&] { return !announced.isEmpty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.first().first().toString(), u"Added meadow.png."_s);

    // Back and forth again: said once, not again.
    QApplication::setActiveWindow(&chooser);
    QApplication::setActiveWindow(picker.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(announced.count(), 1);
}

TEST_F(GalleryBackdropPickerTest, RemovingTheChosenImageGoesBackToShuffleAndRemovingAnotherKeepsTheChoice)
{
    importFiles({imageFile(u"a.png"_s), imageFile(u"b.png"_s)});
    ASSERT_EQ(picker->customs().size(), 2);
    const QString chosen = state->settings().galleryBackdrop();
    const QString other = picker->customs().first() == chosen ? picker->customs().last() : picker->customs().first();

    picker->removeCustom(other);
    EXPECT_EQ(state->settings().galleryBackdrop(), chosen);
    picker->removeCustom(chosen);
    EXPECT_TRUE(state->settings().galleryBackdrop().isEmpty());
    EXPECT_TRUE(picker->customs().isEmpty());
    EXPECT_EQ(selectedTiles(), QStringList{u"shuffle"_s});
}

TEST_F(GalleryBackdropPickerTest, TheAddTileOpensTheChooserAndACancelChangesNothing)
{
    std::function<void(const QStringList&)> answer;
    picker->setFileChooser([&answer](QWidget*, std::function<void(const QStringList&)> chosen) { answer = chosen; });
    picker->tiles().last()->click();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(picker->isImporting());
    answer({});
    EXPECT_FALSE(picker->isImporting());
    EXPECT_TRUE(picker->customs().isEmpty());
    EXPECT_TRUE(state->settings().galleryBackdrop().isEmpty());
}

// The desktop's chooser, titled for what it does, opens in the home folder (not in the folder the
// application was started from), then in the folder of the pictures imported last with it.
TEST_F(GalleryBackdropPickerTest, TheChooserOpensAtHomeThenInTheFolderOfThePicturesImportedLast)
{
    const QString previousWorkingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir(folder.path()).mkpath(u"Pictures"_s) && QDir(folder.path()).mkpath(u"Elsewhere"_s));
    QDir::setCurrent(folder.filePath(u"Elsewhere"_s));
    GalleryBackdropPicker::chooserPlace().forget();
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(previousWorkingFolder);
        GalleryBackdropPicker::chooserPlace().forget();
    });
    const QString picture = imageFile(u"Pictures/beach.png"_s);
    const auto openChooser = [&]() -> QFileDialog* {
        picker->tiles().last()->click();
        return picker->findChild<QFileDialog*>();
    };
    const auto closed = [&] { return processEventsUntil([&] { return !picker->findChild<QFileDialog*>(); }); };

    QFileDialog* chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    // Its title says what it is for, as a screen reader reads it on opening ("Open" says nothing).
    EXPECT_EQ(chooser->windowTitle(), u"Add Your Own Images to the Gallery"_s);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
    chooser->selectFile(picture);
    static_cast<QDialog*>(chooser)->accept();
    ASSERT_TRUE(processEventsUntil([&] { return !picker->isConverting() && picker->customs().size() == 1; }));
    ASSERT_TRUE(closed());

    chooser = openChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), folder.filePath(u"Pictures"_s));
    static_cast<QDialog*>(chooser)->reject();
    ASSERT_TRUE(closed());
}

TEST(GalleryBackdropPickerLayoutTest, ColumnsStayAtLeast92PointsWide)
{
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{60, 1}, {92, 1}, {191, 1}, {192, 2}, {440, 4}}) {
        EXPECT_EQ(GalleryBackdropPicker::columnsFor(width), columns) << width;
    }
}

}  // namespace
