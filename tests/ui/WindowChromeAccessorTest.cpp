/*
 * Checks when an accessor put in a window restyles that window's scroll areas and which knob
 * colour they then get. The fixture gives each test a fresh window, layout and hand-driven clock.
 * Passes queued on the event loop run only inside processEvents, and timed ones only when the
 * clock is advanced, so a test decides which kind may act between two checks. The results are read
 * back through overlays() and hasLightKnob().
 */
#include "ui/shell/WindowChromeAccessor.h"

#include "support/Clock.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

bool overlays(const QAbstractScrollArea& area)
{
    // The bar must also use the very style object of its area, so restyling only one of the two
    // does not count.
    return area.style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, area.verticalScrollBar()) != 0 &&
           area.verticalScrollBar()->style() == area.style();
}

class WindowChromeAccessorTest : public ::testing::Test {
protected:
    WindowChromeAccessorTest() { window.resize(400, 300); }

    // Declared before the window, so it is destroyed after the window and the widgets the window
    // owns.
    ManualClock clock;
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
};

TEST_F(WindowChromeAccessorTest, GivesTheWindowItsChromeAndStylesNestedScrollAreasOnTheNextTurn)
{
    auto* outer = new QScrollArea;
    auto* inner = new QTextEdit;
    auto* content = new QWidget;
    (new QVBoxLayout(content))->addWidget(inner);
    outer->setWidget(content);
    layout->addWidget(outer);
    auto* accessor = new WindowChromeAccessor(&window, clock);
    layout->addWidget(accessor);

    EXPECT_FALSE(overlays(*outer)) << "nothing happens before the event loop runs";
    QApplication::processEvents();
    EXPECT_TRUE(window.autoFillBackground());
    EXPECT_TRUE(overlays(*outer));
    EXPECT_TRUE(overlays(*inner)) << "scroll areas inside scroll areas too";
    EXPECT_EQ(WindowChromeAccessor::hasLightKnob(*inner), false) << "a light window gets a dark knob";
}

// A change of appearance while the window is open turns the knob of every scroll area, with no
// content change and no timer.
TEST_F(WindowChromeAccessorTest, AChangeOfTheWindowsPaletteTurnsTheKnobs)
{
    auto* area = new QTextEdit;
    layout->addWidget(area);
    new WindowChromeAccessor(&window, clock);
    QApplication::processEvents();
    ASSERT_EQ(WindowChromeAccessor::hasLightKnob(*area), false);

    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
    dark.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
    window.setPalette(dark);
    QApplication::processEvents();
    EXPECT_EQ(WindowChromeAccessor::hasLightKnob(*area), true);
    // An empty palette drops the window's own colours, and it inherits the application's again.
    window.setPalette(QPalette());
    QApplication::processEvents();
    EXPECT_EQ(WindowChromeAccessor::hasLightKnob(*area), false);
}

TEST_F(WindowChromeAccessorTest, LateContentIsCaughtByTheDelayedPasses)
{
    new WindowChromeAccessor(&window, clock);
    QApplication::processEvents();

    auto* late = new QListWidget;
    // The list arrives 500 ms after the accessor was made, and the event loop does not run again,
    // so only a timed pass can style it: 500 + 100 = 600 ms.
    clock.advance(500ms);
    layout->addWidget(late);
    EXPECT_FALSE(overlays(*late));
    clock.advance(100ms);
    EXPECT_TRUE(overlays(*late)) << "the 0.6-second pass";
}

TEST_F(WindowChromeAccessorTest, AnAppearanceChangeShowsAfterTheNextContentChange)
{
    auto* accessor = new WindowChromeAccessor(&window, clock);
    auto* list = new QListWidget;
    layout->addWidget(list);
    QApplication::processEvents();
    clock.advance(1s);
    ASSERT_EQ(WindowChromeAccessor::hasLightKnob(*list), false);

    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    window.setPalette(dark);
    // The event loop has not turned since setPalette.
    EXPECT_EQ(WindowChromeAccessor::hasLightKnob(*list), false) << "kept until the next pass";
    accessor->contentChanged();
    QApplication::processEvents();
    EXPECT_EQ(WindowChromeAccessor::hasLightKnob(*list), true);
}

TEST_F(WindowChromeAccessorTest, PassesPendingWhenTheAccessorGoesDoNothing)
{
    auto* accessor = new WindowChromeAccessor(&window, clock);
    QApplication::processEvents();
    auto* late = new QListWidget;
    layout->addWidget(late);
    delete accessor;
    clock.advance(1s);
    // An area no pass has reached has no value at all, which differs from false, the dark knob.
    EXPECT_FALSE(WindowChromeAccessor::hasLightKnob(*late).has_value());
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

}  // namespace
