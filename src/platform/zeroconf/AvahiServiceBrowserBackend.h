#pragma once

#include "platform/zeroconf/ServiceBrowser.h"

#include <memory>

// Browses and resolves over the Avahi daemon of the system, through its client library. The client
// connects on the first browser or resolver; without a running daemon every browser fails with the
// client's message ("Daemon not running") and every resolver reports that its service cannot be
// resolved. When the daemon stops, the browsers and resolvers that run fail the same way; once it
// runs again (restarted, or started late), the next browser and resolver work, with no new backend.
// Host names are reported in their own letters ("bürö-pc.local"), unescaped from the daemon's form.
// Browsers and resolvers report on the thread that made the backend (the main thread).
class AvahiServiceBrowserBackend final : public ServiceBrowserBackend {
public:
    AvahiServiceBrowserBackend();
    ~AvahiServiceBrowserBackend() override;

    std::unique_ptr<ServiceBrowser> createBrowser(const QString& type, const QString& domain,
                                                  ServiceBrowser::ResultsHandler onResults,
                                                  ServiceBrowser::StateHandler onState) override;
    std::unique_ptr<ServiceResolver> createResolver(const ServiceBrowseResult& service,
                                                    ServiceResolver::Handler onResolved) override;
    // The daemon's host name and its fully qualified name, asked of the daemon each time (its cached
    // copy is dropped when the daemon renames the host); empty without a daemon.
    QStringList announcedHostNames() override;

    struct Connection;

private:
    std::shared_ptr<Connection> m_connection;
};
