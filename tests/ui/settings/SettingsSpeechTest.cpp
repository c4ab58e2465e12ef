#include "SettingsWindowFixture.h"

#include "../OrcaSpeech.h"

#include "ui/settings/SettingsView.h"
#include "ui/setup/ExpandableRow.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// What Orca 43 says as the keyboard moves through the settings window: each thing once, and nothing
// that did not change.
class SettingsSpeechTest : public TestSupport::SettingsWindowFixture {
protected:
    // The AI pane, its groups open.
    void showAIPane()
    {
        window->tabs().setCurrentIndex(int(SettingsTab::ai));
        QApplication::processEvents();
        for (const QString& group : {u"otherComputerGroup"_s, u"ownServiceGroup"_s})
            child<ExpandableRow>(group).setExpanded(true);
        QApplication::processEvents();
    }

    QTabBar& bar() const { return *window->tabs().tabBar(); }
};

// A field the keyboard comes to says its name and what it holds once, with "selected" (Qt selects
// it all), and its example of what to type only while it is empty; the keyboard leaving it says
// nothing of its selection going ("Text unselected.").
TEST_F(SettingsSpeechTest, AFieldIsReadOnceAsTheKeyboardComesAndNothingAsItLeaves)
{
    showAIPane();
    struct Case {
        const char16_t* field;
        const char16_t* holds;
        const char16_t* example;
    };
    const Case cases[] = {
        {u"ownServiceAddress", u"http://127.0.0.1:8799/v1", u"https://your-server/v1"},
        {u"ownServiceModel", u"llama3.2:3b", u"model-name"},
        {u"ownServiceAddress", u"", u"https://your-server/v1"},
        {u"ownServiceModel", u"", u"model-name"},
    };
    TestSupport::OrcaHeard heard;
    for (const Case& c : cases) {
        const QString holds = QString::fromUtf16(c.holds);
        const QString example = QString::fromUtf16(c.example);
        SCOPED_TRACE(QString::fromUtf16(c.field).toStdString() + " holding \"" + holds.toStdString() + "\"");
        auto& field = child<QLineEdit>(QString::fromUtf16(c.field));
        field.setText(holds);
        field.deselect();
        bar().setFocus(Qt::TabFocusReason);
        heard.clear();

        field.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(field.hasFocus());
        EXPECT_EQ(heard.said.size(), 1) << heard.all().toStdString();
        const QString arrival = heard.said.isEmpty() ? QString() : heard.said.back();
        EXPECT_TRUE(arrival.contains(QAccessible::queryAccessibleInterface(&field)->text(QAccessible::Name)))
            << arrival.toStdString();
        if (!holds.isEmpty()) {
            EXPECT_EQ(heard.count(holds), 1) << heard.all().toStdString();
            EXPECT_TRUE(arrival.contains(holds + u" selected"_s)) << arrival.toStdString();
        }
        EXPECT_EQ(heard.count(example), holds.isEmpty() ? 1 : 0) << heard.all().toStdString();

        heard.clear();
        QTest::keyClick(&field, Qt::Key_Tab);
        ASSERT_FALSE(field.hasFocus());
        EXPECT_EQ(heard.count(u"unselected"_s), 0) << heard.all().toStdString();
        if (!holds.isEmpty()) {
            EXPECT_EQ(heard.count(holds), 0) << heard.all().toStdString();
        }
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab, from the tab bar or from a control of a pane, are heard as one
// arrival: the new pane's name once, then its first control.
TEST_F(SettingsSpeechTest, APaneChangedByTheKeysIsNamedOnceWithItsFirstControl)
{
    struct Case {
        const char* name;
        std::function<QWidget&()> from;
        Qt::KeyboardModifiers modifiers;
        SettingsTab to;
    };
    const Case cases[] = {
        {"from the tab bar", [this]() -> QWidget& { return bar(); }, Qt::ControlModifier, SettingsTab::ai},
        {"back from the tab bar", [this]() -> QWidget& { return bar(); }, Qt::ControlModifier | Qt::ShiftModifier,
         SettingsTab::privacy},
        {"from a control", [this]() -> QWidget& { return child<QWidget>(u"textSize"_s); }, Qt::ControlModifier,
         SettingsTab::ai},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->tabs().setCurrentIndex(int(SettingsTab::general));
        QApplication::processEvents();
        QWidget& from = c.from();
        from.setFocus(Qt::TabFocusReason);
        TestSupport::OrcaHeard heard;
        // Where the screen reader is as the keys are pressed.
        QAccessibleEvent where(&from, QAccessible::Focus);
        QAccessible::updateAccessibility(&where);
        heard.clear();

        QTest::keyClick(&from, c.modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, c.modifiers);
        ASSERT_EQ(window->tabs().currentIndex(), int(c.to));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && window->tabs().currentWidget()->isAncestorOf(focused));
        const QString title = window->tabs().tabText(int(c.to));
        ASSERT_EQ(heard.said.size(), 1) << heard.all().toStdString();
        EXPECT_EQ(heard.count(title + u" page tab"_s), 1) << heard.all().toStdString();
        EXPECT_TRUE(heard.said.front().contains(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name)))
            << heard.all().toStdString();
    }
}

