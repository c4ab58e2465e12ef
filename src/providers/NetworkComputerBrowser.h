#pragma once

#include "platform/zeroconf/ServiceBrowser.h"
#include "support/Clock.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

// Finds the computers nearby that announce a few common services over multicast DNS, so that the
// screens can offer them instead of making the user type a name. Each service found is resolved to
// the host it runs on, since a service's name need not resemble its computer's host name ("Büro
// Rechner (Jürgen’s)" on Buero-Rechner.local). This computer is left out; each computer is listed
// once by its host, sorted by name. Nothing is sent to the computers found. Main thread only.
class NetworkComputerBrowser final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBrowsing READ isBrowsing NOTIFY isBrowsingChanged)
    Q_PROPERTY(bool localNetworkDenied READ localNetworkDenied NOTIFY localNetworkDeniedChanged)

public:
    struct Computer {
        QString displayName;  // the announced service name as received
        // The multicast-DNS host name the service resolved to ("Buero-Rechner.local"); for a service
        // that cannot be resolved, the host label of its name followed by ".local".
        QString hostname;
        // How the computer is identified in a list.
        QString id() const { return hostname.toLower(); }
        bool operator==(const Computer&) const = default;
    };

    // The service types browsed, in order, all in "local." over TCP.
    static QStringList serviceTypes();
    // How long the active phase of a search lasts at most.
    static constexpr std::chrono::seconds activePhase{8};

    // This computer's names, any letter case; asked again for every batch of results, so that a
    // rename during a search is seen.
    using OwnNames = std::function<QStringList()>;

    // `backend` makes the platform browsers (the Avahi backend when none is given); the names it
    // announces this computer under are always this computer's. `ownNames` gives the others;
    // systemOwnNames() when none is given.
    explicit NetworkComputerBrowser(std::shared_ptr<ServiceBrowserBackend> backend = nullptr,
                                    Clock& clock = Clock::system(), OwnNames ownNames = {},
                                    QObject* parent = nullptr);

    // This computer's host name, that name with ".local", and its pretty name (the name the user
    // gave it, PRETTY_HOSTNAME in `machineInfoPath`), those present.
    static QStringList systemOwnNames(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));
    // Whether `hostName` is a plain multicast-DNS host name: labels of letters (any script, as
    // UTF-8 names such as "b\u00fcr\u00f6-pc.local" are announced), decimal digits and inner
    // hyphens, at most 63 bytes each in UTF-8, ending in ".local" (any letter case); a name of other
    // letters than ASCII only when its IDNA form reads back as the same name.
    static bool isMulticastHostName(const QString& hostName);
    // The name a list of `computers` shows for `computer`: its announced name, followed by its host
    // name in parentheses when another computer of the list announces the same name (one service
    // name announced by two computers under different service types), so that no two rows read
    // the same.
    static QString shownName(const Computer& computer, const QList<Computer>& computers);
    // The value of PRETTY_HOSTNAME in the text of a machine-info file (lines of KEY=VALUE, values
    // quoted and escaped as a shell would); empty when there is none.
    static QString prettyHostName(const QByteArray& machineInfo);
    ~NetworkComputerBrowser() override;

    const QList<Computer>& computers() const { return m_computers; }
    bool isBrowsing() const { return m_isBrowsing; }
    bool localNetworkDenied() const { return m_localNetworkDenied; }
    const std::optional<QString>& browseFailure() const { return m_browseFailure; }
    int sweepGeneration() const { return m_sweepGeneration; }
    // The service types whose browser runs.
    QStringList runningTypes() const { return m_browsers.keys(); }

    // Starts a search unless one runs.
    void start();
    // Ends the search; what was found stays until the next start.
    void stop();

Q_SIGNALS:
    void computersChanged();
    void isBrowsingChanged();
    void localNetworkDeniedChanged();
    void browseFailureChanged();

private:
    enum class Event { ready, denied, failed };

    void addResults(const QList<ServiceBrowseResult>& results);
    void cancelResolvers();
    void finishResolution(const QString& key, int generation, const QString& name,
                          const std::optional<QString>& hostName);
    // Lists the computer of a service named `name` on `hostName`; without a host name, on the host
    // label of its name. Nothing when that is this computer (`own`: its names in lower case).
    void addComputer(const QString& name, const std::optional<QString>& hostName, const QSet<QString>& own);
    void applyState(const QString& type, int generation, Event event, const QString& description);
    void setComputers(QList<Computer> computers);
    void setIsBrowsing(bool browsing);
    void setLocalNetworkDenied(bool denied);
    void setBrowseFailure(std::optional<QString> failure);

    // Every name of this computer, in lower case.
    QSet<QString> currentOwnNames() const;

    std::shared_ptr<ServiceBrowserBackend> m_backend;
    Clock& m_clock;
    OwnNames m_ownNames;

    QList<Computer> m_computers;
    bool m_isBrowsing = false;
    bool m_localNetworkDenied = false;
    std::optional<QString> m_browseFailure;
    QMap<QString, std::shared_ptr<ServiceBrowser>> m_browsers;
    // A service found during this search and what its resolver answered.
    struct FoundService {
        bool answered = false;
        std::optional<QString> hostName;  // none: it cannot be resolved
    };
    // The resolvers that run, and every service found this search, by name, type and domain.
    QMap<QString, std::shared_ptr<ServiceResolver>> m_resolvers;
    QMap<QString, FoundService> m_services;
    QSet<QString> m_deniedTypes;
    QSet<QString> m_failedTypes;
    std::unique_ptr<Clock::Timer> m_settleTimer;
    int m_sweepGeneration = 0;
};
