#pragma once

#include "network/CurlTransfer.h"
#include "network/DownloadResult.h"
#include "network/EgressDelegate.h"
#include "network/EgressFeature.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"
#include "network/LineSplitter.h"
#include "network/LocalNameLookup.h"
#include "network/SensitiveData.h"
#include "network/StreamedResponse.h"

#include <QtCore/QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class NetworkLedger;

// A network session for one feature and one set of carried personal data: every request of the
// application is made on one (AppNetwork::session). Before every hop of a request (redirects are
// followed here, by hand) the egress gate judges the URL; a session that carries personal data also
// refuses, at connect time, every address off this computer and the local network. Credentials
// never follow a redirect to another origin. Every request ends with its entries in the network
// ledger, refused ones included.
//
// The calls block the calling thread until they end and must run on a worker thread (a Task), never
// on the main thread; a stop token ends a transfer at once with CancelledError. Failures are
// NetworkError. Sessions keep no cookies, cache or credentials, and reuse no connection.
//
// Sessions are always held by std::shared_ptr (AppNetwork::session, AppNetwork::makeSession) and are
// thread-safe; a streamed transfer keeps its session alive.
class EgressSession : public std::enable_shared_from_this<EgressSession> {
public:
    struct Options {
        NetworkLedger* ledger = nullptr;  // the shared ledger when none
        Clock* clock = nullptr;           // the system clock when none
        // Fixed answers for name resolution, "host:port:address", consulted before the resolver.
        QStringList pinnedAddresses;
        // PEM certificates trusted instead of the system's store (a test server's own certificate).
        QByteArray trustedCertificates;
        // Looks up ".local" names; the installed one (LocalNameLookup::install) when empty.
        LocalNameLookup::Resolver localNameResolver;
        // For tests: a server on this computer's loopback stands for another computer of the network.
        bool loopbackIsAnotherComputer = false;
    };

    // Called on the transfer's thread as a download is written: bytes written so far and the size
    // the server announced, when it did.
    using ProgressHandler = std::function<void(qint64 written, std::optional<qint64> expected)>;

    // The most redirects one request follows.
    static constexpr int maximumRedirects = 16;

    EgressSession(EgressFeature feature, SensitiveDataSet carrying);
    EgressSession(EgressFeature feature, SensitiveDataSet carrying, Options options);
    EgressSession(const EgressSession&) = delete;
    EgressSession& operator=(const EgressSession&) = delete;

    EgressFeature feature() const { return m_delegate.feature(); }
    const SensitiveDataSet& carrying() const { return m_delegate.carrying(); }
    bool carriesUserData() const { return !carrying().empty(); }

    // Sends the request and reads the whole body (up to the request's limit).
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

    // Sends the request and returns once the final response's head has arrived; the body follows as
    // lines while it arrives. The transfer runs on a thread of its own and ends when the body ends,
    // when `stop` fires, or when the lines are cancelled or dropped.
    StreamedResponse stream(const HttpRequest& request, std::stop_token stop = {});

    // Downloads the body into `filePath`, replacing it only once the whole body has arrived with a
    // success status. Progress goes to `onProgress` when one is given.
    DownloadResult download(const HttpRequest& request, const QString& filePath, std::stop_token stop = {},
                            ProgressHandler onProgress = {});

    // The lines stream() yields for a body that arrives in `pieces`, split as a transfer splits it
    // (lines up to `maximumLineLength` bytes); throws what the splitter refuses
    // (NetworkError::lineTooLong). Runs no transfer: for the tests and fuzz targets of the splitter.
    static QList<QByteArray> splitLines(const QList<QByteArray>& pieces,
                                        qsizetype maximumLineLength = LineSplitter::defaultMaximumLineLength);

    // Lets running transfers finish and refuses new requests (NetworkError::sessionInvalidated).
    void finishTasksAndInvalidate() { m_invalidated.store(true); }
    bool isInvalidated() const { return m_invalidated.load(); }

private:
    // Runs every hop of the request and records it in the ledger; returns the final response's head.
    CurlTransfer::Head perform(const HttpRequest& request, CurlTransfer::Sink& sink, std::stop_token stop);

    Clock& m_clock;
    EgressDelegate m_delegate;
    QStringList m_pinnedAddresses;
    QByteArray m_trustedCertificates;
    LocalNameLookup::Resolver m_localNameResolver;
    bool m_loopbackIsAnotherComputer = false;
    std::atomic<bool> m_invalidated{false};
};
