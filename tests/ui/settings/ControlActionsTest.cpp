#include "appstate/AppStateFixture.h"
#include "SettingsWindowFixture.h"

#include "appstate/OnboardingViewModel.h"
#include "appstate/SettingsTab.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "support/EventLoop.h"
#include "ui/onboarding/OnboardingNavigationBar.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/ButtonReturnKey.h"
#include "ui/shell/ShellWindowPort.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::SettingsWindowFixture;
using TestSupport::processEventsUntil;

namespace {

// Every checkable control shown in `root` (check boxes, switches, choices, disclosures).
QList<QAbstractButton*> checkables(const QWidget& root)
{
    QList<QAbstractButton*> found;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->isCheckable() && button->isVisibleTo(&root) && button->isEnabled())
            found.append(button);
    }
    return found;
}

// A checkable control of a window, found anew at each step (a page made anew holds a new one).
struct Place {
    std::function<void()> show;                 // brings the control's page forward
    std::function<QAbstractButton*()> find;     // the control on the page shown
    std::function<bool()> kept;                 // what the window keeps: the control on its page made anew
    std::function<void()> showAnother;          // brings another page forward, where the window has several
    std::function<bool()> pageShown;            // whether the control's page is the one in front
};

enum class Way { click, accessibleAction, setFocusThenSpace };

const char* nameOf(Way way)
{
    switch (way) {
    case Way::click:
        return "a click";
    case Way::accessibleAction:
        return "its accessible action";
    case Way::setFocusThenSpace:
        return "the set-focus action from another page, then Space";
    }
    return "";
}

// What the control shows after it was used, and what the window keeps for it.
struct Outcome {
    bool shown = false;
    bool kept = false;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    return out << "shown " << outcome.shown << ", kept " << outcome.kept;
}

// The control's accessible action other than set focus: toggle for a check box or a choice, press
// for a disclosure.
QString mainAction(QAccessibleActionInterface& actions)
{
    const QStringList names = actions.actionNames();
    if (names.contains(QAccessibleActionInterface::toggleAction()))
        return QAccessibleActionInterface::toggleAction();
    return QAccessibleActionInterface::pressAction();
}

Outcome use(const Place& place, Way way)
{
    place.show();
    QAbstractButton* control = place.find();
    if (!control) {
        ADD_FAILURE() << "the control is gone";
        return {};
    }
    const auto performed = [&](QAbstractButton* button, const std::function<void()>& act) {
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        act();
        // An accessible action clicks once the call returned, as Qt's own press does.
        EXPECT_TRUE(processEventsUntil([&] { return !clicked.isEmpty(); }, std::chrono::seconds(2)))
            << "no click came of " << nameOf(way);
    };
    switch (way) {
    case Way::click:
        control->click();
        break;
    case Way::accessibleAction: {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control);
        QAccessibleActionInterface* actions = element ? element->actionInterface() : nullptr;
        if (!actions) {
            ADD_FAILURE() << "no actions";
            return {};
        }
        const QString name = mainAction(*actions);
        EXPECT_TRUE(actions->actionNames().contains(name));
        performed(control, [&] { actions->doAction(name); });
        break;
    }
    case Way::setFocusThenSpace: {
        place.showAnother();
        control = place.find();
        EXPECT_FALSE(control->isVisible());
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control);
        QAccessibleActionInterface* actions = element ? element->actionInterface() : nullptr;
        if (!actions) {
            ADD_FAILURE() << "no actions";
            return {};
        }
        EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        // The page comes forward with the control it focused: the key goes where the user sees it.
        EXPECT_TRUE(place.pageShown());
        EXPECT_TRUE(control->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), control);
        QWidget* keyboard = QApplication::focusWidget();
        if (!keyboard)
            return {};
        performed(control, [&] { QTest::keyClick(keyboard, Qt::Key_Space); });
        break;
    }
    }
    place.show();
    control = place.find();
    return {control && control->isChecked(), place.kept()};
}

// Puts the control back as it was before it was used: the choice that was made is made again.
void putBack(const Place& place, bool wasChecked, const QString& choiceBefore)
{
    place.show();
    QAbstractButton* control = place.find();
    if (control->isChecked() == wasChecked)
        return;
    QAbstractButton* restoring = control;
    if (!choiceBefore.isEmpty()) {
        for (QAbstractButton* sibling : control->group()->buttons()) {
            if (sibling->objectName() == choiceBefore)
                restoring = sibling;
        }
    }
    restoring->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(place.find()->isChecked(), wasChecked) << "the control could not be put back";
}

