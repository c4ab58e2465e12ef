/*
 * Checks that text copied by the application is marked as secret and removed from the clipboard
 * after a delay, or at once by clearCopiedText(), the call made on locking. The rule behind most
 * cases is that only the application's own copy may be cleared, never what the user copied since.
 * Both the system clipboard and the pending copy are shared by the whole process, so each test
 * starts by clearing them, and a manual clock stands in for the waiting.
 */
#include "system/Clipboard.h"

#include "support/Clock.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString clipboardText() { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pending copy belongs to no object and can outlive a test, so it is dropped first.
        // The clipboard is then emptied of anything else left on it.
        Clipboard::clearCopiedText();
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }
    ManualClock clock;
};

TEST_F(ClipboardTest, ACopyIsConcealedAndClearedAfterItsDelay)
{
    Clipboard::copyToClipboard(QStringLiteral("the reply"), 120s, clock);
    EXPECT_EQ(clipboardText(), QStringLiteral("the reply"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QString::fromLatin1(Clipboard::concealedType)), QByteArray("secret"));

    clock.advance(119s);
    EXPECT_EQ(clipboardText(), QStringLiteral("the reply"));
    clock.advance(1s);
    EXPECT_TRUE(clipboardText().isEmpty());
}

TEST_F(ClipboardTest, SomethingCopiedSinceIsNeverCleared)
{
    Clipboard::copyToClipboard(QStringLiteral("ours"), 120s, clock);
    // The clear is still pending when the user's text arrives. At 120 seconds it must see that the
    // clipboard no longer holds the application's copy and leave it alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own copy"));
    clock.advance(120s);
    EXPECT_EQ(clipboardText(), QStringLiteral("the user's own copy"));
    Clipboard::clearCopiedText();
    EXPECT_EQ(clipboardText(), QStringLiteral("the user's own copy")) << "locking leaves others' copies alone";
}

TEST_F(ClipboardTest, LockingClearsAPendingCopyAtOnceAndCancelsTheTimer)
{
    Clipboard::copyToClipboard(QStringLiteral("private words"), 120s, clock);
    Clipboard::clearCopiedText();
    EXPECT_TRUE(clipboardText().isEmpty());

    QGuiApplication::clipboard()->setText(QStringLiteral("later copy by the user"));
    clock.advance(200s);
    EXPECT_EQ(clipboardText(), QStringLiteral("later copy by the user")) << "the cancelled timer never fires";
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

TEST_F(ClipboardTest, ANewCopyReplacesTheEarlierOnesClear)
{
    Clipboard::copyToClipboard(QStringLiteral("first"), 120s, clock);
    clock.advance(100s);
    Clipboard::copyToClipboard(QStringLiteral("second"), 120s, clock);
    // This is 130 seconds after the first copy, past its own deadline, but 30 after the second.
    // Another 90 seconds complete the second copy's 120.
    clock.advance(30s);
    EXPECT_EQ(clipboardText(), QStringLiteral("second")) << "the first copy's clear was cancelled";
    clock.advance(90s);
    EXPECT_TRUE(clipboardText().isEmpty());
}

TEST_F(ClipboardTest, LockingWithNoCopyOfOursPendingLeavesTheClipboardAlone)
{
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"nothing copied", [] {}},
        {"our copy already cleared by its timer",
         [this] {
             Clipboard::copyToClipboard(QStringLiteral("ours"), 120s, clock);
             clock.advance(120s);
         }},
        {"our copy already cleared by an earlier lock",
         [] {
             // The real clock will do here, because the copy is cleared at once and its delay
             // never has to pass.
             Clipboard::copyToClipboard(QStringLiteral("ours"), 120s, Clock::system());
             Clipboard::clearCopiedText();
         }},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so SetUp() is called by hand to give each an empty
        // clipboard with no copy pending.
        SetUp();
        c.before();
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's own copy"));
        Clipboard::clearCopiedText();
        EXPECT_EQ(clipboardText(), QStringLiteral("the user's own copy")) << c.name;
    }
}

}  // namespace
