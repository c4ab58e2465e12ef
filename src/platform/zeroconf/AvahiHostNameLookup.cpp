#include "platform/zeroconf/AvahiHostNameLookup.h"

#include "platform/zeroconf/AvahiDomainName.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace AvahiHostNameLookup {

namespace {

using Clock = std::chrono::steady_clock;

struct PollDeleter {
    void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientDeleter {
    void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
struct ResolverDeleter {
    void operator()(AvahiHostNameResolver* resolver) const { avahi_host_name_resolver_free(resolver); }
};

// The state of one lookup, on the calling thread only; `stopSignal` is the one descriptor another
// thread writes to.
struct Lookup {
    int stopSignal = -1;
    int pending = 0;  // resolvers that have not answered yet
    bool daemonLost = false;
    QStringList addresses;
    std::optional<Clock::time_point> firstFound;
};

// The poll of the simple poll, with the stop signal watched too: a stop ends the wait at once.
int pollWithStop(pollfd* descriptors, unsigned int count, int timeout, void* userdata)
{
    const auto* lookup = static_cast<const Lookup*>(userdata);
    std::vector<pollfd> all(descriptors, descriptors + count);
    all.push_back(pollfd{lookup->stopSignal, POLLIN, 0});
    const int ready = poll(all.data(), nfds_t(all.size()), timeout);
    if (ready <= 0)
        return ready;
    int readyOfAvahi = 0;
    for (unsigned int i = 0; i < count; ++i) {
        descriptors[i].revents = all[i].revents;
        if (all[i].revents)
            ++readyOfAvahi;
    }
    return readyOfAvahi;
}

void onClientState(AvahiClient*, AvahiClientState state, void* userdata)
{
    if (state == AVAHI_CLIENT_FAILURE)
        static_cast<Lookup*>(userdata)->daemonLost = true;
}

void onResolved(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* userdata)
{
    auto* lookup = static_cast<Lookup*>(userdata);
    --lookup->pending;
    if (event != AVAHI_RESOLVER_FOUND || !address)
        return;
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    if (!avahi_address_snprint(text, sizeof text, address))
        return;
    QString numeric = QString::fromUtf8(text);
    // A link-local IPv6 address is usable only through the interface it was seen on.
    if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe
        && (address->data.ipv6.address[1] & 0xc0) == 0x80) {
        char interfaceName[IF_NAMESIZE] = {};
        if (interface < 0 || !if_indextoname(unsigned(interface), interfaceName))
            return;
        numeric += u'%' + QString::fromUtf8(interfaceName);
    }
    if (!lookup->addresses.contains(numeric))
        lookup->addresses.append(numeric);
    if (!lookup->firstFound)
        lookup->firstFound = Clock::now();
}

int milliseconds(Clock::duration duration)
{
    return int(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

}  // namespace

Answer resolve(const QString& hostName, std::stop_token stop, std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    Lookup lookup;
    const int stopSignal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopSignal < 0)
        return {};
    lookup.stopSignal = stopSignal;
    const auto closeSignal = std::unique_ptr<int, void (*)(int*)>(&lookup.stopSignal, [](int* fd) { close(*fd); });
    const std::stop_callback wake(stop, [stopSignal] {
        const std::uint64_t one = 1;
        (void)!write(stopSignal, &one, sizeof one);
    });

    const std::unique_ptr<AvahiSimplePoll, PollDeleter> poll(avahi_simple_poll_new());
    if (!poll)
        return {};
    avahi_simple_poll_set_func(poll.get(), &pollWithStop, &lookup);
    int error = AVAHI_OK;
    // Without a daemon this fails at once (AVAHI_ERR_NO_DAEMON); it never waits for one to start.
    const std::unique_ptr<AvahiClient, ClientDeleter> client(
        avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), &onClientState, &lookup, &error));
    if (!client)
        return {};

    // A name of other letters than ASCII ("bürö-pc.local") is asked for in those letters, as the
    // computer announces it; never in the IDNA form an address writes it in. The daemon ignores
    // the letter case of ASCII letters only: a name written with capitals of other letters
    // ("BÜRÖ-PC.local") is asked for in small letters too, at the same time.
    QList<QByteArray> names{AvahiDomainName::escaped(hostName)};
    // (QByteArray lowers ASCII letters only.)
    if (const QString small = hostName.toLower(); small.toUtf8().toLower() != hostName.toUtf8().toLower())
        names.append(AvahiDomainName::escaped(small));
    std::vector<std::unique_ptr<AvahiHostNameResolver, ResolverDeleter>> resolvers;
    for (const QByteArray& name : names) {
        for (const AvahiProtocol family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
            AvahiHostNameResolver* resolver =
                avahi_host_name_resolver_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(),
                                             family, AvahiLookupFlags(0), &onResolved, &lookup);
            if (resolver) {
                resolvers.emplace_back(resolver);
                ++lookup.pending;
            }
        }
    }
    if (resolvers.empty())
        return {};

    while (lookup.pending > 0 && !lookup.daemonLost && !stop.stop_requested()) {
        Clock::time_point until = deadline;
        if (lookup.firstFound)
            until = std::min(until, *lookup.firstFound + otherFamilyWait);
        const Clock::time_point now = Clock::now();
        if (now >= until)
            break;
        if (avahi_simple_poll_iterate(poll.get(), milliseconds(until - now)) != 0)
            break;
    }
    if (stop.stop_requested())
        return {};
    if (!lookup.addresses.isEmpty())
        return {Answer::Kind::found, lookup.addresses};
    if (lookup.daemonLost)
        return {};
    return {Answer::Kind::notFound, {}};
}

}  // namespace AvahiHostNameLookup
