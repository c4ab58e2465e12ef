#include "SettingsWindowFixture.h"

#include "appstate/AppStateFixture.h"

#include "app/SettingsStore.h"
#include "appstate/SettingsTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/ShownValueSlider.h"

#include <QtGui/QAccessible>
#include <QtGui/QAccessibleEditableTextInterface>
#include <QtGui/QAccessibleValueInterface>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;

namespace {

QAccessibleValueInterface* valueOf(QWidget& control)
{
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&control);
    return element ? element->valueInterface() : nullptr;
}

// ---- Each kind of control, wherever it is ----

// A control whose value a screen reader or a voice-control program can set.
struct Kind {
    const char* name;
    std::function<QWidget*()> make;   // made at its lowest value
    double asked;                     // the value set through its accessible value interface
    std::function<double(QWidget&)> shown;  // the value the control shows
};

const Kind kinds[] = {
    {"spin box",
     [] {
         auto* box = new QSpinBox;
         box->setRange(0, 100);
         return box;
     },
     42, [](QWidget& w) { return double(static_cast<QSpinBox&>(w).value()); }},
    {"decimal spin box",
     [] {
         auto* box = new QDoubleSpinBox;
         box->setRange(0, 10);
         return box;
     },
     2.5, [](QWidget& w) { return static_cast<QDoubleSpinBox&>(w).value(); }},
    {"slider",
     [] {
         auto* slider = new QSlider(Qt::Horizontal);
         slider->setRange(0, 100);
         return slider;
     },
     42, [](QWidget& w) { return double(static_cast<QSlider&>(w).value()); }},
    {"slider of shown values",
     [] {
         auto* slider = new ShownValueSlider(0.1);
         slider->setRange(0, 20);
         return slider;
     },
     1.2, [](QWidget& w) { auto& s = static_cast<ShownValueSlider&>(w); return s.shownNumber(s.value()); }},
    // A screen reader or a voice-control program scrolls a pane by setting its scroll bar's value.
    {"scroll bar",
     [] {
         auto* bar = new QScrollBar(Qt::Vertical);
         bar->setRange(0, 100);
         return bar;
     },
     42, [](QWidget& w) { return double(static_cast<QScrollBar&>(w).value()); }},
};

enum class Where { onThePageShown, onAPageBehind, inAClosedSection, disabled };

const char* nameOf(Where where)
{
    switch (where) {
    case Where::onThePageShown:
        return "on the page shown";
    case Where::onAPageBehind:
        return "on a page behind";
    case Where::inAClosedSection:
        return "in a closed section";
    case Where::disabled:
        return "disabled";
    }
    return "";
}

// A window of two pages; the first, in front, has a section that is closed.
struct Window {
    QWidget window;
    QTabWidget* tabs = new QTabWidget;
    QWidget* front = new QWidget;
    QWidget* behind = new QWidget;
    QWidget* closedSection = new QWidget;

    Window()
    {
        AccessibleControls::install();
        (new QVBoxLayout(&window))->addWidget(tabs);
        tabs->addTab(front, u"Front"_s);
        tabs->addTab(behind, u"Behind"_s);
        new QVBoxLayout(front);
        new QVBoxLayout(behind);
        new QVBoxLayout(closedSection);
        front->layout()->addWidget(closedSection);
        closedSection->hide();
    }

    void place(QWidget* control, Where where)
    {
        switch (where) {
        case Where::onThePageShown:
            front->layout()->addWidget(control);
            break;
        case Where::onAPageBehind:
            behind->layout()->addWidget(control);
            break;
        case Where::inAClosedSection:
            closedSection->layout()->addWidget(control);
            break;
        case Where::disabled:
            front->layout()->addWidget(control);
            control->setEnabled(false);
            break;
        }
    }
};

// A value set from outside follows the rule of every other accessible action: a control the user
// could reach with the keyboard takes it, one on a page behind brings its page forward and takes
// it, and one that something else hides, or that is disabled, refuses it. What the desktop writes
// into a spin box's field follows the same rule.
TEST(ValueSetFromOutsideTest, AControlTakesAValueOnlyWhereTheKeyboardCouldReachIt)
{
    const struct {
        Where where;
        bool takes;
        bool pageBehindInFront;
    } cases[] = {
        {Where::onThePageShown, true, false},
        {Where::onAPageBehind, true, true},
        {Where::inAClosedSection, false, false},
        {Where::disabled, false, false},
    };
    for (const Kind& kind : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " " + nameOf(c.where));
            Window fixture;
            QWidget* control = kind.make();
            fixture.place(control, c.where);
            fixture.window.show();
            QApplication::setActiveWindow(&fixture.window);
            ASSERT_EQ(fixture.tabs->currentWidget(), fixture.front);
            const double before = kind.shown(*control);

            QAccessibleValueInterface* value = valueOf(*control);
            ASSERT_NE(value, nullptr);
            value->setCurrentValue(kind.asked);
            EXPECT_DOUBLE_EQ(kind.shown(*control), c.takes ? kind.asked : before);
            EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), kind.shown(*control));
            EXPECT_EQ(fixture.tabs->currentWidget(), c.pageBehindInFront ? fixture.behind : fixture.front);
            EXPECT_EQ(control->isVisible(), c.where != Where::inAClosedSection);

            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control);
            if (QAccessibleEditableTextInterface* writing = element->editableTextInterface()) {
                auto* field = control->findChild<QLineEdit*>();
                ASSERT_NE(field, nullptr);
                const QString text = field->text();
                EXPECT_EQ(element->role(), QAccessible::SpinBox);
                ASSERT_NE(element->textInterface(), nullptr);
                EXPECT_EQ(element->textInterface()->text(0, element->textInterface()->characterCount()), text);
                writing->replaceText(0, int(text.size()), u"7"_s);
                EXPECT_EQ(field->text(), c.takes ? u"7"_s : text);
            }
        }
    }
}

