#include "privatecloud/VeniceAttestationService.h"

#include "privatecloud/VeniceMeasurementLists.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "support/crypto/Crypto.h"
#include "support/crypto/CryptoError.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using RefreshTask = VeniceMeasurementLists::RefreshTask;
using Verified = VeniceAttestationVerifier::Verified;

namespace {

constexpr qsizetype nonceLength = 32;
constexpr std::chrono::seconds requestTimeout{30};
// The wait for a refresh under way before a document is checked. The manager's downloads have
// deadlines of their own, so the refresh settles long before this; the limit only keeps a turn from
// waiting forever should it not. A refresh that outlasts it counts as bringing no newer list.
constexpr std::chrono::minutes fullRefreshWait{10};

// What may be put in a query value as it is: the unreserved characters and those a query allows
// besides ("/", "?", ":", "@"). Everything else, "&", "=", "+" and "#" included, is percent-encoded,
// so a model name can never add a query item or end the query.
const QByteArray queryValueKeeps = QByteArrayLiteral("/?:@");

// Waits on the calling worker for a refresh's value, at most `limit`. Nothing when the limit passed
// first; throws CancelledError when `stop` fired.
std::optional<bool> waitForRefresh(const RefreshTask& task, std::chrono::milliseconds limit,
                                   const std::stop_token& stop)
{
    // The manager settles its refreshes on the main thread, so waiting there would never end.
    if (MainThread::isCurrent())
        throw std::logic_error("a list refresh is awaited on the main thread");
    const std::optional<bool> value = task.waitFor(limit, stop);
    if (!value)
        throwIfStopRequested(stop);
    return value;
}

std::chrono::milliseconds listWaitDuration(double seconds)
{
    // A negative or undefined limit counts as no wait; a huge one is kept within what a wait can take.
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    const double milliseconds = std::min(seconds * 1000.0, 1e12);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(milliseconds)));
}

// Whether a refusal may go away with a newer list: the server's image is not listed, its
// configuration is not among the reviewed ones, or its boot does not replay to a listed one.
bool newerListMayAccept(const VeniceAttestationVerifier::Failure& failure)
{
    using Kind = VeniceAttestationVerifier::Failure::Kind;
    using Refusal = VeniceMeasurementAllowlist::Refusal;
    if (failure.kind() == Kind::measurementsNotAllowed)
        return true;
    if (failure.kind() != Kind::configuration)
        return false;
    const std::optional<Refusal> refusal = failure.refusal();
    return refusal == Refusal::configurationNotReviewed || refusal == Refusal::bootMeasurementMismatch;
}

}  // namespace

struct VeniceAttestationService::Shared {
    mutable std::mutex mutex;
    QMap<QString, Verified> cache;
    double listWait = 2.0;
    Fetch fetch;
    MakeNonce makeNonce;
    VeniceAttestationVerifier::Pins pins;

    void clearCache()
    {
        const std::lock_guard lock(mutex);
        cache.clear();
    }
};

const char* VeniceAttestationService::Failure::what() const noexcept
{
    switch (m_kind) {
    case Kind::transport:
        m_what = "the attestation request failed: " + m_text.toUtf8();
        return m_what.constData();
    case Kind::http:
        m_what = "the relay answered the attestation request with status " + QByteArray::number(m_statusCode);
        return m_what.constData();
    case Kind::badEndpoint:
        return "no attestation address could be formed from the relay's base";
    }
    return "the attestation request failed";
}

VeniceAttestationService::VeniceAttestationService(QString baseURLString, VeniceMeasurementAllowlist fixedAllowlist,
                                                   VeniceMeasurementLists* lists, std::shared_ptr<EgressSession> session,
                                                   Clock* clock)
    : m_baseURLString(std::move(baseURLString)), m_fixedAllowlist(std::move(fixedAllowlist)), m_lists(lists),
      m_session(std::move(session)), m_clock(clock), m_shared(std::make_shared<Shared>())
{
}

