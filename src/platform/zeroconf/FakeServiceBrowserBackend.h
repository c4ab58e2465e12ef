#pragma once

#include "platform/zeroconf/ServiceBrowser.h"

#include <memory>
#include <vector>

// A backend whose browsers report only what a test tells them to.
class FakeServiceBrowserBackend final : public ServiceBrowserBackend {
public:
    // What the test sees of one created browser; it outlives the browser.
    struct Record {
        QString type;
        QString domain;
        ServiceBrowser::ResultsHandler onResults;
        ServiceBrowser::StateHandler onState;
        bool started = false;
        bool cancelled = false;
        bool destroyed = false;

        // Calls the browser's handlers as the platform would (also after cancel, to model a late report).
        void reportResults(const QList<ServiceBrowseResult>& results) const { onResults(results); }
        void reportState(const ServiceBrowserState& state) const { onState(state); }
    };

    std::unique_ptr<ServiceBrowser> createBrowser(const QString& type, const QString& domain,
                                                  ServiceBrowser::ResultsHandler onResults,
                                                  ServiceBrowser::StateHandler onState) override;

    QStringList announcedHostNames() override { return hostNames; }
    // What announcedHostNames() gives; a test may change it at any time.
    QStringList hostNames;

    // Every browser created so far, oldest first.
    const std::vector<std::shared_ptr<Record>>& records() const { return m_records; }
    // The newest browser for `type`; null when none was created.
    std::shared_ptr<Record> latest(const QString& type) const;

private:
    std::vector<std::shared_ptr<Record>> m_records;
};
