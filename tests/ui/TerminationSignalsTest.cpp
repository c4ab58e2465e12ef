#include "ui/shell/TerminationSignals.h"

#include "support/EventLoop.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;

// Refuses to close, as the main window does while it asks whether to drop an open Ghost chat.
class RefusingWindow final : public QWidget {
public:
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        event->ignore();
    }
};

TEST(TerminationSignalsTest, ATerminationSignalArrivesOnTheMainThreadInsteadOfKillingTheProcess)
{
    TerminationSignals signals_;
    QSignalSpy spy(&signals_, &TerminationSignals::terminationRequested);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);

    ::raise(SIGHUP);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return spy.count() == 2; }));
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGHUP);
}

TEST(TerminationSignalsTest, ATerminationSignalEndsTheApplicationWithoutAskingItsWindows)
{
    RefusingWindow window;
    window.show();
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, qApp, &TerminationSignals::endApplication);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);

    // The signal comes while a question runs an event loop of its own.
    int questionResult = -1;
    QTimer::singleShot(0, qApp, [&questionResult] {
        QEventLoop question;
        QTimer::singleShot(0, &question, [] { ::raise(SIGTERM); });
        questionResult = question.exec();
    });
    // Only reached when the signal did not end the loops: the test then fails instead of hanging.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    stuck.start(20s);

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(questionResult, 0);
    EXPECT_EQ(window.closeRequests, 0);
    EXPECT_EQ(aboutToQuit.count(), 1);
}

}  // namespace
