#include "providers/NetworkComputerBrowser.h"

#include "platform/zeroconf/AvahiServiceBrowserBackend.h"
#include "providers/ModelServerBrowser.h"
#include "support/Log.h"

#include <QtCore/QCollator>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString browseDomain = u"local."_s;

}  // namespace

QStringList NetworkComputerBrowser::systemOwnNames(const QString& machineInfoPath)
{
    QStringList names;
    const QString host = QSysInfo::machineHostName();
    if (!host.isEmpty()) {
        names.append(host);
        if (!host.endsWith(u".local"_s, Qt::CaseInsensitive))
            names.append(host + u".local"_s);
    }
    QFile machineInfo(machineInfoPath);
    // A small file of a few settings; anything larger is not one.
    if (machineInfo.open(QIODevice::ReadOnly) && machineInfo.size() <= 64 * 1024) {
        const QString pretty = prettyHostName(machineInfo.read(64 * 1024));
        if (!pretty.isEmpty())
            names.append(pretty);
    }
    return names;
}

QString NetworkComputerBrowser::prettyHostName(const QByteArray& machineInfo)
{
    QString found;
    for (const QByteArray& rawLine : machineInfo.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const QByteArray key = "PRETTY_HOSTNAME=";
        if (!line.startsWith(key))
            continue;
        // Quoted as in an environment file: '...' literally, "..." with backslash escapes of \\ \" \$
        // and \`, elsewhere a backslash takes the next character as it is; blanks at the ends dropped.
        QByteArray value;
        char quote = 0;
        for (qsizetype i = key.size(); i < line.size(); ++i) {
            const char c = line.at(i);
            if (quote == '\'') {
                if (c == '\'')
                    quote = 0;
                else
                    value.append(c);
            } else if (quote == '"') {
                if (c == '"')
                    quote = 0;
                else if (c == '\\' && i + 1 < line.size() && QByteArray("\\\"$`").contains(line.at(i + 1)))
                    value.append(line.at(++i));
                else
                    value.append(c);
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '\\' && i + 1 < line.size()) {
                value.append(line.at(++i));
            } else {
                value.append(c);
            }
        }
        found = QString::fromUtf8(value).trimmed();  // the last assignment counts, as in a shell
    }
    return found;
}

QStringList NetworkComputerBrowser::serviceTypes()
{
    return {u"_companion-link._tcp"_s, u"_ssh._tcp"_s, u"_smb._tcp"_s, u"_rfb._tcp"_s};
}

NetworkComputerBrowser::NetworkComputerBrowser(std::shared_ptr<ServiceBrowserBackend> backend, Clock& clock,
                                               OwnNames ownNames, QObject* parent)
    : QObject(parent)
    , m_backend(backend ? std::move(backend) : std::make_shared<AvahiServiceBrowserBackend>())
    , m_clock(clock)
    , m_ownNames(ownNames ? std::move(ownNames) : OwnNames([] { return systemOwnNames(); }))
{
}

QSet<QString> NetworkComputerBrowser::currentOwnNames() const
{
    QSet<QString> names;
    for (const QStringList& list : {m_ownNames(), m_backend->announcedHostNames()}) {
        for (const QString& name : list) {
            if (!name.isEmpty())
                names.insert(name.toLower());
        }
    }
    return names;
}

NetworkComputerBrowser::~NetworkComputerBrowser()
{
    m_settleTimer.reset();
    for (const auto& browser : std::as_const(m_browsers))
        browser->cancel();
    m_browsers.clear();
    cancelResolvers();
}

