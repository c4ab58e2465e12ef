#pragma once

#include "platform/zeroconf/ServiceBrowser.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

// A backend whose browsers and resolvers report only what a test tells them to.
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

    // What the test sees of one created resolver; it outlives the resolver.
    struct ResolverRecord {
        ServiceBrowseResult service;
        ServiceResolver::Handler onResolved;
        bool started = false;
        bool cancelled = false;
        bool destroyed = false;

        // Calls the resolver's handler as the platform would (also after cancel, to model a late
        // report): a resolution, or nothing for a service that cannot be resolved.
        void answer(const std::optional<ServiceResolution>& resolution) const { onResolved(resolution); }
    };

    std::unique_ptr<ServiceBrowser> createBrowser(const QString& type, const QString& domain,
                                                  ServiceBrowser::ResultsHandler onResults,
                                                  ServiceBrowser::StateHandler onState) override;
    std::unique_ptr<ServiceResolver> createResolver(const ServiceBrowseResult& service,
                                                    ServiceResolver::Handler onResolved) override;

    // How resolvers answer when they start, by service name: the resolution given here, nothing for a
    // name mapped to nothing (a service that cannot be resolved). A service not named here cannot be
    // resolved either, unless holdUnnamed is set: then its resolver waits for the test's answer().
    std::map<QString, std::optional<ServiceResolution>> resolutions;
    bool holdUnnamed = false;

    QStringList announcedHostNames() override { return hostNames; }
    // What announcedHostNames() gives; a test may change it at any time.
    QStringList hostNames;

    // Every browser created so far, oldest first.
    const std::vector<std::shared_ptr<Record>>& records() const { return m_records; }
    // The newest browser for `type`; null when none was created.
    std::shared_ptr<Record> latest(const QString& type) const;
    // Every resolver created so far, oldest first.
    const std::vector<std::shared_ptr<ResolverRecord>>& resolverRecords() const { return m_resolverRecords; }

private:
    std::vector<std::shared_ptr<Record>> m_records;
    std::vector<std::shared_ptr<ResolverRecord>> m_resolverRecords;
};
