#include "SettingsWindowFixture.h"

#include "../BridgeEvents.h"
#include "../ScreenReaderListening.h"

#include "app/AppAppearance.h"
#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "support/EventLoop.h"
#include "system/LaunchAtLoginService.h"
#include "system/NotificationService.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/VoiceSettingsView.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QAccessibleValueInterface>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <optional>
#include <set>

using namespace Qt::StringLiterals;
using TestSupport::SettingsWindowFixture;

namespace {

// The settings window as a keyboard and screen-reader user meets it.
class SettingsKeyboardTest : public SettingsWindowFixture {
protected:
    void beforeWindow() override
    {
        // No login item of the user's own desktop is touched.
        LaunchAtLoginService::Backend backend;
        backend.isRegistered = [] { return false; };
        backend.registerItem = [] { return std::optional<QString>(); };
        backend.unregisterItem = [] { return std::optional<QString>(); };
        backend.locationProblem = [] { return std::optional<QString>(); };
        state->launchAtLogin().setBackend(backend);
    }

    QWidget& showPane(SettingsTab tab)
    {
        window->tabs().setCurrentIndex(int(tab));
        QApplication::processEvents();
        auto* area = qobject_cast<QScrollArea*>(window->tabs().currentWidget());
        if (!area || !area->widget())
            throw std::logic_error("the pane was not built");
        // The AI pane's groups are opened, so that what they hold is walked too.
        if (tab == SettingsTab::ai) {
            for (const QString& group : {u"otherComputerGroup"_s, u"ownServiceGroup"_s})
                child<ExpandableRow>(group).setExpanded(true);
            QApplication::processEvents();
        }
        return *area->widget();
    }

    // The stops Tab (or Shift+Tab) reaches from the tab bar until it comes back to it.
    std::vector<QWidget*> walk(Qt::KeyboardModifiers modifiers)
    {
        QTabBar* bar = window->tabs().tabBar();
        bar->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops;
        for (int i = 0; i < 200; ++i) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused)
                break;
            QTest::keyClick(focused, Qt::Key_Tab, modifiers);
            QWidget* now = QApplication::focusWidget();
            if (!now || now == bar)
                break;
            stops.push_back(now);
        }
        return stops;
    }
};

QString describe(QWidget* widget)
{
    return QString::fromLatin1(widget->metaObject()->className()) + u" "_s + widget->objectName() + u" \""_s
        + QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name) + u"\""_s;
}

bool actsAsControl(QAccessible::Role role)
{
    static const std::set<QAccessible::Role> controls{
        QAccessible::Button,      QAccessible::CheckBox, QAccessible::RadioButton, QAccessible::ComboBox,
        QAccessible::Slider,      QAccessible::SpinBox,  QAccessible::EditableText, QAccessible::Link,
        QAccessible::ButtonMenu,  QAccessible::List,     QAccessible::ListItem,    QAccessible::Table,
        QAccessible::PageTabList, QAccessible::ButtonDropDown};
    return controls.contains(role);
}

// Whether a user would expect to reach the widget with the keyboard: what can be pressed, chosen,
// typed into or moved.
bool isControl(QWidget* widget)
{
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget)
        || qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
        || qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget);
}

// The texts under `root` a screen reader on this desktop (Orca) reads with a panel around a newly
// focused control: shown static texts of three words or more that are tied to nothing (no
// relation), outside boxes, lists and tables, less those that repeat the panel's name or their
// parent's.
void looseTexts(QAccessibleInterface& root, QAccessibleInterface& container, QStringList& texts)
{
    static const std::set<QAccessible::Role> closed{QAccessible::ComboBox, QAccessible::List, QAccessible::Table,
                                                    QAccessible::Tree, QAccessible::MenuBar, QAccessible::PopupMenu};
    const QString rootName = root.text(QAccessible::Name);
    for (int i = 0; i < container.childCount(); ++i) {
        QAccessibleInterface* child = container.child(i);
        if (!child || child->state().invisible || closed.contains(child->role()))
            continue;
        const QString text = child->text(QAccessible::Name);
        if (child->role() == QAccessible::StaticText && child->relations().isEmpty()
            && text.split(u' ', Qt::SkipEmptyParts).size() >= 3 && text != container.text(QAccessible::Name)
            && !rootName.contains(text))
            texts.append(text);
        looseTexts(root, *child, texts);
    }
}

// What that screen reader says of the containers around a control the focus came to, before the
// control itself: those between the window and the control that are not `from` (where the focus
// was; a tab bar stands for its current tab; none: every one) and do not hold it. A page says its
// name, a layered pane its name or "layered pane", a
// named panel (Qt's pane or grouping) its name and then its loose texts; a filler or an unnamed
// panel says nothing; nothing is said between two controls of one parent. Without `withLooseTexts`,
// only the containers' names.
QStringList saidBefore(QWidget& focused, QWidget* from = nullptr, bool withLooseTexts = true)
{
    std::set<QAccessibleInterface*> holdingFrom;
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(&focused);
    QAccessibleInterface* prior = from ? QAccessible::queryAccessibleInterface(from) : nullptr;
    if (prior && prior->role() == QAccessible::PageTabList && prior->focusChild())
        prior = prior->focusChild();
    if (prior && control && prior->parent() == control->parent())
        return {};
    for (QAccessibleInterface* up = prior; up; up = up->parent())
        holdingFrom.insert(up);
    QStringList said;
    for (QAccessibleInterface* up = control ? control->parent() : nullptr; up; up = up->parent()) {
        const QAccessible::Role role = up->role();
        if (role == QAccessible::Window || role == QAccessible::Dialog || role == QAccessible::Application
            || holdingFrom.contains(up))
            break;
        const QString name = up->text(QAccessible::Name);
        QStringList own;
        if (role == QAccessible::LayeredPane) {
            own.append(name.isEmpty() ? u"layered pane"_s : name);
        } else if ((role == QAccessible::PropertyPage || role == QAccessible::PageTab) && !name.isEmpty()) {
            own.append(name);
        } else if ((role == QAccessible::Pane || role == QAccessible::Grouping) && !name.isEmpty()) {
            own.append(name);
            if (withLooseTexts)
                looseTexts(*up, *up, own);
        }
        said = own + said;
    }
    return said;
}

}  // namespace

