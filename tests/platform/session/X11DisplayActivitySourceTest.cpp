// The X11 display activity against an X server of the test's own (Xvfb), and without any display.

#include "platform/session/X11DisplayActivitySource.h"

#include "support/ChildProcess.h"

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

using namespace Qt::StringLiterals;

namespace {

// An Xvfb server on the first free display number, stopped when the object goes.
class VirtualXServer {
public:
    VirtualXServer()
    {
        const QString program = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (program.isEmpty()) {
            m_unavailableReason = "Xvfb is not installed";
            return;
        }
        // Xvfb picks a free display number and writes it to the given descriptor once it listens. The
        // bounds are a guard against a hang: a busy machine may take seconds to start it.
        m_server.start(program, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s,
                                 u"640x480x24"_s});
        if (!m_server.waitForStarted(60000)) {
            m_unavailableReason = "Xvfb did not start";
            return;
        }
        while (!m_server.canReadLine()) {
            if (!m_server.waitForReadyRead(60000)) {
                m_unavailableReason = "Xvfb reported no display number";
                return;
            }
        }
        m_display = ":" + m_server.readLine().trimmed();
    }

    ~VirtualXServer()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(2000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

    const QByteArray& display() const { return m_display; }
    const std::string& unavailableReason() const { return m_unavailableReason; }

private:
    TestSupport::ChildProcess m_server;
    QByteArray m_display;
    std::string m_unavailableReason;
};

TEST(X11DisplayActivitySourceTest, WithoutADisplayNothingIsKnown)
{
    X11DisplayActivitySource source(QByteArray(":48611"));

    EXPECT_EQ(source.idleSeconds(), std::nullopt);
    EXPECT_EQ(source.areDisplaysAsleep(), std::nullopt);
}

class X11DisplayActivitySourceOnXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_server.unavailableReason().empty())
            GTEST_SKIP() << "no X server to ask: " << m_server.unavailableReason();
    }

    VirtualXServer m_server;
};

TEST_F(X11DisplayActivitySourceOnXvfbTest, ReadsTheIdleTime)
{
    X11DisplayActivitySource source(m_server.display());

    const std::optional<double> idle = source.idleSeconds();
    ASSERT_TRUE(idle.has_value());
    EXPECT_GE(*idle, 0.0);
    EXPECT_LT(*idle, 600.0) << "a server that has just started was not idle for ten minutes";
}

// The test switches the displays off and on through its own connection, as a power manager would.
TEST_F(X11DisplayActivitySourceOnXvfbTest, DisplaysSleepWhilePowerSavingHasThemOff)
{
    X11DisplayActivitySource source(m_server.display());
    Display* control = XOpenDisplay(m_server.display().constData());
    ASSERT_NE(control, nullptr);
    int eventBase = 0;
    int errorBase = 0;
    if (!DPMSQueryExtension(control, &eventBase, &errorBase) || !DPMSCapable(control)) {
        XCloseDisplay(control);
        EXPECT_EQ(source.areDisplaysAsleep(), std::nullopt) << "a server without power saving says nothing";
        GTEST_SKIP() << "this X server has no display power management to switch";
    }
    struct Step {
        bool enabled;
        CARD16 level;
        bool asleep;
    };
    for (const Step& step : {Step{true, DPMSModeOn, false}, Step{true, DPMSModeOff, true},
                             Step{true, DPMSModeStandby, true}, Step{true, DPMSModeOn, false},
                             Step{false, DPMSModeOff, false}}) {
        DPMSEnable(control);
        DPMSForceLevel(control, step.level);
        if (!step.enabled)
            DPMSDisable(control);
        XSync(control, 0);
        EXPECT_EQ(source.areDisplaysAsleep(), std::optional<bool>(step.asleep))
            << "enabled " << step.enabled << ", level " << step.level;
    }
    XCloseDisplay(control);
}

}  // namespace