// Uses the control in each way from the same state, and expects of each what a click does: the same
// state shown, the same state kept by the window (its settings, services and what it remembers).
// Returns whether the click changed the control (some refuse it here: the lock under the test host).
bool expectEveryWayDoesWhatAClickDoes(const Place& place)
{
    place.show();
    QAbstractButton* control = place.find();
    const bool before = control->isChecked();
    const QString choiceBefore =
        control->group() && control->group()->checkedButton() ? control->group()->checkedButton()->objectName() : QString();
    const Outcome clicked = use(place, Way::click);
    putBack(place, before, choiceBefore);
    std::vector<Way> ways{Way::accessibleAction};
    if (place.showAnother)
        ways.push_back(Way::setFocusThenSpace);
    for (const Way way : ways) {
        SCOPED_TRACE(nameOf(way));
        EXPECT_EQ(use(place, way), clicked);
        putBack(place, before, choiceBefore);
    }
    return clicked.shown != before;
}

// The controls that can be checked in `root`, each by its name and, where several share a name (the
// rows of a kind), its place among them.
struct ControlName {
    QString name;
    qsizetype nth = 0;
};

// The controls named `name` that `root` shows (a row opened adds its content's among them).
QList<QAbstractButton*> shownNamed(const QWidget& root, const QString& name)
{
    QList<QAbstractButton*> shown;
    for (QAbstractButton* control : root.findChildren<QAbstractButton*>(name)) {
        if (control->isVisibleTo(&root))
            shown.append(control);
    }
    return shown;
}

QList<ControlName> checkableNames(const QWidget& root)
{
    QList<ControlName> names;
    for (QAbstractButton* control : checkables(root)) {
        if (control->objectName().isEmpty()) {
            ADD_FAILURE() << "a control without a name: " << control->text().toStdString();
            continue;
        }
        names.append({control->objectName(), shownNamed(root, control->objectName()).indexOf(control)});
    }
    return names;
}

QAbstractButton* named(const QWidget& root, const ControlName& control)
{
    const QList<QAbstractButton*> found = shownNamed(root, control.name);
    return control.nth < found.size() ? found.at(control.nth) : nullptr;
}

// Gives the focus, through its set-focus action, to each control of `page` that something in the
// page hides (a closed disclosure, a row its state hides), and expects it refused: the keyboard
// stays where it was, so that no key changes a control the user cannot see. Returns how many.
int expectHiddenControlsRefuseTheFocus(QWidget& page)
{
    int hidden = 0;
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (control->window() != page.window() || control->isVisibleTo(&page) || !control->isEnabled() ||
            !(control->focusPolicy() & Qt::TabFocus) || control->focusProxy())
            continue;
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control);
        QAccessibleActionInterface* actions = element ? element->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()))
            continue;
        SCOPED_TRACE(std::string(control->metaObject()->className()) + " " + control->objectName().toStdString());
        ++hidden;
        QWidget* keyboard = QApplication::focusWidget();
        EXPECT_NE(keyboard, nullptr);
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() != control; }, std::chrono::seconds(2)));
        EXPECT_EQ(QApplication::focusWidget(), keyboard);
        EXPECT_FALSE(control->isVisible());
    }
    return hidden;
}

// ---- The settings window ----

std::string paneName(SettingsTab tab)
{
    static const char* const names[] = {"General", "AI", "Abilities", "Voice", "Privacy"};
    return names[int(tab)];
}

class SettingsControlActionsTest : public SettingsWindowFixture, public ::testing::WithParamInterface<SettingsTab> {
protected:
    static QWidget& pane(const SettingsView& view, SettingsTab tab)
    {
        auto* area = qobject_cast<QScrollArea*>(view.tabs().widget(int(tab)));
        if (!area || !area->widget())
            throw std::logic_error("the pane was not built");
        return *area->widget();
    }
    void showTab(SettingsTab tab)
    {
        window->tabs().setCurrentIndex(int(tab));
        QCoreApplication::processEvents();
    }

    Place place(SettingsTab tab, const ControlName& name, QAbstractButton* walked)
    {
        const SettingsTab other = tab == SettingsTab::abilities ? SettingsTab::general : SettingsTab::abilities;
        return Place{
            .show = [this, tab] { showTab(tab); },
            // The window keeps its controls: the one walked is held, whatever a row's content
            // fading in or out adds to the page meanwhile.
            .find = [control = QPointer<QAbstractButton>(walked)] { return control.data(); },
            .kept =
                [this, tab, name] {
                    // A window opened now shows what Lumaret keeps.
                    SettingsView fresh(*state);
                    fresh.tabs().setCurrentIndex(int(tab));
                    QAbstractButton* control = named(pane(fresh, tab), name);
                    return control && control->isChecked();
                },
            .showAnother = [this, other] { showTab(other); },
            .pageShown = [this, tab] { return window->tabs().currentIndex() == int(tab); },
        };
    }
};

