// The Shortcuts runner against our real `shortcuts` command and a folder of scripts that print, fail,
// hang and ignore SIGTERM. The time limits follow a manual clock, so nothing here waits 20 seconds.

#include "DesktopPrinters.h"
#include "WorkerCall.h"

#include "agent/DesktopActionError.h"
#include "agent/DesktopActionService.h"
#include "platform/shortcuts/ShortcutsProcessCommand.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <map>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

using Result = std::variant<QString, DesktopActionError>;

// Sets up one folder for scripts, one for the marks they leave and one for input files, and points
// the real command at the first through XDG_DATA_HOME. run() waits for its result, while start()
// leaves the call open so that a test can move the clock in between.
class ShortcutsScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShortcutsProcessCommand::Options options;
        options.extraEnvironment = {{"XDG_DATA_HOME", QFile::encodeName(m_home.path())},
                                    {"MARKS", QFile::encodeName(m_marks.path())}};
        // The command's time limits become timers on the manual clock and fire only when a test
        // advances it.
        options.startTimer = [this](Clock::Duration after, std::function<void()> fire) {
            return m_clock.startTimer(after, std::move(fire));
        };
        auto command = std::make_shared<ShortcutsProcessCommand>(options);
        // Skipping returns from SetUp and the test body does not run, so m_service may stay null.
        if (!command->isExecutable())
            GTEST_SKIP() << "the shortcuts command was not built at " << command->executablePath().toStdString();
        DesktopActionService::Backends backends;
        backends.shortcuts = command;
        backends.shortcutInputFolder = m_inputs.path();
        m_service = std::make_unique<DesktopActionService>(std::move(backends));

        script(u"Say \"Hi\" it's me.sh"_s, "printf 'out one\\n'\nprintf 'to stderr\\n' >&2\nprintf 'out two\\n'\n");
        script(u"Echo Input.sh"_s, "printf 'got: '\ncat\n");
        script(u"Fail.sh"_s, "echo 'something broke' >&2\nexit 3\n");
        // `exec` puts sleep in the shell's place, so the signal that ends the script ends the
        // sleep too and leaves no child behind.
        script(u"Hang.sh"_s, "touch \"$MARKS/hang\"\nexec sleep 1000\n");
        // The trap is set before "started" is written, so that mark proves SIGTERM will be caught.
        // The shell runs the trap between commands, hence the short sleeps, and then the loop goes
        // on.
        script(u"Stubborn.sh"_s,
               "trap 'echo term >> \"$MARKS/stubborn\"' TERM\ntouch \"$MARKS/started\"\n"
               "while :; do sleep 1; done\n");
    }

    void script(const QString& name, const QByteArray& body)
    {
        const QString path = m_home.write(u"app.zaravel.Lumaret/Shortcuts/"_s + name, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    Result run(const QString& name, std::optional<QString> input = std::nullopt)
    {
        try {
            return DesktopTest::onWorker([&] { return m_service->runShortcut(name, input, {}); });
        } catch (const DesktopActionError& error) {
            return error;
        }
    }

    std::unique_ptr<DesktopTest::Pending<Result>> start(const QString& name, std::optional<QString> input)
    {
        // Name and input are captured by value, since start() returns while the call may still be
        // running. The error is caught inside the call, so result() gives it as a value.
        return std::make_unique<DesktopTest::Pending<Result>>([this, name, input]() -> Result {
            try {
                return m_service->runShortcut(name, input, {});
            } catch (const DesktopActionError& error) {
                return error;
            }
        });
    }

    bool marked(const QString& name) const { return QFile::exists(m_marks.filePath(name)); }
    bool inputsLeft() const { return !QDir(m_inputs.path()).entryList(QDir::Files).isEmpty(); }

    ManualClock m_clock;
    TestSupport::TemporaryFolder m_home;
    TestSupport::TemporaryFolder m_marks;
    TestSupport::TemporaryFolder m_inputs;
    // Declared last and so destroyed first, while the clock its command uses still exists.
    std::unique_ptr<DesktopActionService> m_service;
};

TEST_F(ShortcutsScripts, ListsTheScriptsByName)
{
    // Names come without ".sh" and sorted, not in the order in which SetUp wrote the scripts.
    EXPECT_EQ(DesktopTest::onWorker([&] { return m_service->listShortcuts({}); }),
              (QStringList{u"Echo Input"_s, u"Fail"_s, u"Hang"_s, u"Say \"Hi\" it's me"_s, u"Stubborn"_s}));
}

TEST_F(ShortcutsScripts, EveryListedNameRunsWhateverBlanksItsFileNameHas)
{
    // The listing shows these names trimmed, U+3000 included, yet running a trimmed name must
    // still find the padded file.
    script(u" Padded  .sh"_s, "echo padded");
    script(u"\u3000Wide\u3000.sh"_s, "echo wide");
    script(u"Tab\t.sh"_s, "echo tab");
    // Names that cannot be one line of the listing are not listed at all.
    script(u"Line\u2028Break.sh"_s, "echo line");
    script(u"Paragraph\u2029.sh"_s, "echo paragraph");
    script(u"Next\u0085Line.sh"_s, "echo next");
    script(u"New\nLine.sh"_s, "echo new");

    const QStringList names = DesktopTest::onWorker([&] { return m_service->listShortcuts({}); });
    EXPECT_EQ(names, (QStringList{u"Echo Input"_s, u"Fail"_s, u"Hang"_s, u"Padded"_s, u"Say \"Hi\" it's me"_s,
                                  u"Stubborn"_s, u"Tab"_s, u"Wide"_s}));
    const std::map<QString, QString> outputs{{u"Padded"_s, u"padded"_s}, {u"Tab"_s, u"tab"_s}, {u"Wide"_s, u"wide"_s}};
    for (const auto& [name, output] : outputs) {
        ASSERT_TRUE(names.contains(name));
        EXPECT_EQ(run(name), Result(u"Ran the \u201c"_s + name + u"\u201d shortcut. It returned: "_s + output));
    }
}

TEST_F(ShortcutsScripts, APrintingScriptReturnsBothStreamsInOrder)
{
    // The request differs in case and has a typographic apostrophe, yet it matches. The script
    // writes to standard error between two output lines, and the text must keep that place.
    EXPECT_EQ(run(u"say \"hi\" it’s me"_s),
              Result(u"Ran the “Say \"Hi\" it's me” shortcut. It returned: out one\nto stderr\nout two"_s));
}

TEST_F(ShortcutsScripts, TheInputReachesTheScriptAndIsRemoved)
{
    // The script copies its standard input, so this shows that shell syntax in the text is neither
    // expanded nor run.
    EXPECT_EQ(run(u"Echo Input"_s, u"a line; $(not run) `nor this`"_s),
              Result(u"Ran the “Echo Input” shortcut. It returned: got: a line; $(not run) `nor this`"_s));
    EXPECT_FALSE(inputsLeft());
}

TEST_F(ShortcutsScripts, AFailingScriptIsShortcutFailed)
{
    // Neither the script's exit status 3 nor its message on standard error is part of the error.
    EXPECT_EQ(run(u"Fail"_s), Result(DesktopActionError::shortcutFailed()));
}

TEST_F(ShortcutsScripts, AHangingScriptIsStoppedAtTheTimeLimit)
{
    auto pending = start(u"hang"_s, u"input"_s);
    // The mark shows that the listing is over and the script is running; the single timer shows
    // that its limit is set. If the clock moved before the timer existed, the limit would not
    // fire.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return marked(u"hang"_s) && m_clock.pendingTimerCount() == 1; }));
    EXPECT_FALSE(pending->isDone());

    m_clock.advance(std::chrono::seconds(20));

    // The error gives the listed name "Hang", not the requested "hang".
    EXPECT_EQ(pending->result(), Result(DesktopActionError::shortcutTimedOut(u"Hang"_s)));
    EXPECT_FALSE(inputsLeft());
}

TEST_F(ShortcutsScripts, AScriptIgnoringSigtermIsKilledAfterTheGracePeriod)
{
    auto pending = start(u"Stubborn"_s, std::nullopt);
    ASSERT_TRUE(
        TestSupport::processEventsUntil([&] { return marked(u"started"_s) && m_clock.pendingTimerCount() == 1; }));

    // Twenty seconds bring SIGTERM, which the trap records while the script goes on, so the call
    // stays open. Two more seconds end the grace period and the script is killed, and the result
    // is still a timeout.
    m_clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return marked(u"stubborn"_s); }));
    EXPECT_FALSE(pending->isDone()) << "the script outlived SIGTERM";

    m_clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(pending->result(), Result(DesktopActionError::shortcutTimedOut(u"Stubborn"_s)));
}

}  // namespace