// Each pane: Tab and Shift+Tab reach every control shown once, in opposite orders, and each stop is
// a control with a role and a name; nothing that shows nothing (the pane's scrolling area) is a stop.
// In a group of radio buttons Tab stops on the chosen one and the arrows reach the others.
TEST_F(SettingsKeyboardTest, TabReachesEveryControlOfEachPaneOnceAndEveryStopIsANamedControl)
{
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::ai, SettingsTab::abilities, SettingsTab::voice,
                            SettingsTab::privacy}) {
        SCOPED_TRACE(window->tabs().tabText(int(tab)).toStdString());
        QWidget& pane = showPane(tab);
        const std::vector<QWidget*> forward = walk(Qt::NoModifier);
        ASSERT_FALSE(forward.empty());
        std::set<QWidget*> reached;
        for (QWidget* stop : forward) {
            EXPECT_TRUE(reached.insert(stop).second) << "reached twice: " << describe(stop).toStdString();
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(stop);
            ASSERT_NE(iface, nullptr);
            // A heading that the keyboard stops on says its group's state as its description; a line
            // of the abilities' list says what it shows as its name.
            const bool saysAState = (iface->role() == QAccessible::Heading
                                     && !iface->text(QAccessible::Description).trimmed().isEmpty())
                || iface->role() == QAccessible::StaticText;
            EXPECT_TRUE(actsAsControl(iface->role()) || saysAState)
                << "a stop that is no control: " << describe(stop).toStdString() << " role " << int(iface->role());
            EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
                << "a stop without a name: " << describe(stop).toStdString();
            EXPECT_TRUE(pane.isAncestorOf(stop)) << "a stop outside the pane: " << describe(stop).toStdString();
        }
        // In reading order: each stop is below the one before, or beside it to the right.
        for (std::size_t i = 1; i < forward.size(); ++i) {
            const QRect before(forward[i - 1]->mapTo(&pane, QPoint(0, 0)), forward[i - 1]->size());
            const QRect after(forward[i]->mapTo(&pane, QPoint(0, 0)), forward[i]->size());
            const bool besideToTheRight = after.left() >= before.right() && after.top() < before.bottom()
                && after.bottom() > before.top();
            EXPECT_TRUE(after.top() >= before.bottom() - 2 || besideToTheRight)
                << describe(forward[i]).toStdString() << " comes after " << describe(forward[i - 1]).toStdString();
        }
        std::vector<QWidget*> backward = walk(Qt::ShiftModifier);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward) << "Shift+Tab does not retrace Tab";

        for (QWidget* control : pane.findChildren<QWidget*>()) {
            if (!isControl(control) || !control->isVisibleTo(window.get()) || !control->isEnabled())
                continue;
            // The line edit inside a spin box is a part of it.
            if (reached.contains(control) || qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
                continue;
            // An unchosen radio button is reached from its group's chosen one with the arrows.
            auto* button = qobject_cast<QAbstractButton*>(control);
            const bool inReachedGroup = button && button->autoExclusive() && button->parentWidget()
                && std::any_of(reached.begin(), reached.end(),
                               [&](QWidget* stop) { return stop->parentWidget() == button->parentWidget(); });
            EXPECT_TRUE(inReachedGroup) << "never reached: " << describe(control).toStdString();
        }
    }
}

TEST_F(SettingsKeyboardTest, TabLeavesTheInstructionsFieldAndTypesNoTab)
{
    showPane(SettingsTab::ai);
    auto& editor = child<QPlainTextEdit>(u"instructionsEditor"_s);
    editor.setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(&editor, u"Be brief."_s);
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), u"Be brief."_s);
    EXPECT_NE(QApplication::focusWidget(), &editor);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), &editor);
}

