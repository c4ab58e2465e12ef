#include "platform/zeroconf/AvahiServiceBrowserBackend.h"

#include "platform/zeroconf/AvahiDomainName.h"
#include "platform/zeroconf/AvahiQtPoll.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <net/if.h>

#include <map>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

// The poll and the client, shared by the backend and its browsers and resolvers so that the client
// outlives every object made on it.
//
// The client is made with AVAHI_CLIENT_NO_FAIL: without a daemon it waits for one to appear, and
// turns to running when it does. When the daemon goes away (it stopped, or restarted for an upgrade
// or a change of network) the client fails for good: every browser and resolver of it is told
// (each frees its Avahi object and reports the loss), and the client is replaced, from the event
// loop, by a new one that waits for the daemon again. Main thread only.
struct AvahiServiceBrowserBackend::Connection {
    // A browser or resolver made on the current client.
    class User {
    public:
        virtual ~User() = default;
        // The client is lost: free the Avahi object at once (the client goes soon), then report.
        virtual void clientLost(int error) = 0;
    };

    AvahiQtPoll poll;
    AvahiClient* client = nullptr;
    int error = AVAHI_OK;
    std::vector<User*> users;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    ~Connection()
    {
        if (client)
            avahi_client_free(client);
    }

    // Whether the client is connected to a daemon that takes requests; false with `error` set when
    // not (no daemon yet: AVAHI_ERR_NO_DAEMON).
    bool connect()
    {
        if (!client) {
            client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, &Connection::onState, this, &error);
            if (!client)
                return false;
        }
        switch (avahi_client_get_state(client)) {
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            return true;
        case AVAHI_CLIENT_CONNECTING:
            error = AVAHI_ERR_NO_DAEMON;
            return false;
        case AVAHI_CLIENT_FAILURE:
            break;
        }
        error = avahi_client_errno(client);
        return false;
    }

    void add(User* user) { users.push_back(user); }
    void remove(User* user) { std::erase(users, user); }

    QString errorText(int code) const { return QString::fromUtf8(avahi_strerror(code)); }

    static void onState(AvahiClient* failed, AvahiClientState state, void* userdata)
    {
        if (state != AVAHI_CLIENT_FAILURE)
            return;
        auto* self = static_cast<Connection*>(userdata);
        const int code = avahi_client_errno(failed);
        // Each user leaves the list as it is told; one told may end others through its handler.
        while (!self->users.empty()) {
            User* user = self->users.back();
            self->users.pop_back();
            user->clientLost(code);
        }
        // The client cannot be freed from inside its own callback: it is replaced from the event
        // loop, unless the connection is gone by then.
        QMetaObject::invokeMethod(
            self->context.get(),
            [self, failed] {
                // A failed client the library freed itself may share its address with a later one.
                if (self->client != failed || avahi_client_get_state(failed) != AVAHI_CLIENT_FAILURE)
                    return;
                avahi_client_free(failed);
                self->client = nullptr;
                self->connect();
            },
            Qt::QueuedConnection);
    }
};

namespace {

class AvahiBrowser final : public ServiceBrowser, AvahiServiceBrowserBackend::Connection::User {
public:
    AvahiBrowser(std::shared_ptr<AvahiServiceBrowserBackend::Connection> connection, QString type,
                        QString domain, ResultsHandler onResults, StateHandler onState)
        : m_connection(std::move(connection))
        , m_type(std::move(type))
        , m_domain(std::move(domain))
        , m_onResults(std::move(onResults))
        , m_onState(std::move(onState))
    {
    }

    ~AvahiBrowser() override { cancel(); }

    void start() override
    {
        if (m_started || m_cancelled)
            return;
        m_started = true;
        if (!m_connection->connect()) {
            reportLater(failedState(m_connection->error));
            return;
        }
        const QByteArray type = m_type.toUtf8();
        const QByteArray domain = m_domain.toUtf8();
        m_browser = avahi_service_browser_new(m_connection->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              type.constData(), domain.constData(), AvahiLookupFlags(0),
                                              &AvahiBrowser::callback, this);
        if (!m_browser) {
            reportLater(failedState(avahi_client_errno(m_connection->client)));
            return;
        }
        m_connection->add(this);
        ServiceBrowserState ready;
        ready.kind = ServiceBrowserState::Kind::ready;
        reportLater(ready);
    }

