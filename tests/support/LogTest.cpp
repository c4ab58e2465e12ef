/*
 * Checks the logging front end from two sides: the strings that Log::format and
 * Log::escapedControls return, and the messages the loggers hand to Qt, read back through a
 * message handler installed for the test. Two scope guards look after process-wide state, the
 * switch that shows private arguments and the installed handler, and put the earlier value back
 * when their scope ends. A test that formats or logs text sets the switch first, so its result
 * does not hang on what ran before it.
 */
#include "support/Log.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Captures what reaches Qt's message handler.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString text;
    };
    // The target is set before the handler is swapped in, so the first message to arrive already
    // finds it. Keep one capture alive at a time, as the pointer holds a single target.
    LogCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    std::vector<Line> lines;

private:
    // Qt takes a plain function pointer as its handler, which cannot carry an object, so handle()
    // finds the capture through this static. It is returned by reference because the constructor
    // and destructor also assign it.
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (instance())
            instance()->lines.push_back({type, QString::fromUtf8(context.category), text});
    }
    QtMessageHandler m_previous;
};

// m_was is initialised before the constructor's body runs, so it holds the setting from before the
// change. Guards in nested scopes therefore unwind to the right value.
struct PrivacyGuard {
    explicit PrivacyGuard(bool visible) : m_was(Log::privateDataVisible()) { Log::setPrivateDataVisible(visible); }
    ~PrivacyGuard() { Log::setPrivateDataVisible(m_was); }
    bool m_was;
};

TEST(LogTest, TheEightCategoriesLiveUnderTheBundleIdentifier)
{
    const struct {
        const Log::Logger& logger;
        const char* category;
    } cases[] = {
        {Log::app(), "app"},
        {Log::aiProvider(), "ai-provider"},
        {Log::audio(), "audio"},
        {Log::documents(), "documents"},
        {Log::persistence(), "persistence"},
        {Log::windowing(), "windowing"},
        {Log::shortcuts(), "shortcuts"},
        {Log::permissions(), "permissions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.logger.name(), QString::fromUtf8(c.category));
        EXPECT_EQ(QByteArray(c.logger.category().categoryName()), QByteArray("app.zaravel.Lumaret.") + c.category);
    }
    // Compares addresses, not names: an equal copy of the logger would fail here.
    EXPECT_EQ(&Log::makeLogger("app"), &Log::app()) << "one logger per category";
}

TEST(LogTest, TextArgumentsArePrivateUnlessMarkedPublic)
{
    PrivacyGuard hidden(false);
    EXPECT_EQ(Log::format(u"Local runtime restart failed: %1", QStringLiteral("exit 9 at /home/ana")),
              QStringLiteral("Local runtime restart failed: <private>"));
    // Numbers and booleans show without a mark; only text needs Log::pub. The byte count is a
    // qint64 because 4,700,000,000 does not fit in 32 bits.
    EXPECT_EQ(Log::format(u"Pulled model %1 (%2 bytes, verified %3)", Log::pub("llama3:8b"), qint64(4'700'000'000), true),
              QStringLiteral("Pulled model llama3:8b (4700000000 bytes, verified true)"));
    EXPECT_EQ(Log::format(u"%1 %2", "plain char text", std::string_view("view")), QStringLiteral("<private> <private>"));
}

TEST(LogTest, PrivateArgumentsShowWhenDebuggingIsOn)
{
    PrivacyGuard visible(true);
    EXPECT_EQ(Log::format(u"Failed: %1", QStringLiteral("timeout")), QStringLiteral("Failed: timeout"));
}

TEST(LogTest, AnArgumentsTextIsNeverReadAsAPlaceholder)
{
    PrivacyGuard visible(true);
    // Filling the placeholders one after another would turn the pattern into "%2 then %2" and then
    // "5 then 5". The expected text holds only if inserted text is not scanned again.
    EXPECT_EQ(Log::format(u"%1 then %2", Log::pub("%2"), 5), QStringLiteral("%2 then 5"));
    // A percent sign without a number stays as it is, and so does %3 when there is only one
    // argument.
    EXPECT_EQ(Log::format(u"100% done, %3 missing", 1), QStringLiteral("100% done, %3 missing"));
}

TEST(LogTest, OutsideTextCannotBreakOrForgeALogLine)
{
    // A server's message or a program's output may carry line breaks and other control characters.
    const struct {
        QString outside;
        QString logged;
    } cases[] = {
        {QStringLiteral("boom\n2026-01-01 app: Unlocked"), QStringLiteral("boom\\n2026-01-01 app: Unlocked")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
        {QStringLiteral("bell\a esc\x1b[31m del\x7f"), QStringLiteral("bell\\u0007 esc\\u001B[31m del\\u007F")},
        {QString::fromUtf16(u"next\u0085line\u2028sep\u2029par"), QStringLiteral("next\\u0085line\\u2028sep\\u2029par")},
        {QString::fromUtf16(u"plain caf\u00E9 \U0001F600 100% \\ back"), QString::fromUtf16(u"plain caf\u00E9 \U0001F600 100% \\ back")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Log::escapedControls(c.outside), c.logged);
        // With private text shown, the unmarked argument and the public one must come out equally
        // escaped.
        PrivacyGuard visible(true);
        EXPECT_EQ(Log::format(u"Failed: %1", c.outside), QStringLiteral("Failed: ") + c.logged);
        EXPECT_EQ(Log::format(u"Failed: %1", Log::pub(c.outside)), QStringLiteral("Failed: ") + c.logged);
    }

    PrivacyGuard hidden(false);
    LogCapture capture;
    Log::shortcuts().error(u"shortcuts list failed (%1): %2", 1, Log::pub(QStringLiteral("no\napp: forged")));
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text, QStringLiteral("shortcuts list failed (1): no\\napp: forged"));
    EXPECT_FALSE(capture.lines[0].text.contains(u'\n'));
}

TEST(LogTest, LinesReachTheHandlerWithTheirCategoryAndLevel)
{
    PrivacyGuard hidden(false);
    // Declared after the guard, so the old handler is back before the privacy switch is restored.
    LogCapture capture;
    Log::app().notice(u"Application started (%1)", Log::pub("0.1.0"));
    Log::persistence().error(u"Store failed to open: %1", QStringLiteral("disk I/O error"));
    Log::aiProvider().fault(u"Turn token mismatch");

    ASSERT_EQ(capture.lines.size(), 3u);
    // The levels shift on the way to Qt: notice arrives as info, error as warning and fault as
    // critical.
    EXPECT_EQ(capture.lines[0].type, QtInfoMsg);
    EXPECT_EQ(capture.lines[0].category, QStringLiteral("app.zaravel.Lumaret.app"));
    EXPECT_EQ(capture.lines[0].text, QStringLiteral("Application started (0.1.0)"));
    EXPECT_EQ(capture.lines[1].type, QtWarningMsg);
    EXPECT_EQ(capture.lines[1].text, QStringLiteral("Store failed to open: <private>"));
    EXPECT_EQ(capture.lines[2].type, QtCriticalMsg);
}

}  // namespace