// What a screen reader reads for each field, box and slider: its visible label (or the label the
// control is given where it has none of its own) as the name, and the value as the user sees it.
TEST_F(SettingsKeyboardTest, FieldsBoxesAndSlidersAreNamedByTheirLabelsAndReadTheirShownValues)
{
    state->settings().setTemperature(0.7);
    state->settings().setSpeakingRate(0.5);
    struct Case {
        SettingsTab tab;
        const char16_t* objectName;
        QAccessible::Role role;
        const char16_t* name;
        const char16_t* value;       // nullptr: not checked
        std::optional<double> number;  // the accessible value's number
    };
    const Case cases[] = {
        {SettingsTab::general, u"textSize", QAccessible::ComboBox, u"Text size", u"Medium", {}},
        {SettingsTab::general, u"chatShortcut", QAccessible::ComboBox, u"Show or hide Lumaret", nullptr, {}},
        {SettingsTab::general, u"pushToTalkShortcut", QAccessible::ComboBox, u"Push to talk (hold)", nullptr, {}},
        {SettingsTab::ai, u"creativity", QAccessible::Slider, u"Creativity (temperature)", u"0.7", 0.7},
        {SettingsTab::ai, u"replyLength", QAccessible::SpinBox, u"Reply length limit", nullptr, {}},
        {SettingsTab::ai, u"instructionsEditor", QAccessible::EditableText, u"Instructions", nullptr, {}},
        {SettingsTab::ai, u"ownServiceAddress", QAccessible::EditableText, u"Service address", nullptr, {}},
        {SettingsTab::ai, u"ownServiceModel", QAccessible::EditableText, u"Model", nullptr, {}},
        {SettingsTab::ai, u"ownServiceKey", QAccessible::EditableText, u"API key", nullptr, {}},
        {SettingsTab::ai, u"otherComputerApp", QAccessible::ComboBox, u"That computer runs", nullptr, {}},
        {SettingsTab::abilities, u"newMemoryNote", QAccessible::EditableText, u"New memory note", nullptr, {}},
        {SettingsTab::voice, u"voicePicker", QAccessible::ComboBox, u"Voice", nullptr, {}},
        {SettingsTab::voice, u"speakingRate", QAccessible::Slider, u"Speaking rate", u"Normal", 50.0},
        {SettingsTab::voice, u"microphonePicker", QAccessible::ComboBox, u"Microphone", nullptr, {}},
        {SettingsTab::privacy, u"idleMinutes", QAccessible::ComboBox, u"Lock when idle for", nullptr, {}},
        {SettingsTab::privacy, u"retention", QAccessible::ComboBox, u"Keep conversations", u"Keep forever", {}},
        {SettingsTab::privacy, u"contextStepper", QAccessible::SpinBox, u"Context sent to AI", nullptr, {}},
    };
    for (const Case& c : cases) {
        const QString objectName = QString::fromUtf16(c.objectName);
        SCOPED_TRACE(objectName.toStdString());
        showPane(c.tab);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&child<QWidget>(objectName));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf16(c.name));
        if (c.value) {
            EXPECT_EQ(iface->text(QAccessible::Value), QString::fromUtf16(c.value));
        }
        if (c.number) {
            ASSERT_NE(iface->valueInterface(), nullptr);
            EXPECT_DOUBLE_EQ(iface->valueInterface()->currentValue().toDouble(), *c.number);
        }
    }
}

TEST_F(SettingsKeyboardTest, ASliderSetFromAScreenReaderTakesTheShownValueAndTheArrowsMoveItUsefully)
{
    // The speaking rate is continuous under the pointer; a key moves it by 5 percent.
    state->settings().setVoiceOutputEnabled(true);
    state->settings().setSpeakingRate(0.5);
    showPane(SettingsTab::voice);
    auto& rate = child<QAbstractSlider>(u"speakingRate"_s);
    QTest::keyClick(&rate, Qt::Key_Right);
    EXPECT_NEAR(state->settings().speakingRate(), 0.55, 1e-9);
    QAccessibleInterface* rateFace = QAccessible::queryAccessibleInterface(&rate);
    EXPECT_DOUBLE_EQ(rateFace->valueInterface()->currentValue().toDouble(), 55.0);
    EXPECT_DOUBLE_EQ(rateFace->valueInterface()->minimumStepSize().toDouble(), 5.0);
    QTest::keyClick(&rate, Qt::Key_End);
    EXPECT_EQ(rateFace->text(QAccessible::Value), u"Fastest"_s);
    // The words begin the description, before what the slider is for.
    EXPECT_TRUE(rateFace->text(QAccessible::Description).startsWith(u"Fastest. "_s))
        << rateFace->text(QAccessible::Description).toStdString();


    showPane(SettingsTab::ai);
    QAccessibleInterface* creativity = QAccessible::queryAccessibleInterface(&child<QWidget>(u"creativity"_s));
    ASSERT_NE(creativity->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(creativity->valueInterface()->maximumValue().toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(creativity->valueInterface()->minimumStepSize().toDouble(), 0.1);
    creativity->valueInterface()->setCurrentValue(1.2);
    EXPECT_DOUBLE_EQ(state->settings().temperature(), 1.2);
    // Beyond the range it stops at the end; a value that is no number changes nothing.
    creativity->valueInterface()->setCurrentValue(9.0);
    EXPECT_DOUBLE_EQ(state->settings().temperature(), 2.0);
    creativity->valueInterface()->setCurrentValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(state->settings().temperature(), 2.0);
}

TEST(SpeakingRateWordsTest, TheEndsAndTheMiddleHaveTheirWords)
{
    const std::pair<double, const char16_t*> cases[] = {
        {0.0, u"Slowest"}, {0.2, u"Slow"}, {0.5, u"Normal"}, {0.35, u"Normal"}, {0.65, u"Normal"},
        {0.8, u"Fast"},    {1.0, u"Fastest"}};
    for (const auto& [rate, words] : cases)
        EXPECT_EQ(VoiceSettingsView::rateWords(rate), QString::fromUtf16(words)) << rate;
}

// The appearance is one choice of four: radio buttons that keep the joined look, one Tab stop on
// the chosen one, and the arrows move the choice.
TEST_F(SettingsKeyboardTest, TheAppearanceIsAGroupOfRadioButtonsThatTheArrowsChoose)
{
    state->settings().setAppearance(AppAppearance::light);
    showPane(SettingsTab::general);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&child<QWidget>(u"appearanceChoice"_s));
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    // Named by its row's label, "Appearance", as the section around it is: the section's name is
    // heard as the keyboard comes in, and the group says it no second time.
    EXPECT_EQ(group->text(QAccessible::Name), QString());
    EXPECT_TRUE(group->relations(QAccessible::Label).isEmpty());
    QString around;
    for (QAccessibleInterface* up = group->parent(); up && around.isEmpty(); up = up->parent()) {
        if (up->role() == QAccessible::Grouping)
            around = up->text(QAccessible::Name);
    }
    EXPECT_EQ(around, u"Appearance"_s);
    for (AppAppearance appearance : allAppAppearances) {
        auto& segment = child<QAbstractButton>(u"appearance-"_s + toRaw(appearance));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&segment);
        EXPECT_EQ(iface->role(), QAccessible::RadioButton) << toRaw(appearance).toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), title(appearance));
        EXPECT_EQ(iface->state().checked, appearance == AppAppearance::light);
        EXPECT_EQ(bool(segment.focusPolicy() & Qt::TabFocus), appearance == AppAppearance::light);
    }
    auto& light = child<QAbstractButton>(u"appearance-light"_s);
    light.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&light, Qt::Key_Right);
    EXPECT_EQ(state->settings().appearance(), AppAppearance::dark);
    auto& dark = child<QAbstractButton>(u"appearance-dark"_s);
    EXPECT_TRUE(dark.isChecked());
    EXPECT_EQ(QApplication::focusWidget(), &dark);
    QTest::keyClick(&dark, Qt::Key_Left);
    QTest::keyClick(&light, Qt::Key_Left);
    EXPECT_EQ(state->settings().appearance(), AppAppearance::system);
    // Tab now stops on the new choice only.
    EXPECT_TRUE(child<QAbstractButton>(u"appearance-system"_s).focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(light.focusPolicy() & Qt::TabFocus);
}

