#pragma once

#include "privatecloud/VeniceAttestationDocument.h"
#include "privatecloud/VeniceAttestationVerifier.h"
#include "privatecloud/VeniceEnclaveSource.h"
#include "privatecloud/VeniceMeasurementAllowlist.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class Clock;
class EgressSession;
class VeniceMeasurementLists;

// Where a verified private-cloud server comes from. For a model it fetches the relay's attestation
// document with a fresh random nonce, decodes it, has the verifier check it against the allow-list
// in force, and keeps the record per model for 30 minutes. It follows the signed accepted-servers
// list: a fetch waits for a refresh under way, a cached proof waits for a due refresh at most
// `listWait`, every newer list empties the cache, and a proof refused as an unknown server is
// checked once more, against the same document, when a refresh brings a newer list.
//
// verify() blocks the turn's worker thread; the list manager is confined to the main thread, so
// every use of it hops there. The cache is guarded by a mutex and may be used from any thread.
class VeniceAttestationService final : public VeniceEnclaveSource {
public:
    class Failure final : public std::exception {
    public:
        enum class Kind { transport, http, badEndpoint };

        static Failure transport(QString text) { return Failure(Kind::transport, std::move(text), 0); }
        static Failure http(int statusCode) { return Failure(Kind::http, {}, statusCode); }
        static Failure badEndpoint() { return Failure(Kind::badEndpoint, {}, 0); }

        Kind kind() const { return m_kind; }
        const QString& text() const { return m_text; }
        int statusCode() const { return m_statusCode; }
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_statusCode == b.m_statusCode;
        }

    private:
        Failure(Kind kind, QString text, int statusCode)
            : m_kind(kind), m_text(std::move(text)), m_statusCode(statusCode)
        {
        }
        Kind m_kind;
        QString m_text;
        int m_statusCode;
        mutable QByteArray m_what;
    };

    // A proof younger than this is answered from the cache.
    static constexpr qint64 cacheLifetimeSeconds = 1800;

    // Replaces the network request: the URL's body, or a thrown error that passes on unchanged.
    using Fetch = std::function<QByteArray(const QUrl& url, std::stop_token stop)>;
    using MakeNonce = std::function<QByteArray()>;

    // `lists` may be null (then `fixedAllowlist` is the list in force and nothing waits or is checked
    // again); it is used only on the main thread and must outlive the service. `session` null: the
    // per-feature session of the model feature without personal data. `clock` null: the system clock.
    VeniceAttestationService(QString baseURLString, VeniceMeasurementAllowlist fixedAllowlist,
                             VeniceMeasurementLists* lists, std::shared_ptr<EgressSession> session = nullptr,
                             Clock* clock = nullptr);
    ~VeniceAttestationService() override;

    VeniceAttestationVerifier::Verified verify(const QString& model, std::stop_token stop = {}) override;
    void forget(const QString& model) override;
    QString acceptedServersList() override;

    // The allow-list in force at `now`: the fixed list without a manager; the manager's built-in list
    // with its current signed list and withdrawals applied when it restores; with no stacks at all
    // (source: built-in) when it cannot restore. Hops to the main thread.
    VeniceMeasurementAllowlist currentAllowlist(const QDateTime& now, std::stop_token stop = {});
    // "<base>/attestation?model=<model>&nonce=<lowercase hex>"; throws Failure badEndpoint.
    static QUrl attestationURL(const QString& baseURLString, const QString& model, const QByteArray& nonce);

    double listWait() const;
    void setListWait(double seconds);
    void setFetch(Fetch fetch);
    void setMakeNonce(MakeNonce makeNonce);
    // The roots the hardware checks are pinned to (default: the build's).
    void setPins(VeniceAttestationVerifier::Pins pins);

    // The cached records, for tests.
    QMap<QString, VeniceAttestationVerifier::Verified> cache() const;
    void setCache(QMap<QString, VeniceAttestationVerifier::Verified> cache);

private:
    struct Shared;
    QByteArray fetchDocument(const QUrl& url, std::stop_token stop);

    const QString m_baseURLString;
    const VeniceMeasurementAllowlist m_fixedAllowlist;
    VeniceMeasurementLists* const m_lists;
    const std::shared_ptr<EgressSession> m_session;
    Clock* const m_clock;
    // The cache and the settings, shared with the main-thread waiter that may outlive a call.
    std::shared_ptr<Shared> m_shared;
};
