/*
 * Checks that the text caret stops blinking after ten seconds without input and blinks again at
 * the next key press or click. CaretRest works through the application-wide cursor flash time,
 * where 0 means no blinking. The tests send events through the application, move a manual clock
 * and read the flash time back. As that setting is shared by the whole process, the fixture sets
 * it before each test and restores it afterwards.
 */
#include "system/CaretRest.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QStyleHints>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QStyleHints& hints() { return *QGuiApplication::styleHints(); }

// Sends an event through the application, as the event loop delivers the user's input.
void deliver(QEvent&& event)
{
    // The target is a bare object that CaretRest knows nothing about, so it has to notice input
    // anywhere in the application.
    QObject target;
    QCoreApplication::sendEvent(&target, &event);
}

void pressKey() { deliver(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"))); }

void click()
{
    deliver(QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier));
}

class CaretRestTest : public testing::Test {
protected:
    void SetUp() override { hints().setCursorFlashTime(1000); }
    void TearDown() override { hints().setCursorFlashTime(m_platformFlashTime); }

    ManualClock m_clock;

private:
    // Members are initialised before SetUp() runs, so this holds the platform's value and not the
    // 1000 ms set for the test.
    int m_platformFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
};

TEST_F(CaretRestTest, TheCaretStopsBlinkingTenSecondsAfterTheLastInputAndInputStartsItAgain)
{
    CaretRest rest(m_clock);
    m_clock.advance(9s);
    EXPECT_EQ(hints().cursorFlashTime(), 1000);
    // Input before the rest postpones it to ten seconds after that input.
    pressKey();
    // By now 18 seconds have passed since the start but only 9 since the key press, so the caret
    // still blinks. One more second completes the ten.
    m_clock.advance(9s);
    EXPECT_FALSE(rest.isResting());
    EXPECT_EQ(hints().cursorFlashTime(), 1000);
    m_clock.advance(1s);
    EXPECT_TRUE(rest.isResting());
    EXPECT_EQ(hints().cursorFlashTime(), 0);
    // At rest nothing keeps time.
    EXPECT_EQ(m_clock.pendingTimerCount(), 0);

    struct Input {
        const char* name;
        void (*send)();
    };
    // Each round ends with the caret at rest again, so the click is tested from the same state as
    // the key.
    for (const Input input : {Input{"key", pressKey}, Input{"click", click}}) {
        SCOPED_TRACE(input.name);
        input.send();
        EXPECT_FALSE(rest.isResting());
        EXPECT_EQ(hints().cursorFlashTime(), 1000);
        m_clock.advance(10s);
        EXPECT_EQ(hints().cursorFlashTime(), 0);
    }
}

TEST_F(CaretRestTest, EventsThatAreNotInputLeaveTheCaretAtRest)
{
    CaretRest rest(m_clock);
    m_clock.advance(10s);
    ASSERT_TRUE(rest.isResting());
    for (const QEvent::Type type : {QEvent::Paint, QEvent::Timer, QEvent::UpdateRequest, QEvent::KeyRelease})
        deliver(QEvent(type));
    deliver(QMouseEvent(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier));
    EXPECT_TRUE(rest.isResting());
    EXPECT_EQ(hints().cursorFlashTime(), 0);
}

TEST_F(CaretRestTest, TheEndPutsBackThePlatformsFlashTime)
{
    {
        CaretRest rest(m_clock);
        m_clock.advance(10s);
        ASSERT_EQ(hints().cursorFlashTime(), 0);
    }
    EXPECT_EQ(hints().cursorFlashTime(), 1000);
}

TEST_F(CaretRestTest, ACaretThePlatformDoesNotBlinkIsLeftAlone)
{
    // With blinking already off there is nothing to stop: no timer starts, and isResting() stays
    // false although the flash time is 0. Input must not switch blinking on here.
    hints().setCursorFlashTime(0);
    CaretRest rest(m_clock);
    EXPECT_EQ(m_clock.pendingTimerCount(), 0);
    pressKey();
    m_clock.advance(10s);
    EXPECT_EQ(hints().cursorFlashTime(), 0);
    EXPECT_FALSE(rest.isResting());
}

}  // namespace
