// A settings pane shown again (Ctrl+Tab away and back, its page tab) runs its searches again, as its
// first showing did; what they come to is heard only where it differs from what was heard before:
// the same models found, the same failure to search the network, are not said again.
#include "SettingsWindowFixture.h"

#include "../HeardAnnouncements.h"

#include "app/SettingsStore.h"
#include "providers/ModelServerBrowser.h"
#include "appstate/SettingsTab.h"
#include "appstate/SettingsViewModel.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "ui/setup/ExpandableRow.h"

#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;
using TestSupport::Heard;
using TestSupport::processEventsUntil;

namespace {

class PaneShownAgainTest : public TestSupport::SettingsWindowFixture {
protected:
    void beforeWindow() override
    {
        m_http.get("/v1/models", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(models.load() == 2 ? R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"}]})"
                                                    : R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"},{"id":"phi4"}]})",
                                 "application/json");
        });
        m_http.start();
        state->settings().setHostedChatEnabled(false);
        state->settings().setBaseURLString(m_http.baseUrl().toString() + u"/v1"_s);
        state->settings().setModel(u"qwen2.5:7b"_s);
    }

    // The AI pane comes to the front (from another pane) and its searches end: the model search,
    // and the network search, which fails as it does where nothing on this computer can search.
    void showAIPane()
    {
        window->tabs().setCurrentIndex(int(SettingsTab::abilities));
        QCoreApplication::processEvents();
        window->tabs().setCurrentIndex(int(SettingsTab::ai));
        QCoreApplication::processEvents();
        for (const QString& name : {u"otherComputerGroup"_s, u"manualEntry"_s}) {
            if (auto* row = window->findChild<ExpandableRow*>(name))
                row->setExpanded(true);
        }
        ServiceBrowserState failed;
        failed.kind = ServiceBrowserState::Kind::failed;
        failed.errorDomain = ServiceBrowserState::ErrorDomain::other;
        failed.errorCode = -1;
        failed.errorDescription = u"Daemon not running"_s;
        ASSERT_TRUE(processEventsUntil([&] {
            return discovery->latest(NetworkComputerBrowser::serviceTypes().first()) != nullptr;
        }));
        for (const QString& type : NetworkComputerBrowser::serviceTypes()) {
            if (auto record = discovery->latest(type))
                record->reportState(failed);
        }
        ASSERT_TRUE(processEventsUntil([&] {
            return window->viewModel().browser().state().kind != ModelServerBrowser::State::Kind::searching;
        }));
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    std::atomic<int> models{2};

private:
    TestSupport::LoopbackHttpServer m_http;
};

TEST_F(PaneShownAgainTest, ItsSearchesAreHeardAgainOnlyWhereTheyCameToSomethingNew)
{
    window->viewModel().setDiscoveryBackend(discovery);
    const QString cannotSearch = u"This computer could not search this network."_s;
    {
        Heard heard;
        showAIPane();
        EXPECT_TRUE(heard.said.contains(u"Found 2 models."_s)) << heard.said.join(u" | ").toStdString();
        EXPECT_TRUE(heard.said.contains(cannotSearch)) << heard.said.join(u" | ").toStdString();
    }
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        Heard heard;
        showAIPane();
        EXPECT_EQ(heard.said, QStringList()) << "nothing new: " << heard.said.join(u" | ").toStdString();
    }
    models = 3;
    Heard heard;
    showAIPane();
    EXPECT_EQ(heard.said, QStringList{u"Found 3 models."_s}) << heard.said.join(u" | ").toStdString();
}

}  // namespace
