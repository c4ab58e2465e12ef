#pragma once

#include "network/HttpHeaders.h"
#include "network/NetworkError.h"

#include "support/Clock.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

// One HTTP round trip over libcurl, run on the calling thread: no redirect is followed, and no
// connection or resolved name is kept for later: when run() returns, the connection is closed,
// however the transfer ended. Used only by EgressSession, which runs the egress
// gate before each round trip and follows redirects itself.
class CurlTransfer {
public:
    struct Head {
        int status = 0;
        HttpHeaders headers;
        QUrl url;
    };

    // Receives the final response of the round trip. A redirect's head and body never reach it.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Return false to end the transfer; error() then says why.
        virtual bool head(const Head& head) = 0;
        virtual bool write(const char* data, std::size_t size) = 0;
        virtual std::exception_ptr error() const = 0;
        // Whether the body written so far already holds the reply's last event (HttpRequest::
        // endOfReply): whatever ends the transfer after it, the reply is whole.
        virtual bool replyEnded() const { return false; }
    };

    struct Options {
        QUrl url;
        QByteArray method;
        const HttpHeaders* headers = nullptr;
        const QByteArray* body = nullptr;
        std::chrono::milliseconds timeout{60'000};  // idle and connect timeout
        std::optional<Clock::Instant> deadline;     // the end of the whole request
        qint64 maxResponseBytes = 0;
        // The most body bytes taken from a response whose status lies outside 200 to 299; past it
        // the transfer ends without an error. None: no such cut.
        std::optional<qint64> maxErrorBodyBytes;
        // When set, only addresses on this computer or the local network may be connected to; any
        // other address the name resolves to is refused before a connection is made, and a request
        // that could connect nowhere else fails with NetworkError::egressRefused(refusalReason).
        bool privateOnly = false;
        QString refusalReason;
        QStringList pinnedAddresses;  // "host:port:address" answers that replace name resolution
        // The interface index a link-local IPv6 address among the pinned answers is reached through;
        // 0: none.
        unsigned addressScope = 0;
        // Refuses an address before it is connected to (the numeric text of the address); a request
        // that could connect nowhere else fails with NetworkError::egressRefused(addressRefusalReason).
        std::function<bool(const QString& address)> refuseAddress;
        QString addressRefusalReason;
        // PEM certificates trusted instead of the system's store; empty: the system's store.
        QByteArray trustedCertificates;
        // For tests: a server on this computer's loopback stands for another computer of the network.
        bool loopbackIsAnotherComputer = false;
        Clock* clock = nullptr;
        std::stop_token stop;
        // For tests: asked in place of `stop` each time curl reports progress, so that a stop can be
        // made to land at a chosen point of curl's work.
        std::function<bool()> stopCheck;
    };

    struct Result {
        std::optional<Head> head;           // the response head, when one arrived
        std::optional<QUrl> redirectTarget;  // set when the response is a redirect to follow
        qint64 requestHeaderBytes = 0;
        qint64 requestBodyBytes = 0;
        qint64 responseHeaderBytes = 0;
        qint64 responseBodyBytes = 0;
        std::exception_ptr error;  // NetworkError, CancelledError or the sink's error
    };

    static Result run(const Options& options, Sink& sink);

    // How a connection to another computer of the local network is watched while it waits: after
    // `idle` without a byte from the other end its kernel is probed every `interval`, and when
    // `probes` probes go unanswered (or sent data stays unacknowledged for as long) the connection
    // fails with the system's ETIMEDOUT, `silence()` after the other end went quiet. A computer that
    // is awake answers the probes from its kernel however long its server takes to send the next
    // byte, so such a connection has no idle timeout once it stands (the connect timeout and the
    // deadline still apply). Connections elsewhere keep the idle timeout and are not probed: a
    // service off the network does not sleep, and a brief outage on the way to it must not end a
    // reply it would have survived; a server on this computer's loopback cannot sleep apart from it.
    struct PeerWatch {
        static constexpr std::chrono::seconds idle{5};
        static constexpr std::chrono::seconds interval{3};
        static constexpr int probes = 3;
        static constexpr std::chrono::seconds silence() { return idle + interval * probes; }
    };

    // The failure a transfer that libcurl ended with `curlCode` stands for; `osError` is the
    // system's error it met (CURLINFO_OS_ERRNO). A connection whose other end stopped answering
    // (probes or data left unanswered) timed out; one the other end reset or closed was lost.
    static NetworkError failure(int curlCode, long osError);

    // The URL a response redirects to: statuses 301, 302, 303, 307 and 308 with a Location that
    // parses, resolved against `from`. Nothing for any other response.
    static std::optional<QUrl> redirectTarget(const QUrl& from, int status, const HttpHeaders& headers);
};