// The window is announced as a window with its title, and nothing around the tab bar claims the focus.
TEST_F(SettingsKeyboardTest, TheWindowIsAWindowAndOnlyItsTabBarTakesTheFocus)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window.get());
    EXPECT_EQ(iface->role(), QAccessible::Window);
    EXPECT_EQ(iface->text(QAccessible::Name), u"Settings"_s);
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(&window->tabs());
    EXPECT_FALSE(tabs->state().focusable);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(window->tabs().tabBar())->state().focusable);
    // Nothing inside is a window, though many parts are made without a parent and named before
    // they are placed.
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::ai, SettingsTab::abilities, SettingsTab::voice,
                            SettingsTab::privacy}) {
        for (QWidget* part : showPane(tab).findChildren<QWidget*>()) {
            QAccessibleInterface* partFace = QAccessible::queryAccessibleInterface(part);
            EXPECT_NE(partFace->role(), QAccessible::Window) << describe(part).toStdString();
        }
    }
}

// Scrolling follows the focus, however it arrives, now that the scrolling area takes none itself.
TEST_F(SettingsKeyboardTest, TheFocusedControlIsScrolledIntoView)
{
    window->resize(window->width(), 320);
    QWidget& pane = showPane(SettingsTab::privacy);
    auto* area = qobject_cast<QScrollArea*>(window->tabs().currentWidget());
    EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
    // The last control, reached with Shift+Tab from the tab bar.
    window->tabs().tabBar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->tabs().tabBar(), Qt::Key_Tab, Qt::ShiftModifier);
    QWidget* last = QApplication::focusWidget();
    ASSERT_TRUE(last && pane.isAncestorOf(last));
    const QRect shown = area->viewport()->rect();
    const QRect at(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(shown.contains(at)) << describe(last).toStdString();
}

// A combo box reads its entry as its text (where Orca reads it) and tells its new entry when the
// arrows change it; a disclosure reads as an expandable push button and says Expanded or Collapsed
// when it toggles; the speaking rate says its words when a move changes them.
TEST_F(SettingsKeyboardTest, ABoxTellsItsNewEntryADisclosureWhetherItIsOpenAndTheRateItsWords)
{
    TestSupport::BridgeEvents events;
    showPane(SettingsTab::general);
    auto& textSize = child<QComboBox>(u"textSize"_s);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(&textSize);
    ASSERT_NE(box->textInterface(), nullptr);
    EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), u"Medium"_s);
    textSize.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&textSize, Qt::Key_Down);
    ASSERT_EQ(textSize.currentText(), u"Large"_s);
    const auto inserted = events.of(&textSize, QAccessible::TextInserted);
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted.front().text, u"Large"_s);
    EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), u"Large"_s);

    showPane(SettingsTab::privacy);
    auto& parties = child<QToolButton>(u"partiesToggle"_s);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(&parties);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), u"What each party can see"_s);
    EXPECT_TRUE(header->state().expandable);
    EXPECT_TRUE(header->state().collapsed);
    EXPECT_FALSE(header->state().checkable);
    EXPECT_EQ(header->text(QAccessible::Value), u"Collapsed"_s);
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        events.clear();
        parties.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&parties, Qt::Key_Space);
        EXPECT_EQ(header->state().expanded, open);
        EXPECT_EQ(header->text(QAccessible::Value), open ? u"Expanded"_s : u"Collapsed"_s);
        const QString word = open ? u"Expanded"_s : u"Collapsed"_s;
        // The change of the expanded state is told (Qt tells the button's own checked state after it).
        const auto states = events.of(&parties, QAccessible::StateChanged);
        EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const TestSupport::BridgeEvents::Event& event) {
            return event.changed.expanded && event.changed.collapsed;
        }));
        const auto told = events.of(&parties, QAccessible::TextInserted);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told.front().text, word);
        ASSERT_NE(header->textInterface(), nullptr);
        EXPECT_EQ(header->textInterface()->text(0, header->textInterface()->characterCount()), word);
    }

    // The speaking rate says its words when a move changes them, not at each step.
    state->settings().setVoiceOutputEnabled(true);
    state->settings().setSpeakingRate(0.6);
    showPane(SettingsTab::voice);
    auto& rate = child<QAbstractSlider>(u"speakingRate"_s);
    rate.setFocus(Qt::TabFocusReason);
    QStringList said;
    QObject::connect(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced, &rate,
                     [&said](const QString& text) { said << text; });
    events.clear();
    QTest::keyClick(&rate, Qt::Key_Right);
    QTest::keyClick(&rate, Qt::Key_Right);
    QTest::keyClick(&rate, Qt::Key_Left);
    EXPECT_EQ(said, (QStringList{u"Fast"_s, u"Normal"_s}));
    EXPECT_EQ(events.of(&rate, QAccessible::ValueChanged).size(), 3u);
}

