#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

class EgressSession;

// Downloads the signed list of accepted private-cloud servers and its detached signature from the
// relay: "measurements" and "measurements.sig" under the relay's base address. Each body is capped
// while it arrives and the whole request has a deadline, so a hostile or broken server can feed
// neither an endless nor an endlessly slow body. Knows nothing of what the files contain.
//
// The calls block: they run on a worker thread, never on the main thread. A copy is independent
// of the original (the session is shared).
class AcceptedServersDownload {
public:
    // The ways a download fails besides transport errors (NetworkError, CancelledError), which pass
    // through unchanged.
    class Failure final : public std::exception {
    public:
        enum class Kind {
            http,         // the server answered with a status other than 200 (status())
            badEndpoint,  // no URL could be formed from the base address
            tooLarge,     // the body is, or announces that it is, larger than the cap
        };

        static Failure http(int status) { return Failure(Kind::http, status); }
        static Failure badEndpoint() { return Failure(Kind::badEndpoint, 0); }
        static Failure tooLarge() { return Failure(Kind::tooLarge, 0); }

        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.m_kind == b.m_kind && a.m_status == b.m_status;
        }

    private:
        Failure(Kind kind, int status) : m_kind(kind), m_status(status) {}
        Kind m_kind;
        int m_status;
    };

    struct Files {
        QByteArray list;
        QByteArray signature;
        friend bool operator==(const Files&, const Files&) = default;
    };

    // Replaces the network request for both files: URL in, body out; may throw.
    using Fetch = std::function<QByteArray(const QUrl& url, std::stop_token stop)>;

    static constexpr qint64 bodyCap = 524288;
    // The longest wait for the connection and for any byte once connected.
    static constexpr std::chrono::milliseconds requestTimeout{10'000};
    // The longest a whole request may take: the request timeout for the head plus 20 seconds for
    // the body, so a body trickling in below every idle limit still ends.
    static constexpr std::chrono::milliseconds totalDeadline{30'000};

    static QString listComponent();       // "measurements"
    static QString signatureComponent();  // "measurements.sig"

    // `session` none: the server-list session of the application's network (no personal data).
    explicit AcceptedServersDownload(QString baseURLString, std::shared_ptr<EgressSession> session = nullptr,
                                     Fetch fetch = nullptr);

    const QString& baseURLString() const { return m_baseURLString; }
    void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }

    // The list, then its signature; the first failure of either ends the whole fetch.
    Files fetchList(std::stop_token stop = {}) const;
    // The base address with `component` appended as a path component and any query removed.
    // Throws Failure::badEndpoint.
    QUrl endpointURL(const QString& component) const;
    // The body of a 200 answer for `url`, at most bodyCap bytes.
    QByteArray fetchFile(const QUrl& url, std::stop_token stop = {}) const;

private:
    QString m_baseURLString;
    std::shared_ptr<EgressSession> m_session;
    Fetch m_fetch;
};
