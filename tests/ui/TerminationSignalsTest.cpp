#include "ui/shell/TerminationSignals.h"

#include "support/EventLoop.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace {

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

}  // namespace