VeniceAttestationService::~VeniceAttestationService() = default;

VeniceAttestationVerifier::Verified VeniceAttestationService::verify(const QString& model, std::stop_token stop)
{
    const QDateTime now = (m_clock ? *m_clock : Clock::system()).now();

    std::optional<RefreshTask> refresh;
    if (m_lists)
        refresh = MainThread::call([lists = m_lists, now] { return lists->refreshIfDue(now); }, stop);

    std::optional<Verified> cached;
    double listWait = 0;
    {
        const std::lock_guard lock(m_shared->mutex);
        const auto entry = m_shared->cache.constFind(model);
        // An entry dated after now (the clock went back) counts as fresh.
        if (entry != m_shared->cache.constEnd() && entry->verifiedAt.msecsTo(now) < cacheLifetimeSeconds * 1000)
            cached = *entry;
        listWait = m_shared->listWait;
    }
    if (cached) {
        if (!refresh)
            return *cached;
        const std::optional<bool> newer = waitForRefresh(*refresh, listWaitDuration(listWait), stop);
        if (!newer) {
            // The refresh outlasted the wait: answer from the cache now, and empty the cache later
            // if the refresh brings a newer list while the service still exists.
            MainThread::post([task = *refresh, weak = std::weak_ptr<Shared>(m_shared)] {
                task.onFinished([weak](bool accepted) {
                    if (!accepted)
                        return;
                    if (const std::shared_ptr<Shared> shared = weak.lock())
                        shared->clearCache();
                });
            });
            return *cached;
        }
        if (!*newer)
            return *cached;
        m_shared->clearCache();
    }

    MakeNonce makeNonce;
    VeniceAttestationVerifier::Pins pins;
    {
        const std::lock_guard lock(m_shared->mutex);
        // From here on a failure leaves the model without an entry.
        m_shared->cache.remove(model);
        makeNonce = m_shared->makeNonce;
        pins = m_shared->pins;
    }

    QByteArray nonce;
    if (makeNonce) {
        nonce = makeNonce();
    } else {
        try {
            nonce = Crypto::randomBytes(nonceLength);
        } catch (const CryptoError&) {
            throw Failure::transport(u"no random bytes"_s);
        }
    }

    const QUrl url = attestationURL(m_baseURLString, model, nonce);
    const QByteArray body = fetchDocument(url, stop);

    const QJsonDocument json = QJsonDocument::fromJson(body);
    if (!json.isObject())
        throw VeniceAttestationDocument::DecodeError(VeniceAttestationDocument::DecodeError::Kind::notJSON);
    const VeniceAttestationDocument document = VeniceAttestationDocument::decode(json.object());

    if (refresh && waitForRefresh(*refresh, fullRefreshWait, stop).value_or(false))
        m_shared->clearCache();

    const auto verifyAgainst = [&](const VeniceMeasurementAllowlist& allowlist) {
        throwIfStopRequested(stop);
        Verified verified = VeniceAttestationVerifier::verify(document, model, nonce, allowlist, now, pins);
        Log::aiProvider().info(u"Venice enclave verified: %1", Log::pub(verified.description()));
        {
            const std::lock_guard lock(m_shared->mutex);
            m_shared->cache.insert(model, verified);
        }
        return verified;
    };

    std::optional<VeniceAttestationVerifier::Failure> refused;
    try {
        return verifyAgainst(currentAllowlist(now, stop));
    } catch (const VeniceAttestationVerifier::Failure& failure) {
        if (!m_lists || !newerListMayAccept(failure))
            throw;
        refused = failure;
    }

    // The server is not on the list in force: a newer list may name it. Ask for one (the manager
    // joins a refresh under way and spaces asked refreshes) and check the same document once more.
    const RefreshTask asked = MainThread::call([lists = m_lists, now] { return lists->refresh(now); }, stop);
    if (!waitForRefresh(asked, fullRefreshWait, stop).value_or(false))
        throw *refused;
    m_shared->clearCache();
    Log::aiProvider().info(u"Venice proof refused as an unknown server; a newer signed list arrived, checking once more");
    return verifyAgainst(currentAllowlist(now, stop));
}