// A choice box opens its list through its accessible actions only where the keyboard could open it;
// its entry has a place on the screen, inside the box, so that a screen reader's review of the
// window reads the entry there (without one it reads the box's name again in its place).
TEST(ValueSetFromOutsideTest, AChoiceBoxOpensItsListOnlyWhereTheKeyboardCouldAndShowsItsEntryInside)
{
    const struct {
        Where where;
        bool opens;
    } cases[] = {
        {Where::onThePageShown, true},
        {Where::onAPageBehind, true},
        {Where::inAClosedSection, false},
        {Where::disabled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.where));
        Window fixture;
        auto* box = new QComboBox;
        box->addItems({u"Small"_s, u"Medium"_s, u"Large"_s});
        box->setCurrentIndex(1);
        box->setAccessibleName(u"Text size"_s);
        fixture.place(box, c.where);
        fixture.window.show();
        QApplication::setActiveWindow(&fixture.window);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(element->actionInterface(), nullptr);
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(box->view()->isVisible(), c.opens);
        box->hidePopup();
        if (c.where != Where::onThePageShown)
            continue;
        QAccessibleTextInterface* text = element->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(0, text->characterCount()), u"Medium"_s);
        const QRect inBox(box->mapToGlobal(QPoint(0, 0)), box->size());
        QRect drawn;
        for (int offset = 0; offset < text->characterCount(); ++offset) {
            const QRect character = text->characterRect(offset);
            EXPECT_FALSE(character.isEmpty()) << "character " << offset;
            EXPECT_TRUE(inBox.contains(character)) << "character " << offset;
            EXPECT_EQ(text->offsetAtPoint(character.center()), offset);
            if (offset > 0) {
                EXPECT_GE(character.left(), drawn.right()) << "character " << offset;
            }
            drawn = character;
        }
        EXPECT_TRUE(text->characterRect(text->characterCount()).isEmpty());
    }
}

// ---- The settings window ----

class SettingsValueSetFromOutsideTest : public TestSupport::SettingsWindowFixture {};

TEST_F(SettingsValueSetFromOutsideTest, APaneBehindComesForwardAndADisabledControlRefuses)
{
    state->settings().setVoiceOutputEnabled(false);
    // Each pane is built as it is first shown; a program that read the window holds its controls.
    for (int tab = 0; tab < window->tabs().count(); ++tab) {
        window->tabs().setCurrentIndex(tab);
        QCoreApplication::processEvents();
    }
    const struct {
        SettingsTab tab;
        const char* control;
        double asked;
        std::function<double()> kept;
        bool takes;
    } cases[] = {
        {SettingsTab::privacy, "contextStepper", 40, [this] { return double(state->settings().maxContextMessages()); }, true},
        {SettingsTab::ai, "replyLength", 2048, [this] { return double(state->settings().maxOutputTokens()); }, true},
        {SettingsTab::ai, "creativity", 1.2, [this] { return state->settings().temperature(); }, true},
        {SettingsTab::voice, "speakingRate", 25, [this] { return state->settings().speakingRate() * 100; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        window->tabs().setCurrentIndex(int(SettingsTab::general));
        QCoreApplication::processEvents();
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr);
        ASSERT_FALSE(control->isVisible());
        const double before = c.kept();
        ASSERT_NE(before, c.asked);
        QAccessibleValueInterface* value = valueOf(*control);
        ASSERT_NE(value, nullptr);
        value->setCurrentValue(c.asked);
        if (c.takes) {
            EXPECT_EQ(window->tabs().currentIndex(), int(c.tab));
            EXPECT_TRUE(control->isVisible());
            EXPECT_NEAR(c.kept(), c.asked, 1e-9);
        } else {
            EXPECT_NEAR(c.kept(), before, 1e-9);
        }
    }
}

}  // namespace