// Ctrl+Tab and Ctrl+Shift+Tab change panes from any control, a box and a text field included, round
// the ends, and put the focus on the pane's first control, inside a pane named as its tab.
TEST_F(SettingsKeyboardTest, CtrlTabChangesPanesFromAnyControlOntoThePanesFirstControl)
{
    const auto firstControlOf = [this](SettingsTab tab) {
        showPane(tab);
        const std::vector<QWidget*> stops = walk(Qt::NoModifier);
        if (stops.empty())
            throw std::logic_error("a pane without controls");
        return stops.front();
    };
    struct Case {
        SettingsTab from;
        const char16_t* control;
        Qt::KeyboardModifiers modifiers;
        SettingsTab to;
    };
    const Case cases[] = {
        {SettingsTab::general, u"textSize", Qt::ControlModifier, SettingsTab::ai},
        {SettingsTab::ai, u"instructionsEditor", Qt::ControlModifier, SettingsTab::abilities},
        {SettingsTab::voice, u"microphonePicker", Qt::ControlModifier | Qt::ShiftModifier, SettingsTab::abilities},
        {SettingsTab::privacy, u"retention", Qt::ControlModifier, SettingsTab::general},
        {SettingsTab::general, u"textSize", Qt::ControlModifier | Qt::ShiftModifier, SettingsTab::privacy},
        // The hot key pickers record the next combination pressed, but not the pane keys.
        {SettingsTab::general, u"chatShortcut", Qt::ControlModifier, SettingsTab::ai},
        {SettingsTab::general, u"pushToTalkShortcut", Qt::ControlModifier | Qt::ShiftModifier, SettingsTab::privacy},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf16(c.control);
        SCOPED_TRACE(name.toStdString() + (c.modifiers & Qt::ShiftModifier ? " back" : " on"));
        QWidget* expected = firstControlOf(c.to);
        showPane(c.from);
        auto& control = child<QWidget>(name);
        control.setFocus(Qt::TabFocusReason);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && (focused == &control || control.isAncestorOf(focused)))
            << (focused ? describe(focused).toStdString() : "no focus");
        const Qt::Key key = c.modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab;
        // The window as a mouse click leaves it: its focus not shown.
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        QTest::keyClick(focused, key, c.modifiers);
        EXPECT_EQ(window->tabs().currentIndex(), int(c.to));
        EXPECT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange)) << "the focus the keys moved is shown";
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << (QApplication::focusWidget() ? describe(QApplication::focusWidget()).toStdString() : "no focus")
            << " instead of " << describe(expected).toStdString();
        QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(window->tabs().currentWidget());
        EXPECT_EQ(pane->role(), QAccessible::PropertyPage);
        EXPECT_EQ(pane->text(QAccessible::Name), window->tabs().tabText(int(c.to)));
        EXPECT_FALSE(child<QWidget>(u"shortcutRefusal"_s).isVisibleTo(window.get())) << "no key was refused";
    }
}

// The wheel moves the speaking rate one step a notch, as an arrow does; half notches add up, and at
// the end the wheel is left to the pane around it.
TEST_F(SettingsKeyboardTest, TheWheelMovesTheSpeakingRateOneStepANotch)
{
    state->settings().setVoiceOutputEnabled(true);
    state->settings().setSpeakingRate(0.5);
    showPane(SettingsTab::voice);
    auto& rate = child<QAbstractSlider>(u"speakingRate"_s);
    const auto turn = [&rate](QPoint angle) {
        const QPointF at = QRectF(rate.rect()).center();
        QWheelEvent event(at, rate.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&rate, &event);
        return event.isAccepted();
    };
    struct Case {
        QPoint angle;
        double rate;
    };
    const Case cases[] = {
        {{0, 120}, 0.55},  {{0, -120}, 0.5}, {{0, -240}, 0.4}, {{0, 60}, 0.4},
        {{0, 60}, 0.45},   {{-120, 0}, 0.5}, {{0, 360}, 0.65},
    };
    for (const Case& c : cases) {
        turn(c.angle);
        EXPECT_NEAR(state->settings().speakingRate(), c.rate, 1e-9) << c.angle.x() << "," << c.angle.y();
    }
    state->settings().setSpeakingRate(1.0);
    EXPECT_FALSE(turn({0, 120}));
    EXPECT_NEAR(state->settings().speakingRate(), 1.0, 1e-9);
}