void VeniceAttestationService::forget(const QString& model)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->cache.remove(model);
}

QString VeniceAttestationService::acceptedServersList()
{
    const QDateTime now = (m_clock ? *m_clock : Clock::system()).now();
    return currentAllowlist(now).source.description();
}

VeniceMeasurementAllowlist VeniceAttestationService::currentAllowlist(const QDateTime& now, std::stop_token stop)
{
    if (!m_lists)
        return m_fixedAllowlist;
    return MainThread::call(
        [lists = m_lists, now] {
            // Without the saved list and its anchor no list can be trusted: an empty built-in list,
            // which names no model, so every proof is refused.
            if (!lists->restore())
                return VeniceMeasurementAllowlist{};
            const std::optional<VeniceSignedMeasurementList>& current = lists->current();
            return lists->bundled().applying(current ? &*current : nullptr, now, lists->anchor().revoked);
        },
        std::move(stop));
}

QUrl VeniceAttestationService::attestationURL(const QString& baseURLString, const QString& model,
                                              const QByteArray& nonce)
{
    const QString trimmed = baseURLString.trimmed();
    QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty())
        throw Failure::badEndpoint();

    const QString path = url.path(QUrl::FullyEncoded);
    QString joined;
    if (path.isEmpty())
        joined = u"/attestation"_s;
    else if (path.endsWith(u'/'))
        joined = path + u"attestation"_s;
    else
        joined = path + u"/attestation"_s;
    url.setPath(joined, QUrl::StrictMode);

    const QByteArray query = "model=" + model.toUtf8().toPercentEncoding(queryValueKeeps) + "&nonce=" + nonce.toHex();
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        throw Failure::badEndpoint();
    return url;
}

double VeniceAttestationService::listWait() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->listWait;
}

void VeniceAttestationService::setListWait(double seconds)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->listWait = seconds;
}

void VeniceAttestationService::setFetch(Fetch fetch)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->fetch = std::move(fetch);
}

void VeniceAttestationService::setMakeNonce(MakeNonce makeNonce)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->makeNonce = std::move(makeNonce);
}

void VeniceAttestationService::setPins(VeniceAttestationVerifier::Pins pins)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->pins = std::move(pins);
}

QMap<QString, VeniceAttestationVerifier::Verified> VeniceAttestationService::cache() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->cache;
}

void VeniceAttestationService::setCache(QMap<QString, VeniceAttestationVerifier::Verified> cache)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->cache = std::move(cache);
}

QByteArray VeniceAttestationService::fetchDocument(const QUrl& url, std::stop_token stop)
{
    Fetch fetch;
    {
        const std::lock_guard lock(m_shared->mutex);
        fetch = m_shared->fetch;
    }
    // A replacement fetch answers as it is: its errors pass on and no status is checked.
    if (fetch)
        return fetch(url, stop);

    HttpRequest request;
    request.url = url;
    request.addressAsWritten = m_baseURLString.trimmed();
    request.method = "GET";
    request.headers.set("Accept", "application/json");
    request.timeout = requestTimeout;
    // The body of a refusal is never read.
    request.maxErrorBodyBytes = 0;

    const std::shared_ptr<EgressSession> session = m_session ? m_session : AppNetwork::session(EgressFeature::aiModel, {});
    HttpResponse response;
    try {
        response = session->send(request, stop);
    } catch (const NetworkError& error) {
        throw Failure::transport(error.message());
    }
    if (response.statusCode < 200 || response.statusCode > 299)
        throw Failure::http(response.statusCode);
    return response.body;
}