// Every check box, switch and choice of every pane does through its accessible actions what a
// click does: a toggle runs what listens for the click (the setting stored, the service asked, a
// change refused), and a control focused on a pane not shown brings its pane forward, so that Space
// then changes what the user sees. A control that something on the pane hides does not take the
// focus.
TEST_P(SettingsControlActionsTest, EveryCheckableControlDoesThroughItsActionsWhatAClickDoes)
{
    const SettingsTab tab = GetParam();
    showTab(tab);
    // Found while every row is closed, before any opens.
    const QList<ControlName> names = checkableNames(pane(*window, tab));
    QList<QAbstractButton*> controls;
    for (const ControlName& name : names)
        controls.append(named(pane(*window, tab), name));
    int changing = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].name.toStdString() + " #" + std::to_string(names[i].nth));
        changing += expectEveryWayDoesWhatAClickDoes(place(tab, names[i], controls[i])) ? 1 : 0;
    }
    EXPECT_GT(changing, 0) << "no control of the pane changed at a click";
    showTab(tab);
    window->tabs().tabBar()->setFocus(Qt::TabFocusReason);
    expectHiddenControlsRefuseTheFocus(pane(*window, tab));
}

INSTANTIATE_TEST_SUITE_P(Panes, SettingsControlActionsTest,
                         ::testing::Values(SettingsTab::general, SettingsTab::ai, SettingsTab::abilities,
                                           SettingsTab::voice, SettingsTab::privacy),
                         [](const auto& test) { return paneName(test.param); });

// ---- The welcome ----

class WelcomeControlActionsTest : public AppStateFixture {
protected:
    using Page = OnboardingViewModel::Page;

    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(false, u"onboardingComplete"_s);
        defaults->setBool(true, u"didDecideWhatChangedNotice.v1"_s);
        defaults->setBool(false, u"showWhatChangedNotice.v1"_s);
        AppState::Dependencies deps = dependencies();
        deps.windows = &port;
        build(std::move(deps));
        model = new OnboardingViewModel(*state, discovery);
        view = std::make_unique<OnboardingView>(*model);
        model->setParent(view.get());
        view->show();
        QApplication::setActiveWindow(view.get());
    }
    void TearDown() override
    {
        view.reset();
        port.releaseWindows();
        AppStateFixture::TearDown();
    }

    void showPage(Page page)
    {
        if (model->page() != page)
            model->setPage(page);
        QCoreApplication::processEvents();
    }
    void primaryButtonFocused() { view->findChild<OnboardingNavigationBar*>()->primaryButton()->setFocus(Qt::TabFocusReason); }

    ShellWindowPort port;
    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    OnboardingViewModel* model = nullptr;
    std::unique_ptr<OnboardingView> view;
};

// The welcome's pages come one at a time; a control there does through its accessible action what
// a click does, and the page made anew shows what the click left. A control the page hides does not
// take the focus.
TEST_F(WelcomeControlActionsTest, EveryCheckableControlDoesThroughItsActionsWhatAClickDoes)
{
    int walked = 0;
    int hidden = 0;
    for (const Page page : {Page::welcome, Page::positionAndShortcut, Page::voicePermissions, Page::aiProvider,
                            Page::privacy, Page::finish}) {
        SCOPED_TRACE(int(page));
        showPage(page);
        const Page other = page == Page::welcome ? Page::finish : Page::welcome;
        for (const ControlName& name : checkableNames(*view->currentPage())) {
            SCOPED_TRACE(name.name.toStdString() + " #" + std::to_string(name.nth));
                walked += expectEveryWayDoesWhatAClickDoes(Place{
                .show = [this, page] { showPage(page); },
                .find = [this, name] { return named(*view->currentPage(), name); },
                .kept =
                    [this, page, other, name] {
                        showPage(other);
                        showPage(page);
                        QAbstractButton* control = named(*view->currentPage(), name);
                        return control && control->isChecked();
                    },
                .showAnother = {},
                .pageShown = {},
            }) ? 1 : 0;
        }
        // What a disclosure opened and closed again holds is hidden once it faded out.
        showPage(page);
        EXPECT_TRUE(processEventsUntil([&] {
            auto* content = view->currentPage()->findChild<QWidget*>(u"expandableRowContent"_s);
            return !content || content->isHidden();
        }));
        primaryButtonFocused();
        hidden += expectHiddenControlsRefuseTheFocus(*view->currentPage());
    }
    EXPECT_GT(walked, 0) << "no control of the welcome changed at a click";
    EXPECT_GT(hidden, 0) << "no control of the welcome was hidden";
}

// ---- Return and Enter ----

const struct ReturnKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
} returnKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"Enter", Qt::Key_Enter, Qt::NoModifier},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
};

