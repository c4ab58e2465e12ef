// The application's windows on a laptop's screen (1366 by 768) under a real window manager (openbox
// on a virtual X server), checked from the X server: each window's frame, the window manager's title
// bar and borders included, lies inside the screen's work area, in the tallest state of the window; a
// pane that opens a section scrolls instead of making the window run past the screen's edge; the
// ledger sheets' tables show their last column whole. Skips when Xvfb or openbox is not installed
// (scripts/setup installs both).

#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include "BuildPaths.h"

#include <QtCore/QProcessEnvironment>
#include <QtCore/QRect>

#include <gtest/gtest.h>

#include "OpenboxDesktop.h"

#include <optional>

using namespace Qt::StringLiterals;
using DesktopTest::describe;
using DesktopTest::nextLine;
using DesktopTest::OpenboxDesktop;
using DesktopTest::waitMilliseconds;

namespace {

// One step of the fit child: the window it stands for, where the program has it, and what else it said.
struct Step {
    QString name;
    QString title;
    QRect content;
    QStringList more;
};

std::optional<Step> parse(const QByteArray& line)
{
    // The titles have spaces: the four numbers follow the title, and what else was said follows them.
    const QStringList words = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
    for (int at = 2; at + 4 <= words.size(); ++at) {
        bool numbers = true;
        int values[4] = {};
        for (int i = 0; i < 4; ++i) {
            bool number = false;
            values[i] = words.at(at + i).toInt(&number);
            numbers = numbers && number;
        }
        if (!numbers)
            continue;
        Step step;
        step.name = words.first();
        step.title = words.mid(1, at - 1).join(u' ');
        step.content = QRect(values[0], values[1], values[2], values[3]);
        step.more = words.mid(at + 4);
        return step;
    }
    return std::nullopt;
}

TEST(WindowFitOnDesktopTest, EveryWindowAndItsTitleBarStayOnALaptopScreen)
{
    TestSupport::TemporaryFolder temp;
    OpenboxDesktop desktop(temp.filePath(u"wm"_s), u"1366x768x24"_s);
    if (!desktop.unavailableReason().empty())
        GTEST_SKIP() << desktop.unavailableReason();

    QProcessEnvironment temporary;
    temporary.insert(u"TMPDIR"_s, temp.path());
    temporary.insert(u"XDG_RUNTIME_DIR"_s, temp.path());
    TestSupport::ChildProcess child;
    ASSERT_TRUE(DesktopTest::startOnDisplay(child, QStringLiteral(FIT_CHILD_PATH), desktop.display(), temporary))
        << child.errorString().toStdString();

    const QRect area = desktop.workArea();
    const QStringList steps{u"main"_s, u"settings"_s, u"privacy"_s, u"ai"_s, u"proof"_s, u"ledger"_s, u"welcome"_s};
    for (const QString& expected : steps) {
        SCOPED_TRACE(expected.toStdString());
        const QByteArray line = nextLine(child).value_or(QByteArray());
        const std::optional<Step> step = parse(line);
        ASSERT_TRUE(step && step->name == expected) << "the program said: " << line.toStdString();

        // Once the window manager has put the window where the program has it, its frame is inside
        // the work area: the program's idea of its place is the real one, and that place fits.
        Window window = 0;
        const bool inside = desktop.waitFor([&] {
            window = desktop.windowTitled(step->title);
            return window && desktop.clientOf(window) == step->content && area.contains(desktop.frameOf(window));
        });
        EXPECT_TRUE(inside) << step->title.toStdString() << ": the program has its content at "
                            << describe(step->content) << ", the X server at " << describe(desktop.clientOf(window))
                            << ", its frame at " << describe(desktop.frameOf(window)) << " on "
                            << describe(area);
        EXPECT_LT(desktop.frameOf(window).top(), desktop.clientOf(window).top()) << "the frame has a title bar";

        if (expected == u"ai"_s) {
            EXPECT_EQ(step->more, QStringList{u"scrolls"_s}) << "the opened section makes the pane scroll";
        }
        if (expected == u"proof"_s || expected == u"ledger"_s) {
            ASSERT_EQ(step->more.size(), 2) << line.toStdString();
            EXPECT_LE(step->more.at(0).toInt(), step->more.at(1).toInt())
                << "the table's last column ends at " << step->more.at(0).toStdString() << ", past its edge at "
                << step->more.at(1).toStdString();
        }
        child.write("next\n");
    }
    EXPECT_EQ(nextLine(child), QByteArray("done"));
    EXPECT_TRUE(child.waitForFinished(waitMilliseconds));
    EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