// Coming into a pane (Ctrl+Tab), a screen reader hears the pane's name and its first control:
// nothing of the pane's texts before it, no layered pane. Each explanation is the description of
// the control it explains, heard with it; the texts stay shown for whoever reads on.
TEST_F(SettingsKeyboardTest, APaneIsEnteredByItsNameAndFirstControlWithEachExplanationOnItsControl)
{
    // The pane's name, then the name of the section its first control is in, if that has one.
    const std::pair<SettingsTab, QString> entered[] = {{SettingsTab::general, {}},
                                                       {SettingsTab::ai, u"Currently using"_s},
                                                       {SettingsTab::abilities, {}},
                                                       {SettingsTab::voice, u"Voice output"_s},
                                                       {SettingsTab::privacy, u"Who sees what"_s}};
    for (const auto& [tab, section] : entered) {
        const QString title = window->tabs().tabText(int(tab));
        SCOPED_TRACE(title.toStdString());
        showPane(SettingsTab((int(tab) + 4) % 5));
        window->tabs().tabBar()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window->tabs().tabBar(), Qt::Key_Tab, Qt::ControlModifier);
        ASSERT_EQ(window->tabs().currentIndex(), int(tab));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(window->tabs().currentWidget()->isAncestorOf(focused)) << describe(focused).toStdString();
        const QStringList said = saidBefore(*focused);
        const QStringList expected = section.isEmpty() ? QStringList{title} : QStringList{title, section};
        EXPECT_EQ(said, expected) << said.join(u" | "_s).size() << " characters before "
                                  << describe(focused).toStdString();
    }

    struct Explained {
        SettingsTab tab;
        const char16_t* control;
        const char16_t* words;
    };
    const Explained explained[] = {
        {SettingsTab::general, u"showMenuBarIcon", u"The tray icon is an extra way to open it."},
        {SettingsTab::general, u"textSize", u"Ctrl+Plus and Ctrl+Minus"},
        {SettingsTab::general, u"reportProblem", u"Your conversations, files and keys are never included."},
        {SettingsTab::ai, u"creativity", u"How adventurous replies are."},
        {SettingsTab::ai, u"replyLength", u"A token is about three-quarters of a word"},
        {SettingsTab::ai, u"instructionsEditor", u"follows in every chat"},
        {SettingsTab::abilities, u"abilitiesSwitch", u"With this off, Lumaret can only talk"},
        {SettingsTab::abilities, u"webAccessSwitch", u"Before each search it shows you the exact words"},
        {SettingsTab::abilities, u"screenAwarenessSwitch", u"throws the image away"},
        {SettingsTab::abilities, u"desktopActionsSwitch", u"Every one of these asks you first"},
        {SettingsTab::voice, u"microphonePicker", u"The app never listens in the background."},
        {SettingsTab::privacy, u"lockEnabled", u"asks for your login password before it shows"},
        {SettingsTab::privacy, u"clearNotes", u"One list of notes"},
        {SettingsTab::privacy, u"networkLedger", u"Every connection Lumaret makes"},
        {SettingsTab::privacy, u"proof", u"Proof lists every answer"},
        {SettingsTab::privacy, u"keepCrashReports", u"Off by default."},
        {SettingsTab::privacy, u"automaticDownloads", u"Updates download quietly"},
        {SettingsTab::privacy, u"deleteEverything", u"throws away the key"},
    };
    for (const Explained& e : explained) {
        const QString name = QString::fromUtf16(e.control);
        SCOPED_TRACE(name.toStdString());
        showPane(e.tab);
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(&child<QWidget>(name));
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->text(QAccessible::Description).contains(QString::fromUtf16(e.words)))
            << control->text(QAccessible::Description).toStdString();
        EXPECT_FALSE(control->text(QAccessible::Name).contains(QString::fromUtf16(e.words))) << "not its name";
    }
}

// Tab and Shift+Tab through each pane: each section's name is heard once as the keyboard enters
// it, from either side, and nothing else around the controls: every text a section shows is heard
// at a stop already, as its control's or its heading's description. The pane's name, heard on its
// tab, is not heard again as the keyboard goes from the tab into the pane.
TEST_F(SettingsKeyboardTest, ASectionsNameIsHeardAsTheKeyboardEntersItAndNoTextOfItAgain)
{
    struct Pane {
        SettingsTab tab;
        QStringList sections;
    };
    const Pane panes[] = {
        {SettingsTab::general, {u"Appearance"_s, u"Chat"_s, u"Help"_s, u"Shortcuts"_s}},
        {SettingsTab::ai,
         {u"Currently using"_s, u"On This Computer"_s, u"Private cloud"_s, u"Advanced"_s, u"Response style"_s,
          u"Instructions"_s}},
        {SettingsTab::abilities,
         {u"Memory"_s, u"Web access"_s, u"Screen awareness"_s, u"Actions"_s, u"What it can do right now"_s}},
        {SettingsTab::voice, {u"Voice output"_s, u"Voice input"_s, u"Permissions"_s}},
        {SettingsTab::privacy,
         {u"Who sees what"_s, u"What no setting hides"_s, u"What Lumaret does not claim"_s, u"Lock"_s,
          u"Retention"_s, u"Your private data"_s, u"Memory"_s, u"What leaves this computer"_s, u"Identifiers"_s,
          u"Crash reports"_s, u"Updates"_s, u"Delete data"_s, u"Legal"_s}},
    };
    for (const Pane& pane : panes) {
        const QString title = window->tabs().tabText(int(pane.tab));
        SCOPED_TRACE(title.toStdString());
        for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier),
                                                      Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            SCOPED_TRACE(modifiers == Qt::NoModifier ? "Tab" : "Shift+Tab");
            showPane(pane.tab);
            QWidget* from = window->tabs().tabBar();
            QStringList sections;
            bool titleAgain = false;
            for (QWidget* stop : walk(modifiers)) {
                const QStringList said = saidBefore(*stop, from);
                const QStringList containers = saidBefore(*stop, from, false);
                EXPECT_EQ(said, containers) << "read again around " << describe(stop).toStdString();
                if (from == window->tabs().tabBar())
                    titleAgain = said.contains(title);
                for (const QString& name : said) {
                    if (pane.sections.contains(name))
                        sections.append(name);
                }
                from = stop;
            }
            EXPECT_FALSE(titleAgain) << "the pane's name again after its tab";
            QStringList expected = pane.sections;
            if (modifiers != Qt::NoModifier)
                std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(sections, expected);
        }
    }
}