void NetworkComputerBrowser::start()
{
    if (!m_browsers.isEmpty())
        return;

    setIsBrowsing(true);
    setComputers({});
    setLocalNetworkDenied(false);
    setBrowseFailure(std::nullopt);
    m_deniedTypes.clear();
    m_failedTypes.clear();
    cancelResolvers();

    const int generation = ++m_sweepGeneration;
    QPointer<NetworkComputerBrowser> weak(this);
    for (const QString& type : serviceTypes()) {
        auto onResults = [weak, generation](const QList<ServiceBrowseResult>& results) {
            QMetaObject::invokeMethod(
                weak,
                [weak, generation, results] {
                    // One read of the pointer: the optimiser cannot tell that two reads agree.
                    NetworkComputerBrowser* browser = weak.data();
                    if (browser && browser->m_sweepGeneration == generation)
                        browser->addResults(results);
                },
                Qt::QueuedConnection);
        };
        auto onState = [weak, type, generation](const ServiceBrowserState& state) {
            Event event;
            switch (state.kind) {
            case ServiceBrowserState::Kind::ready:
                event = Event::ready;
                break;
            case ServiceBrowserState::Kind::waiting:
                if (state.errorDomain != ServiceBrowserState::ErrorDomain::dnsService
                    || state.errorCode != ServiceBrowserState::policyDeniedCode)
                    return;
                event = Event::denied;
                break;
            case ServiceBrowserState::Kind::failed:
                event = Event::failed;
                break;
            default:
                return;
            }
            const QString description = state.errorDescription;
            QMetaObject::invokeMethod(
                weak,
                [weak, type, generation, event, description] {
                    if (weak)
                        weak->applyState(type, generation, event, description);
                },
                Qt::QueuedConnection);
        };
        std::shared_ptr<ServiceBrowser> browser =
            m_backend->createBrowser(type, browseDomain, std::move(onResults), std::move(onState));
        if (!browser)
            continue;
        m_browsers.insert(type, browser);
        browser->start();
    }

    m_settleTimer.reset();
    m_settleTimer = m_clock.startTimer(std::chrono::duration_cast<Clock::Duration>(activePhase), [weak] {
        NetworkComputerBrowser* browser = weak.data();
        if (browser && browser->m_isBrowsing)
            browser->setIsBrowsing(false);
    });

    Log::app().info(u"Started browsing the local network for computers");
}

void NetworkComputerBrowser::stop()
{
    m_settleTimer.reset();
    ++m_sweepGeneration;
    const auto browsers = std::exchange(m_browsers, {});
    for (const auto& browser : browsers)
        browser->cancel();
    cancelResolvers();
    m_deniedTypes.clear();
    m_failedTypes.clear();
    setIsBrowsing(false);
}

void NetworkComputerBrowser::cancelResolvers()
{
    const auto resolvers = std::exchange(m_resolvers, {});
    for (const auto& resolver : resolvers)
        resolver->cancel();
    m_services.clear();
}

void NetworkComputerBrowser::addResults(const QList<ServiceBrowseResult>& results)
{
    const int generation = m_sweepGeneration;
    QPointer<NetworkComputerBrowser> weak(this);
    // This computer's names are asked once for the whole set (the daemon is asked each time).
    std::optional<QSet<QString>> own;
    for (const ServiceBrowseResult& result : results) {
        if (!result.isService)
            continue;
        // Each service is resolved once a search; a later set that still holds it is judged again
        // with what its resolver answered, so that a rename of this computer during the search is seen.
        const QString key = result.name + u'\n' + result.type + u'\n' + result.domain;
        const QString name = result.name;
        if (const auto known = m_services.constFind(key); known != m_services.constEnd()) {
            if (known->answered) {
                if (!own)
                    own = currentOwnNames();
                addComputer(name, known->hostName, *own);
            }
            continue;
        }
        m_services.insert(key, FoundService{});
        std::shared_ptr<ServiceResolver> resolver = m_backend->createResolver(
            result, [weak, key, generation, name](const std::optional<ServiceResolution>& resolution) {
                std::optional<QString> hostName;
                if (resolution)
                    hostName = resolution->hostName;
                QMetaObject::invokeMethod(
                    weak,
                    [weak, key, generation, name, hostName] {
                        if (weak)
                            weak->finishResolution(key, generation, name, hostName);
                    },
                    Qt::QueuedConnection);
            });
        if (!resolver) {
            m_services[key].answered = true;
            if (!own)
                own = currentOwnNames();
            addComputer(name, std::nullopt, *own);
            continue;
        }
        m_resolvers.insert(key, resolver);
        resolver->start();
    }
}

void NetworkComputerBrowser::finishResolution(const QString& key, int generation, const QString& name,
                                              const std::optional<QString>& hostName)
{
    // Only the first answer of a resolver of this search counts.
    if (generation != m_sweepGeneration || m_resolvers.remove(key) == 0)
        return;
    m_services[key] = FoundService{true, hostName};
    addComputer(name, hostName, currentOwnNames());
}