// Tab and Shift+Tab from the tab bar come into the pane whose tab was just heard: the control is
// heard with its section, and the pane's name not again.
TEST_F(SettingsSpeechTest, ThePaneIsNotNamedAgainAsTheKeyboardGoesFromItsTabIntoIt)
{
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        SCOPED_TRACE(modifiers == Qt::NoModifier ? "Tab" : "Shift+Tab");
        window->tabs().setCurrentIndex(int(SettingsTab::general));
        QApplication::processEvents();
        window->tabs().currentWidget()->setFocus(Qt::OtherFocusReason);
        TestSupport::OrcaHeard heard;
        bar().setFocus(Qt::TabFocusReason);
        ASSERT_EQ(heard.said.size(), 1) << heard.all().toStdString();
        EXPECT_EQ(heard.count(u"General page tab"_s), 1) << heard.all().toStdString();

        heard.clear();
        QTest::keyClick(&bar(), modifiers == Qt::NoModifier ? Qt::Key_Tab : Qt::Key_Backtab, modifiers);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && window->tabs().currentWidget()->isAncestorOf(focused));
        ASSERT_EQ(heard.said.size(), 1) << heard.all().toStdString();
        EXPECT_EQ(heard.count(u"General"_s), 0) << heard.all().toStdString();
        EXPECT_TRUE(heard.said.front().contains(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name)))
            << heard.all().toStdString();
    }
}

// The arrows on the tab bar say the tab they come to once, by its name; Tab then goes into that
// pane without its name again.
TEST_F(SettingsSpeechTest, TheArrowsOnTheTabsSayTheNewTabAndTabGoesIntoItsPaneWithoutItsNameAgain)
{
    window->tabs().setCurrentIndex(int(SettingsTab::general));
    QApplication::processEvents();
    bar().setFocus(Qt::TabFocusReason);
    TestSupport::OrcaHeard heard;
    QAccessibleEvent where(&bar(), QAccessible::Focus);
    QAccessible::updateAccessibility(&where);
    heard.clear();

    QTest::keyClick(&bar(), Qt::Key_Right);
    ASSERT_EQ(window->tabs().currentIndex(), int(SettingsTab::ai));
    EXPECT_EQ(heard.said, QStringList{u"AI page tab."_s});

    heard.clear();
    QTest::keyClick(&bar(), Qt::Key_Tab);
    ASSERT_TRUE(window->tabs().currentWidget()->isAncestorOf(QApplication::focusWidget()));
    ASSERT_EQ(heard.said.size(), 1) << heard.all().toStdString();
    EXPECT_EQ(heard.count(u"AI page tab"_s), 0) << heard.all().toStdString();
}

}  // namespace