    void cancel() override
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        free();
        m_context.reset();
    }

private:
    void free()
    {
        m_connection->remove(this);
        if (m_browser) {
            avahi_service_browser_free(m_browser);
            m_browser = nullptr;
        }
    }

    // The daemon went away: this browser is over, as one the daemon failed.
    void clientLost(int error) override
    {
        free();
        if (!m_cancelled)
            m_onState(failedState(error));
    }

    using Key = std::tuple<int, int, QString, QString, QString>;  // interface, protocol, name, type, domain

    ServiceBrowserState failedState(int code) const
    {
        ServiceBrowserState state;
        state.kind = ServiceBrowserState::Kind::failed;
        state.errorDomain = ServiceBrowserState::ErrorDomain::other;
        state.errorCode = code;
        state.errorDescription = m_connection->errorText(code);
        return state;
    }

    // A state found while starting is reported from the event loop, as every other report is.
    void reportLater(ServiceBrowserState state)
    {
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, state] {
                if (!m_cancelled)
                    m_onState(state);
            },
            Qt::QueuedConnection);
    }

    static void callback(::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiBrowser*>(userdata);
        if (self->m_cancelled)
            return;
        switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE: {
            const Key key{int(interface), int(protocol), QString::fromUtf8(name), QString::fromUtf8(type),
                          QString::fromUtf8(domain)};
            if (event == AVAHI_BROWSER_NEW) {
                ServiceBrowseResult result;
                result.name = std::get<2>(key);
                result.type = std::get<3>(key);
                result.domain = std::get<4>(key);
                char interfaceName[IF_NAMESIZE] = {};
                if (interface >= 0 && if_indextoname(unsigned(interface), interfaceName))
                    result.interface = QString::fromUtf8(interfaceName);
                self->m_results[key] = result;
            } else if (self->m_results.erase(key) == 0) {
                return;
            }
            QList<ServiceBrowseResult> all;
            for (const auto& entry : self->m_results)
                all.append(entry.second);
            self->m_onResults(all);
            return;
        }
        case AVAHI_BROWSER_FAILURE:
            self->m_onState(self->failedState(avahi_client_errno(self->m_connection->client)));
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    std::shared_ptr<AvahiServiceBrowserBackend::Connection> m_connection;
    QString m_type;
    QString m_domain;
    ResultsHandler m_onResults;
    StateHandler m_onState;
    ::AvahiServiceBrowser* m_browser = nullptr;
    std::map<Key, ServiceBrowseResult> m_results;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    bool m_started = false;
    bool m_cancelled = false;
};

// Resolves one service on the interface it was seen on (any interface when that one is gone). The
// daemon answers with the host name from the service's SRV record and one address of that host.
class AvahiResolver final : public ServiceResolver, AvahiServiceBrowserBackend::Connection::User {
public:
    AvahiResolver(std::shared_ptr<AvahiServiceBrowserBackend::Connection> connection, ServiceBrowseResult service,
                  Handler onResolved)
        : m_connection(std::move(connection))
        , m_service(std::move(service))
        , m_onResolved(std::move(onResolved))
    {
    }

    ~AvahiResolver() override { cancel(); }

    void start() override
    {
        if (m_started || m_cancelled)
            return;
        m_started = true;
        if (!m_connection->connect()) {
            reportLater(std::nullopt);
            return;
        }
        const unsigned index = m_service.interface.isEmpty() ? 0 : if_nametoindex(m_service.interface.toUtf8().constData());
        const AvahiIfIndex interface = index == 0 ? AVAHI_IF_UNSPEC : AvahiIfIndex(index);
        const QByteArray name = m_service.name.toUtf8();
        const QByteArray type = m_service.type.toUtf8();
        const QByteArray domain = m_service.domain.toUtf8();
        m_resolver = avahi_service_resolver_new(m_connection->client, interface, AVAHI_PROTO_UNSPEC, name.constData(),
                                                type.constData(), domain.constData(), AVAHI_PROTO_UNSPEC,
                                                AvahiLookupFlags(0), &AvahiResolver::callback, this);
        if (!m_resolver)
            reportLater(std::nullopt);
        else
            m_connection->add(this);
    }

