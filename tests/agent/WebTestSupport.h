#pragma once

#include "agent/TlsLoopbackServer.h"
#include "agent/WebAccessService.h"

#include "app/SettingsRepository.h"
#include "network/EgressSession.h"
#include "store/InMemoryKeychainService.h"
#include "support/Clock.h"
#include "support/EventLoop.h"

#include <QtCore/QHash>

#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace WebTest {

// Runs `work` on a worker thread, as a chat turn does, while the main thread's event loop serves
// the worker's hops there; returns its result or rethrows its exception.
template <typename Work>
auto onWorker(Work work) -> std::invoke_result_t<Work>
{
    using Result = std::invoke_result_t<Work>;
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> future = task.get_future();
    std::thread worker(std::move(task));
    TestSupport::processEventsUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60));
    worker.join();
    return future.get();
}

// The service over a TLS loopback server that answers for public-looking names. Name lookups of the
// guard go to a table (unknown names resolve to a public address), and by default the classifier
// lets 127.0.0.1 pass so that requests can reach the server; `realClassifier` keeps the shipping one.
class Harness {
public:
    static inline const QString searchHost = QStringLiteral("search.example.com");
    static inline const QString builtInHost = QStringLiteral("builtin.example.net");
    static inline const QString pageHost = QStringLiteral("pages.example.com");
    static inline const QString otherHost = QStringLiteral("other.example.com");
    static inline const QString intranetHost = QStringLiteral("intranet.example.com");
    static inline const QString credential = QString(64, u'a');

    Harness() : server({searchHost, builtInHost, pageHost, otherHost, intranetHost}) {}

    // How start() makes the service.
    struct Start {
        // The server listens here; the names are pinned to it.
        QString listenAddress = QStringLiteral("127.0.0.1");
        // The guard's classifier: by default the shipping one that lets 127.0.0.1 pass.
        PrivateHostGuard::AddressClassifier classifier;
        bool realClassifier = false;
        // This computer's addresses as the guard sees them: none by default, so that 127.0.0.1 can be
        // reached; the real interfaces with the real classifier.
        PrivateHostGuard::LocalAddresses localAddresses;
    };

    // Call after registering the server's routes.
    void start(bool realClassifier = false)
    {
        Start how;
        how.realClassifier = realClassifier;
        start(how);
    }
    void start(const Start& how)
    {
        server.start(how.listenAddress);
        EgressSession::Options options;
        options.pinnedAddresses = server.pinnedAddresses();
        options.trustedCertificates = server.certificatePem();
        options.clock = &clock;  // the transfers' timeouts and deadline run on the test's time
        session = std::make_shared<EgressSession>(EgressFeature::webPage, SensitiveDataSet{}, options);
        setAnswer(intranetHost, {QStringLiteral("10.0.0.7")});

        WebAccessService::Configuration configuration;
        configuration.session = session;
        configuration.clock = &clock;
        configuration.ownKeySearchOrigin = server.origin(searchHost);
        configuration.builtInSearchOrigin = server.origin(builtInHost);
        configuration.searchCredential = [] { return credential; };
        PrivateHostGuard::AddressClassifier classifier = how.classifier;
        if (!classifier && !how.realClassifier) {
            classifier = [](const QString& address) {
                return address != QStringLiteral("127.0.0.1") && PrivateHostGuard::isPrivateAddress(address);
            };
        }
        PrivateHostGuard::LocalAddresses localAddresses = how.localAddresses;
        if (!localAddresses && !how.realClassifier)
            localAddresses = [] { return QStringList(); };
        configuration.guard =
            PrivateHostGuard([this](const QString& name) { return answer(name); }, classifier, localAddresses);
        service = std::make_unique<WebAccessService>(sharedKeychain, sharedDefaults, configuration);
    }

    void setAnswer(const QString& name, const QStringList& addresses)
    {
        const std::lock_guard lock(m_mutex);
        m_answers.insert(name, addresses);
    }
    QStringList answer(const QString& name)
    {
        const std::lock_guard lock(m_mutex);
        return m_answers.value(name, {QStringLiteral("93.184.216.34")});
    }

    QUrl url(const QString& host, const QString& path) const
    {
        QUrl result = server.origin(host);
        result.setPath(path);
        return result;
    }

    std::shared_ptr<InMemoryKeychainService> sharedKeychain = std::make_shared<InMemoryKeychainService>();
    InMemoryKeychainService& keychain = *sharedKeychain;
    std::shared_ptr<InMemorySettingsRepository> sharedDefaults = std::make_shared<InMemorySettingsRepository>();
    InMemorySettingsRepository& defaults = *sharedDefaults;
    ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::LocalTime)};
    TlsLoopbackServer server;
    std::shared_ptr<EgressSession> session;
    std::unique_ptr<WebAccessService> service;

private:
    std::mutex m_mutex;
    QHash<QString, QStringList> m_answers;
};

// The WebAccessError a call throws; fails the test when it throws nothing or something else.
template <typename Work>
std::optional<WebAccessError> errorOf(Work work)
{
    try {
        onWorker(std::move(work));
    } catch (const WebAccessError& error) {
        return error;
    } catch (...) {
        ADD_FAILURE() << "threw something other than WebAccessError";
        return std::nullopt;
    }
    ADD_FAILURE() << "threw nothing";
    return std::nullopt;
}

}  // namespace WebTest
