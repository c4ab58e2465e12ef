#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

// One service found by a browser. Only service endpoints carry a name; other endpoints are reported
// with `isService` false.
struct ServiceBrowseResult {
    bool isService = true;
    QString name;       // the announced service name, as received
    QString type;       // "_ssh._tcp"
    QString domain;     // "local."
    QString interface;  // the network interface it was seen on
    bool operator==(const ServiceBrowseResult&) const = default;
};

// A state a browser reports.
struct ServiceBrowserState {
    enum class Kind {
        setup,
        ready,
        waiting,  // with an error; the browser may still recover
        failed,   // with an error; the browser is over
        cancelled,
    };
    enum class ErrorDomain {
        none,
        dnsService,  // a multicast-DNS service error code
        posix,
        other,
    };
    // The DNS-service code of a browse the local-network policy does not allow.
    static constexpr int policyDeniedCode = -65570;

    Kind kind = Kind::setup;
    ErrorDomain errorDomain = ErrorDomain::none;
    int errorCode = 0;
    QString errorDescription;
};

// A running browser for one service type in one domain. Handlers are called on the thread that
// created the browser (the main thread); none is called after cancel() or destruction.
class ServiceBrowser {
public:
    // The complete current set of results, after every change.
    using ResultsHandler = std::function<void(const QList<ServiceBrowseResult>& results)>;
    using StateHandler = std::function<void(const ServiceBrowserState& state)>;

    virtual ~ServiceBrowser() = default;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

// Where one announced service runs: the host name it names (the multicast-DNS name the computer
// answers to, "Buero-Rechner.local", which need not resemble the service's name), the numeric
// addresses found for it and the port.
struct ServiceResolution {
    QString hostName;
    QStringList addresses;
    int port = 0;
    bool operator==(const ServiceResolution&) const = default;
};

// Looks up the host and address of one announced service, once. The handler is called once, on the
// thread that created the resolver (the main thread), with the resolution, or with nothing when the
// service cannot be resolved (it is gone, or its host does not answer in time); it is not called
// after cancel() or destruction.
class ServiceResolver {
public:
    using Handler = std::function<void(const std::optional<ServiceResolution>& resolution)>;

    virtual ~ServiceResolver() = default;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

// Makes browsers for service types over TCP, and resolvers for the services they find.
class ServiceBrowserBackend {
public:
    virtual ~ServiceBrowserBackend() = default;
    virtual std::unique_ptr<ServiceBrowser> createBrowser(const QString& type, const QString& domain,
                                                          ServiceBrowser::ResultsHandler onResults,
                                                          ServiceBrowser::StateHandler onState) = 0;
    // A resolver for a service a browser of this backend reported; none when the backend cannot
    // resolve services.
    virtual std::unique_ptr<ServiceResolver> createResolver(const ServiceBrowseResult& service,
                                                            ServiceResolver::Handler onResolved)
    {
        (void)service;
        (void)onResolved;
        return nullptr;
    }
    // The names this computer is announced under now: its multicast-DNS host name and that name with
    // its domain ("box-2" and "box-2.local" once the daemon renamed "box" because another computer
    // held the name). Empty when they cannot be had. Called on the thread that made the backend.
    virtual QStringList announcedHostNames() { return {}; }
};