    void cancel() override
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        free();
        m_context.reset();
    }

private:
    void free()
    {
        m_connection->remove(this);
        if (m_resolver) {
            avahi_service_resolver_free(m_resolver);
            m_resolver = nullptr;
        }
    }

    // The daemon went away before it answered: the service cannot be resolved.
    void clientLost(int) override
    {
        free();
        if (!m_cancelled)
            finish(std::nullopt);
    }

    // An outcome found while starting is reported from the event loop, as every other one is.
    void reportLater(std::optional<ServiceResolution> resolution)
    {
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, resolution] {
                if (!m_cancelled)
                    finish(resolution);
            },
            Qt::QueuedConnection);
    }

    // Reports once; the handler may destroy this resolver, so nothing of it is touched afterwards.
    void finish(const std::optional<ServiceResolution>& resolution)
    {
        m_cancelled = true;
        free();
        const Handler handler = std::move(m_onResolved);
        handler(resolution);
    }

    static void callback(::AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char* hostName, const AvahiAddress* address,
                         uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiResolver*>(userdata);
        if (self->m_cancelled)
            return;
        if (event != AVAHI_RESOLVER_FOUND || !hostName || !*hostName) {
            self->finish(std::nullopt);
            return;
        }
        ServiceResolution resolution;
        // The daemon writes the name escaped ("b\195\188ro.local"); one it could not have written
        // counts as no host name.
        resolution.hostName = AvahiDomainName::hostName(hostName).value_or(QString());
        resolution.port = port;
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            if (avahi_address_snprint(text, sizeof text, address)) {
                QString numeric = QString::fromUtf8(text);
                // A link-local IPv6 address is usable only with the interface it was seen on.
                char interfaceName[IF_NAMESIZE] = {};
                if (address->proto == AVAHI_PROTO_INET6 && numeric.startsWith(u"fe80:"_s, Qt::CaseInsensitive)
                    && interface >= 0 && if_indextoname(unsigned(interface), interfaceName))
                    numeric += u'%' + QString::fromUtf8(interfaceName);
                resolution.addresses.append(numeric);
            }
        }
        self->finish(resolution);
    }

    std::shared_ptr<AvahiServiceBrowserBackend::Connection> m_connection;
    ServiceBrowseResult m_service;
    Handler m_onResolved;
    ::AvahiServiceResolver* m_resolver = nullptr;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    bool m_started = false;
    bool m_cancelled = false;
};

}  // namespace

AvahiServiceBrowserBackend::AvahiServiceBrowserBackend() : m_connection(std::make_shared<Connection>()) {}

AvahiServiceBrowserBackend::~AvahiServiceBrowserBackend() = default;

std::unique_ptr<ServiceBrowser> AvahiServiceBrowserBackend::createBrowser(const QString& type, const QString& domain,
                                                                          ServiceBrowser::ResultsHandler onResults,
                                                                          ServiceBrowser::StateHandler onState)
{
    return std::make_unique<AvahiBrowser>(m_connection, type, domain, std::move(onResults),
                                                 std::move(onState));
}

std::unique_ptr<ServiceResolver> AvahiServiceBrowserBackend::createResolver(const ServiceBrowseResult& service,
                                                                            ServiceResolver::Handler onResolved)
{
    return std::make_unique<AvahiResolver>(m_connection, service, std::move(onResolved));
}

QStringList AvahiServiceBrowserBackend::announcedHostNames()
{
    if (!m_connection->connect())
        return {};
    QStringList names;
    for (const char* name : {avahi_client_get_host_name(m_connection->client),
                             avahi_client_get_host_name_fqdn(m_connection->client)}) {
        // Escaped as every name the daemon hands over.
        if (const auto hostName = name ? AvahiDomainName::hostName(name) : std::nullopt)
            names.append(*hostName);
    }
    return names;
}