// What a screen-reader user hears of a pane by Tab: the names and descriptions of its stops.
QString heardByTab(const std::vector<QWidget*>& stops)
{
    QString heard;
    for (QWidget* stop : stops) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(stop);
        heard += iface->text(QAccessible::Name) + u' ' + iface->text(QAccessible::Description) + u' ';
    }
    return heard.simplified();
}

// The texts a pane shows that a Tab stop of it must say: every shown text but a group's heading, a
// control's own label, the texts inside a control and those of a part that is turned off.
QStringList shownTexts(QWidget& pane, const QWidget& window)
{
    QStringList texts;
    for (QLabel* label : pane.findChildren<QLabel*>()) {
        const QString text = label->text().simplified();
        if (text.isEmpty() || !label->isVisibleTo(&window) || !label->isEnabled() || label->buddy())
            continue;
        bool inControl = false;
        for (QWidget* up = label; up && up != &pane; up = up->parentWidget())
            inControl = inControl || isControl(up) || qobject_cast<QTabBar*>(up) || up->objectName() == u"sectionHeader"_s;
        // A number beside a slider is its value, read with it.
        bool number = false;
        text.toDouble(&number);
        if (!inControl && !number)
            texts.append(text);
    }
    return texts;
}

// Nothing a pane says is out of reach of the keyboard: each text one shows (a state, a paragraph
// under a group, a note shown for a while, what an ability does) is the name of a stop of Tab or a
// part of a stop's description, in the pane's states, and follows when the state changes. A
// paragraph is heard at one stop only, and no stop's description opens with its own name.
TEST_F(SettingsKeyboardTest, EveryTextAPaneShowsIsHeardAtAStopOfTab)
{
    // Compared word for word: a description leaves out the name it follows and the colon after it
    // ("Your own AI service: not covered…" is heard as the header's name, then "Not covered…").
    const auto words = [](const QString& text) {
        QString kept;
        for (const QChar c : text)
            kept += c.isLetterOrNumber() ? c.toLower() : u' ';
        return kept.simplified();
    };
    const auto checkPane = [&](SettingsTab tab, const char* when) {
        SCOPED_TRACE(window->tabs().tabText(int(tab)).toStdString() + " " + when);
        QWidget& pane = showPane(tab);
        const std::vector<QWidget*> stops = walk(Qt::NoModifier);
        const QString heard = words(heardByTab(stops));
        const QStringList shown = shownTexts(pane, *window);
        for (const QString& text : shown) {
            const QString said = words(text);
            EXPECT_TRUE(heard.contains(said)) << "never heard: " << text.toStdString();
            // A sentence is heard as often as it is shown; a word or two ("On", "Notes") may stand
            // in longer texts too.
            if (said.count(u' ') >= 5) {
                EXPECT_LE(heard.count(said), shown.count(text)) << "heard twice: " << text.toStdString();
            }
        }
        for (QWidget* stop : stops) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(stop);
            const QString name = iface->text(QAccessible::Name).trimmed();
            const QString description = iface->text(QAccessible::Description).trimmed();
            const bool repeats = !name.isEmpty() && description.startsWith(name, Qt::CaseInsensitive)
                && (description.size() == name.size() || QStringView(u":,.;").contains(description.at(name.size())));
            EXPECT_FALSE(repeats) << "says its name again: " << describe(stop).toStdString() << ": "
                                  << description.toStdString();
        }
    };
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::ai, SettingsTab::abilities, SettingsTab::voice,
                            SettingsTab::privacy})
        checkPane(tab, "as it opens");
    // Notifications refused (why, and what to do, are shown with no button), then allowed.
    state->notifications().setStatus(NotificationService::AuthorizationStatus::denied);
    checkPane(SettingsTab::general, "with notifications off");
    state->notifications().setStatus(NotificationService::AuthorizationStatus::authorized);
    checkPane(SettingsTab::general, "with notifications allowed");
    // Spoken replies on: the rows that depend on them are controls again.
    state->settings().setVoiceOutputEnabled(true);
    checkPane(SettingsTab::voice, "with spoken replies on");

    // The model on this computer becomes ready, then answers: the pane's texts follow.
    state->localModel().setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    QApplication::processEvents();
    checkPane(SettingsTab::ai, "with the model ready");
    window->viewModel().useThisMac();
    QApplication::processEvents();
    checkPane(SettingsTab::ai, "with the model in use");
    const QString heard = heardByTab(walk(Qt::NoModifier));
    EXPECT_TRUE(heard.contains(u"Running on this computer"_s)) << heard.toStdString();
    EXPECT_TRUE(heard.contains(u"In use"_s)) << heard.toStdString();

    // What each party can see, opened; the lock on; an older chat file left by an earlier version.
    defaults->setString(u"/home/someone/.local/share/Zaravel/old.store"_s, u"chatStoreLeftOldFileAt.v1"_s);
    showPane(SettingsTab::privacy);
    child<QAbstractButton>(u"partiesToggle"_s).click();
    state->settings().setAppLockEnabled(true);
    QApplication::processEvents();
    checkPane(SettingsTab::privacy, "with the parties shown, the lock on and an older file");
}

// A header is a heading to a screen reader, which reads its description, also when a screen reader
// listens while it is made: Qt then makes a label's interface at its first text, and one made
// before the header's role was given read it as a label, whose description is never said.
TEST(SettingsHeadingTest, AHeaderIsAHeadingWhenAScreenReaderListensAsItIsMade)
{
    const TestSupport::ScreenReaderListening listening;
    SettingsSection section(u"Memory"_s);
    const std::unique_ptr<QLabel> part(SettingsSection::heading(u"The model"_s));
    for (QLabel* heading : {section.header(), part.get()}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(heading);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Heading) << heading->text().toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), heading->text());
    }
}