bool NetworkComputerBrowser::isMulticastHostName(const QString& hostName)
{
    if (hostName.isEmpty() || hostName.toUtf8().size() > 253)
        return false;
    const QStringList labels = hostName.split(u'.');
    if (labels.size() < 2 || labels.last().compare(u"local"_s, Qt::CaseInsensitive) != 0)
        return false;
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        const QString& label = labels.at(i);
        // A label is at most 63 bytes on the wire, where multicast DNS writes it in UTF-8.
        if (label.isEmpty() || label.toUtf8().size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        // Letters (any script, with their combining marks), decimal digits and inner hyphens only:
        // nothing that ends a host in an address (":", "/", "?", "@", "#", "%", spaces, controls).
        for (const char32_t c : label.toUcs4()) {
            if (c == U'-' || QChar::isLetter(c) || QChar::isMark(c) || QChar::category(c) == QChar::Number_DecimalDigit)
                continue;
            return false;
        }
    }
    // The name goes into an address, which writes a host of other letters than ASCII in its IDNA
    // form: that form must exist and read back as the very name, so that the address reaches the
    // host the network named and no other (no width or compatibility forms mapped onto other
    // letters, no name that is not in normal form).
    const QByteArray ace = QUrl::toAce(hostName, QUrl::IgnoreIDNWhitelist);
    if (ace.isEmpty())
        return false;
    return QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist).compare(hostName, Qt::CaseInsensitive) == 0;
}

QString NetworkComputerBrowser::shownName(const Computer& computer, const QList<Computer>& computers)
{
    const bool shared = std::any_of(computers.begin(), computers.end(), [&](const Computer& other) {
        return other.id() != computer.id() && other.displayName.compare(computer.displayName, Qt::CaseInsensitive) == 0;
    });
    return shared ? computer.displayName + u" ("_s + computer.hostname + u')' : computer.displayName;
}

void NetworkComputerBrowser::addComputer(const QString& name, const std::optional<QString>& hostName,
                                         const QSet<QString>& own)
{
    QString hostname = hostName.value_or(QString());
    while (hostname.endsWith(u'.'))
        hostname.chop(1);
    // The host name comes from whoever answered on the network and becomes part of an address:
    // only a plain multicast-DNS name is taken, anything else counts as no answer.
    if (!isMulticastHostName(hostname))
        hostname.clear();
    if (hostname.isEmpty()) {
        // A service that cannot be resolved is looked for under its own name, as the user would
        // type it.
        // A label an address would not keep as it is (letters it would map onto others) names no
        // computer.
        hostname = ModelServerBrowser::hostLabel(name) + u".local"_s;
        if (!isMulticastHostName(hostname))
            return;
    }
    if (own.contains(name.toLower()) || own.contains(hostname.toLower()))
        return;
    const bool known = std::any_of(m_computers.begin(), m_computers.end(), [&](const Computer& computer) {
        return computer.hostname.compare(hostname, Qt::CaseInsensitive) == 0;
    });
    if (known)
        return;
    QList<Computer> computers = m_computers;
    computers.append(Computer{name, hostname});
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(computers.begin(), computers.end(), [&](const Computer& a, const Computer& b) {
        return collator.compare(a.displayName, b.displayName) < 0;
    });
    setComputers(std::move(computers));
}

void NetworkComputerBrowser::applyState(const QString& type, int generation, Event event, const QString& description)
{
    if (generation != m_sweepGeneration)
        return;
    switch (event) {
    case Event::ready:
        m_deniedTypes.remove(type);
        m_failedTypes.remove(type);
        break;
    case Event::denied:
        m_deniedTypes.insert(type);
        break;
    case Event::failed:
        m_failedTypes.insert(type);
        if (const auto browser = m_browsers.take(type))
            browser->cancel();
        Log::app().error(u"Bonjour browse failed for %1: %2", Log::pub(type), Log::pub(description));
        break;
    }

    const QSet<QString> ended = m_deniedTypes + m_failedTypes;
    if (ended.size() < serviceTypes().size()) {
        setLocalNetworkDenied(false);
        setBrowseFailure(std::nullopt);
        return;
    }
    if (!m_deniedTypes.isEmpty()) {
        setLocalNetworkDenied(true);
        setBrowseFailure(std::nullopt);
    } else {
        setLocalNetworkDenied(false);
        setBrowseFailure(u"This computer could not search this network."_s);
    }
    setIsBrowsing(false);
}

void NetworkComputerBrowser::setComputers(QList<Computer> computers)
{
    if (m_computers == computers)
        return;
    m_computers = std::move(computers);
    Q_EMIT computersChanged();
}

void NetworkComputerBrowser::setIsBrowsing(bool browsing)
{
    if (m_isBrowsing == browsing)
        return;
    m_isBrowsing = browsing;
    Q_EMIT isBrowsingChanged();
}

void NetworkComputerBrowser::setLocalNetworkDenied(bool denied)
{
    if (m_localNetworkDenied == denied)
        return;
    m_localNetworkDenied = denied;
    Q_EMIT localNetworkDeniedChanged();
}

void NetworkComputerBrowser::setBrowseFailure(std::optional<QString> failure)
{
    if (m_browseFailure == failure)
        return;
    m_browseFailure = std::move(failure);
    Q_EMIT browseFailureChanged();
}
