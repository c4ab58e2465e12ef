#include "PrivateMdnsNetwork.h"

#include "appstate/AppStateFixture.h"
#include "appstate/OnboardingViewModel.h"
#include "appstate/SettingsViewModel.h"
#include "platform/zeroconf/AvahiServiceBrowserBackend.h"
#include "providers/NetworkComputerBrowser.h"
#include "store/InMemoryKeychainService.h"
#include "support/EventLoop.h"
#include "ui/onboarding/OnboardingOtherComputerSection.h"
#include "ui/settings/AISettingsView.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace {

// Which list is under test.
enum class ComputerList { AIPane, Welcome };
void PrintTo(ComputerList list, std::ostream* out)
{
    *out << (list == ComputerList::AIPane ? "the AI pane's" : "the welcome's");
}

// The lists of the computers of the network (the AI pane's and the welcome's), over the Avahi
// daemon of a network of the test's own: what a list says when the daemon goes away while it is open.
class ComputerListDaemonTest : public TestSupport::AppStateFixture, public testing::WithParamInterface<ComputerList> {
protected:
    void SetUp() override
    {
        if (QString problem = network.startNamespace(); !problem.isEmpty())
            GTEST_SKIP() << "No private network namespace for the Avahi test (" << problem.toStdString()
                         << "); the list over the Avahi daemon is not tested here.";
        if (QString problem = network.startBus(); !problem.isEmpty())
            GTEST_SKIP() << "No private bus for the Avahi test: " << problem.toStdString();
        const QString problem = network.startDaemon();
        if (problem.contains(u"not installed"_s))
            GTEST_SKIP() << problem.toStdString();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        announce();
        if (HasFatalFailure())
            return;

        AppStateFixture::SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        build(std::move(deps));
        viewModel = std::make_unique<SettingsViewModel>(*state);
        viewModel->setDiscoveryBackend(backend);
    }
    void TearDown() override
    {
        pane.reset();
        viewModel.reset();
        welcome.reset();
        if (state)
            AppStateFixture::TearDown();
    }

    void announce()
    {
        ASSERT_EQ(network.publishAddress(u"studio-box.local"_s, u"10.213.0.8"_s), QString());
        ASSERT_EQ(network.publish(u"Studio"_s, u"_ssh._tcp"_s, 22, u"studio-box.local"_s), QString());
    }

    // Shows the list under test, searching, and gives the browser behind it.
    NetworkComputerBrowser& openList()
    {
        if (GetParam() == ComputerList::AIPane) {
            pane = std::make_unique<AISettingsView>(*viewModel);
            pane->resize(640, 1400);
            pane->show();
            pane->findChild<ExpandableRow*>(u"otherComputerGroup"_s)->setExpanded(true);
            return viewModel->networkBrowser();
        }
        welcome = std::make_unique<OnboardingViewModel>(*state, backend);
        pane = std::make_unique<OnboardingOtherComputerSection>(*welcome);
        pane->resize(640, 600);
        pane->show();
        welcome->networkBrowser().start();
        return welcome->networkBrowser();
    }

    // What the list's status says, and whether it offers Try Again; empty while it shows nothing.
    QString status() const
    {
        const QWidget* view = pane->findChild<QWidget*>(u"networkDiscoveryStatus"_s);
        if (!view || !view->isVisibleTo(pane.get()))
            return {};
        for (const QLabel* label : view->findChildren<QLabel*>(u"discoveryStatusText"_s)) {
            if (label->isVisibleTo(pane.get()))
                return label->text();
        }
        return {};
    }
    QPushButton* tryAgain() const
    {
        for (QPushButton* button : pane->findChildren<QPushButton*>(u"discoveryTryAgain"_s)) {
            if (button->isVisibleTo(pane.get()))
                return button;
        }
        return nullptr;
    }
    bool lists(const QString& host) const
    {
        // Rows of an earlier list are hidden at once and deleted later.
        const auto rows = pane->findChildren<QPushButton*>(u"computer:"_s + host);
        return std::any_of(rows.begin(), rows.end(), [this](const QPushButton* row) { return row->isVisibleTo(pane.get()); });
    }

    PrivateMdnsNetwork network;
    std::shared_ptr<AvahiServiceBrowserBackend> backend = std::make_shared<AvahiServiceBrowserBackend>();
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<OnboardingViewModel> welcome;
    // The list under test: the AI pane, or the welcome's section.
    std::unique_ptr<QWidget> pane;
};

// A list that found a computer and settled says so when the daemon goes away, above the computer it
// found, heard once by a screen reader; Try Again lists it again once the daemon is back.
TEST_P(ComputerListDaemonTest, ASettledListSaysSoWhenTheDaemonStopsAndTryAgainListsAgain)
{
    NetworkComputerBrowser& browser = openList();
    ASSERT_TRUE(processEventsUntil([&] { return lists(u"studio-box.local"_s); }));
    // The search settles: the list stays open, its browsers still run.
    clock.advance(NetworkComputerBrowser::activePhase);
    ASSERT_FALSE(browser.isBrowsing());
    EXPECT_EQ(status(), QString()) << "a settled list with computers shows no status";

    // The daemon goes away: every browser fails, and the list says so at once, with its Try Again.
    const QString failure = u"This computer could not search this network."_s;
    QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    network.stopDaemon();
    ASSERT_TRUE(processEventsUntil([&] { return status() == failure; })) << status().toStdString();
    EXPECT_TRUE(tryAgain());
    EXPECT_TRUE(lists(u"studio-box.local"_s));
    // Said once, whatever else the failure changes (the search's state, the list) after it.
    ASSERT_TRUE(processEventsUntil([&] { return !said.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(said.count(), 1);
    EXPECT_EQ(said.value(0).value(0).toString(), failure);

    // The daemon is back: Try Again searches anew and lists the computer, without the failure.
    ASSERT_EQ(network.startDaemon(), QString());
    announce();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(processEventsUntil([&] { return !backend->announcedHostNames().isEmpty(); }));
    ASSERT_TRUE(tryAgain());
    QTest::mouseClick(tryAgain(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return lists(u"studio-box.local"_s) && status().isEmpty(); }))
        << status().toStdString();
    EXPECT_EQ(browser.browseFailure(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Lists, ComputerListDaemonTest, testing::Values(ComputerList::AIPane, ComputerList::Welcome),
                         [](const testing::TestParamInfo<ComputerList>& param) {
                             return std::string(param.param == ComputerList::AIPane ? "AIPane" : "Welcome");
                         });

}  // namespace