class SettingsReturnKeyTest : public SettingsWindowFixture {
protected:
    const ButtonReturnKey keys;
};

// Return and Enter press the focused push button of a pane, as Space does: what it opens opens.
TEST_F(SettingsReturnKeyTest, ReturnAndEnterPressTheFocusedPushButtonOfAPane)
{
    const struct {
        SettingsTab tab;
        const char* button;
    } cases[] = {
        {SettingsTab::privacy, "networkLedger"},
        {SettingsTab::privacy, "proof"},
        {SettingsTab::privacy, "replaceIdentifiers"},
        {SettingsTab::privacy, "viewPrivacyPolicy"},
        {SettingsTab::voice, "refreshStatus"},
    };
    for (const auto& c : cases) {
        window->tabs().setCurrentIndex(int(c.tab));
        QCoreApplication::processEvents();
        auto* button = window->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        ASSERT_TRUE(button->isVisible()) << c.button;
        for (const ReturnKey& key : returnKeys) {
            SCOPED_TRACE(std::string(c.button) + " by " + key.name);
            QApplication::setActiveWindow(window.get());
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            QTest::keyClick(button, key.key, key.modifiers);
            EXPECT_EQ(clicked.count(), 1);
            // What it opened is closed before the next key.
            auto* privacy = window->findChild<PrivacySettingsView*>();
            for (QWidget* opened : {privacy ? static_cast<QWidget*>(privacy->presentedDialog()) : nullptr,
                                    privacy ? privacy->presentedSheet() : nullptr}) {
                if (opened)
                    opened->close();
            }
            QCoreApplication::processEvents();
        }
    }
}

// In a dialog, Return on a push button the user moved to presses that button, even one that is
// not the default (Qt would press the default); Return in a field still accepts the dialog with its
// default button; a check box keeps Return for the dialog too.
TEST(DialogReturnKeyTest, ReturnPressesTheFocusedPushButtonAndAFieldsReturnTheDefault)
{
    const ButtonReturnKey keys;
    QDialog dialog;
    auto* layout = new QHBoxLayout(&dialog);
    auto* field = new QLineEdit;
    auto* box = new QCheckBox(u"Also"_s);
    auto* other = new QPushButton(u"Other"_s);
    other->setAutoDefault(false);
    auto* plain = new QPushButton(u"Plain"_s);
    auto* ok = new QPushButton(u"OK"_s);
    ok->setDefault(true);
    for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(box), static_cast<QWidget*>(other),
                            static_cast<QWidget*>(plain), static_cast<QWidget*>(ok)})
        layout->addWidget(widget);
    QString pressed;
    for (QPushButton* button : {other, plain, ok})
        QObject::connect(button, &QPushButton::clicked, &dialog, [&pressed, button] { pressed = button->text(); });
    dialog.show();
    QApplication::setActiveWindow(&dialog);

    const struct {
        QWidget* focus;
        QString presses;
    } cases[] = {
        {other, u"Other"_s},
        {plain, u"Plain"_s},
        {ok, u"OK"_s},
        {field, u"OK"_s},
        {box, u"OK"_s},
    };
    for (const auto& c : cases) {
        for (const ReturnKey& key : returnKeys) {
            SCOPED_TRACE(c.presses.toStdString() + " from " + c.focus->metaObject()->className() + " by " + key.name);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            c.focus->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(c.focus->hasFocus());
            pressed.clear();
            QTest::keyClick(c.focus, key.key, key.modifiers);
            EXPECT_EQ(pressed, c.presses);
            EXPECT_FALSE(box->isChecked()) << "Return does not tick a box";
        }
    }
}

// A confirmation whose default is Cancel: Return on the confirming button the user moved to
// confirms, and Return with the keyboard left where it opened cancels.
TEST(DialogReturnKeyTest, ReturnInAConfirmationPressesTheButtonMovedTo)
{
    const ButtonReturnKey keys;
    for (const bool movedToConfirm : {true, false}) {
        SCOPED_TRACE(movedToConfirm ? "moved to Replace" : "left on Cancel");
        QMessageBox confirmation;
        confirmation.setText(u"Replace this install's identifiers?"_s);
        QPushButton* replace = confirmation.addButton(u"Replace"_s, QMessageBox::AcceptRole);
        QPushButton* cancel = confirmation.addButton(QMessageBox::Cancel);
        confirmation.setDefaultButton(cancel);
        confirmation.show();
        QApplication::setActiveWindow(&confirmation);
        QPushButton* focused = movedToConfirm ? replace : cancel;
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(focused->hasFocus());
        QTest::keyClick(focused, Qt::Key_Return);
        EXPECT_EQ(confirmation.clickedButton(), focused);
    }
}

}  // namespace
