// A real screen glance on a virtual X server: another program shows known text, the glancing program
// shows text of its own, and the glance reads the first without the second.

#include "VirtualXServer.h"

#include "BuildPaths.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs of white space as single spaces, so line breaks do not matter to a comparison.
QString simplified(const QString& text)
{
    return QString(text).replace(QRegularExpression(u"\\s+"_s), u" "_s).trimmed();
}

// How long the glancing child may take: it reads the screen twice, and under the thread sanitizer
// recognition runs many times slower (its test time limit is raised to match).
#ifdef LUMARET_TSAN
constexpr int glanceLimitMs = 480000;
#else
constexpr int glanceLimitMs = 90000;
#endif

TEST(ScreenGlanceOnX11, ReadsOtherWindowsAndLeavesOursOut)
{
    DesktopTest::VirtualXServer server;
    if (!server.unavailableReason().empty())
        GTEST_SKIP() << "no X server to capture: " << server.unavailableReason();

    const QString known = u"Reading order starts at the top line\\nand continues with the second one"_s;
    const QString own = u"PRIVATE OWN WINDOW CONTENT"_s;

    TestSupport::ChildProcess shower;
    shower.setProcessEnvironment(DesktopTest::programEnvironment(server.display()));
    shower.start(QStringLiteral(SCREEN_GLANCE_PROBE), {u"show"_s, known});
    ASSERT_TRUE(shower.waitForStarted(10000));
    while (!shower.canReadLine())
        ASSERT_TRUE(shower.waitForReadyRead(30000)) << shower.readAllStandardError().toStdString();
    ASSERT_EQ(shower.readLine().trimmed(), "shown");

    TestSupport::ChildProcess glancer;
    glancer.setProcessEnvironment(DesktopTest::programEnvironment(server.display()));
    glancer.start(QStringLiteral(SCREEN_GLANCE_PROBE), {u"glance"_s, own});
    ASSERT_TRUE(glancer.waitForFinished(glanceLimitMs));
    ASSERT_EQ(glancer.exitCode(), 0) << glancer.readAllStandardError().toStdString();
    const QJsonObject report = QJsonDocument::fromJson(glancer.readAllStandardOutput()).object();

    shower.kill();
    shower.waitForFinished(5000);

    // Our window really was on the screen: a plain screenshot reads it.
    EXPECT_TRUE(simplified(report.value(u"visible"_s).toString()).contains(own))
        << report.value(u"visible"_s).toString().toStdString();
    ASSERT_TRUE(report.contains(u"glance"_s)) << report.value(u"error"_s).toString().toStdString();
    const QString glanced = report.value(u"glance"_s).toString();
    EXPECT_TRUE(glanced.contains(u"Reading order starts at the top line\nand continues with the second one"_s))
        << glanced.toStdString();
    EXPECT_FALSE(simplified(glanced).contains(u"PRIVATE"_s)) << glanced.toStdString();
    EXPECT_TRUE(report.value(u"restored"_s).toBool());
}

}  // namespace