// The accessible tree under `iface`: each interface met, depth first.
void treeBelow(QAccessibleInterface& iface, std::vector<QAccessibleInterface*>& met)
{
    for (int i = 0; i < iface.childCount(); ++i) {
        if (QAccessibleInterface* child = iface.child(i)) {
            met.push_back(child);
            treeBelow(*child, met);
        }
    }
}

// A screen reader's flat review reads a pane from the window down. The window's tree holds the pane
// shown, as a page inside the window, and no hidden pane; a pane the screen reader met while it was
// hidden is not kept as invisible once shown (Qt tells it only that the pane comes to be showing,
// and its flat review then read nothing of the pane). Every text the pane shows is met on the way.
TEST_F(SettingsKeyboardTest, TheWindowsTreeHoldsThePaneShownAndNoHiddenPane)
{
    TestSupport::BridgeEvents events;
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::ai, SettingsTab::abilities, SettingsTab::voice,
                            SettingsTab::privacy}) {
        const QString title = window->tabs().tabText(int(tab));
        SCOPED_TRACE(title.toStdString());
        events.clear();
        // What a screen reader keeps of a pane it meets while the pane is hidden (a change of its
        // name, an event that names it): AT-SPI's "visible" goes with "showing", and of the two only
        // "showing" is told again when the pane comes.
        const QAccessible::State metHidden =
            QAccessible::queryAccessibleInterface(window->tabs().widget(int(tab)))->state();
        const bool keptVisible = !metHidden.invisible && !metHidden.offscreen;
        QWidget& pane = showPane(tab);
        EXPECT_TRUE(keptVisible) << "a pane met while hidden stays invisible to a screen reader once shown";
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
        std::vector<QAccessibleInterface*> met;
        treeBelow(*root, met);
        std::vector<QAccessibleInterface*> pages;
        QStringList names;
        for (QAccessibleInterface* iface : met) {
            if (iface->role() == QAccessible::PropertyPage)
                pages.push_back(iface);
            if (!iface->state().invisible)
                names.append(iface->text(QAccessible::Name).simplified());
        }
        ASSERT_EQ(pages.size(), 1u) << "panes in the window's tree";
        EXPECT_EQ(pages.front()->text(QAccessible::Name), title);
        EXPECT_FALSE(pages.front()->state().invisible);
        EXPECT_TRUE(root->rect().contains(pages.front()->rect()))
            << "the page lies outside the window";
        for (const QString& text : shownTexts(pane, *window))
            EXPECT_TRUE(names.contains(text)) << "not in the tree: " << text.toStdString();
        // The pane that came is told as a new child of the stack, so a screen reader reads it afresh.
        if (tab != SettingsTab::general) {
            EXPECT_FALSE(events.of(window->tabs().currentWidget(), QAccessible::ObjectCreated).empty());
        }
    }
}

// A button says what it does where its text alone does not ("Allow…" beside a permission's name),
// and a field that has no label beside it is labelled for a screen reader's "where am I", which
// reads a field's label, not its name.
TEST_F(SettingsKeyboardTest, AButtonSaysWhatItAllowsAndTheSearchKeyFieldHasALabel)
{
    QStringList allows;
    for (QPushButton* button : showPane(SettingsTab::voice).findChildren<QPushButton*>()) {
        if (button->text() == u"Allow\u2026"_s)
            allows.append(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name));
    }
    EXPECT_EQ(allows, (QStringList{u"Allow Microphone\u2026"_s, u"Allow Speech recognition\u2026"_s}));

    showPane(SettingsTab::abilities);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(&child<QWidget>(u"searchKeyField"_s));
    ASSERT_NE(field, nullptr);
    const auto labels = field->relations(QAccessible::Label);
    ASSERT_FALSE(labels.empty()) << "no label";
    EXPECT_TRUE(labels.front().first->text(QAccessible::Name).contains(u"key"_s, Qt::CaseInsensitive))
        << labels.front().first->text(QAccessible::Name).toStdString();
}

// A sheet opened from a pane gives the focus back to its button when it closes, and a screen reader
// coming back to the settings window hears nothing of the pane's texts before that button: only
// where it is, the pane's name and its section's.
TEST_F(SettingsKeyboardTest, AClosedSheetGivesTheFocusBackToItsButtonWithNothingReadBeforeIt)
{
    struct Sheet {
        SettingsTab tab;
        const char16_t* button;
        const char16_t* section;
    };
    for (const Sheet& sheet : {Sheet{SettingsTab::general, u"reportProblem", u"Help"},
                               Sheet{SettingsTab::privacy, u"networkLedger", u"What leaves this computer"},
                               Sheet{SettingsTab::privacy, u"proof", u"What leaves this computer"},
                               Sheet{SettingsTab::privacy, u"viewPrivacyPolicy", u"Legal"}}) {
        const QString name = QString::fromUtf16(sheet.button);
        SCOPED_TRACE(name.toStdString());
        showPane(sheet.tab);
        auto& button = child<QAbstractButton>(name);
        button.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&button, Qt::Key_Space);
        QPointer<QDialog> opened;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                opened = dialog;
        }
        ASSERT_TRUE(opened) << "no sheet opened";
        QApplication::setActiveWindow(opened);
        QTest::keyClick(opened, Qt::Key_Escape);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !opened || !opened->isVisible(); }));
        // The window manager gives the settings window the keyboard back.
        QApplication::setActiveWindow(window.get());
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, &button) << (focused ? describe(focused).toStdString() : "no focus");
        const QString title = window->tabs().tabText(int(sheet.tab));
        EXPECT_EQ(saidBefore(*focused), (QStringList{title, QString::fromUtf16(sheet.section)}));
    }
}
