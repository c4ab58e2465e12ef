/*
 * Swaps the hosted credential for a new one through a signed HTTP exchange, and resets the
 * credentials of the other services locally. A rotation checks the settings, takes the next
 * credential from the pending record or writes a new record, sends the request, and maps the reply
 * to a stored credential or a sentence for the user. The order carries the recovery: the record is
 * saved before anything is sent, and deleted only after the new credential is stored. An
 * interrupted run therefore finds the same pair again and repeats it.
 */
#include "network/CredentialRotation.h"

#include "NetworkBuildSettings.h"
#include "network/AppNetwork.h"
#include "network/EgressSession.h"

#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/crypto/Crypto.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Counts the closing colon, so the label proper has 28 characters.
constexpr qsizetype exchangeLabelLength = 29;
constexpr qsizetype credentialLength = 64;

// The hosted service as the sentences name it.
const QString& hostedName()
{
    static const QString name = u"our relay"_s;
    return name;
}

QString appName() { return QString::fromUtf16(Constants::displayName); }

bool isCredential(const QString& text)
{
    if (text.size() != credentialLength)
        return false;
    // Only lowercase hex passes; an uppercase "A" makes the whole text invalid.
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// The record's pieces: split at the first ":", empty pieces left out.
QStringList recordPieces(const QString& record)
{
    // "ab:cd" gives two pieces, while "ab", "ab:" and ":ab" each give one, so a count of two
    // proves that both sides hold text. "ab:cd:ef" gives "ab" and "cd:ef", whose second piece
    // isCredential() then turns down for its colon.
    const qsizetype colon = record.indexOf(u':');
    const QStringList pieces = colon < 0 ? QStringList{record} : QStringList{record.left(colon), record.mid(colon + 1)};
    QStringList nonEmpty;
    for (const QString& piece : pieces) {
        if (!piece.isEmpty())
            nonEmpty.append(piece);
    }
    return nonEmpty;
}

}  // namespace

bool CredentialRotation::Settings::isConfigured() const
{
    // Only the presence of the origin is tested here; whether it forms a usable URL is decided in
    // makeExchangeRequest().
    return !apiOrigin.isEmpty() && exchangeLabel.size() == exchangeLabelLength && exchangeLabel.endsWith(u':');
}

CredentialRotation::Settings CredentialRotation::Settings::fromBuildSettings()
{
    return Settings{QString::fromUtf16(NetworkBuildSettings::hostedApiOrigin),
                    QString::fromUtf16(NetworkBuildSettings::credentialExchangeLabel)};
}

// The identity and the clock are held by reference and must outlive this object; the session is
// shared.
CredentialRotation::CredentialRotation(ServiceIdentity& identity, std::shared_ptr<EgressSession> session, Clock& clock,
                                       Settings settings)
    : m_identity(identity), m_session(std::move(session)), m_clock(clock), m_settings(std::move(settings))
{
}

CredentialRotation::CredentialRotation()
    : CredentialRotation(ServiceIdentity::shared(), AppNetwork::session(EgressFeature::credentialExchange, {}),
                         Clock::system(), Settings::fromBuildSettings())
{
}

QString CredentialRotation::notConfiguredSentence()
{
    return appName() + u" isn't set up to reach "_s + hostedName() + u" in this build, so the id for "_s + hostedName()
           + u" was left alone. Everything else was replaced."_s;
}

// Serves both ends of the exchange: a pending record that could not be read or saved, and an
// accepted credential that could not be stored.
QString CredentialRotation::keychainSentence()
{
    return appName() + u" couldn't save the new id for "_s + hostedName()
           + u" to your keyring, so the old one is still in use. Everything else was replaced. Try again in a "
             u"moment."_s;
}

QString CredentialRotation::conflictSentence()
{
    return u"This computer's id for "_s + hostedName()
           + u" has already been replaced somewhere else, so it was left alone. Everything else was replaced."_s;
}

QString CredentialRotation::unavailableSentence()
{
    return appName() + u" couldn't reach "_s + hostedName() + u", so the id for "_s + hostedName()
           + u" was left alone. Everything else was replaced. Try again once this computer is online."_s;
}

QString CredentialRotation::refusedSentence()
{
    return u"Our relay refused to change this computer's id, so it was left alone. Everything else was replaced."_s;
}

QString CredentialRotation::requestNotBuiltSentence() { return appName() + u" couldn't build the request."_s; }

std::optional<QString> CredentialRotation::rotateServiceCredentials(std::stop_token stop)
{
    std::optional<QString> sentence;
    if (!m_settings.isConfigured()) {
        sentence = notConfiguredSentence();
    } else {
        const QString oldCredential = m_identity.credential(ServiceIdentity::Service::hosted);
        const std::optional<QString> next = pendingHostedRotation(oldCredential);
        if (!next) {
            sentence = keychainSentence();
        } else {
            // By now the pair is in the keychain, so losing the reply does not lose the next
            // credential.
            const ExchangeResult result = exchangeCredential(oldCredential, *next, stop);
            switch (result.kind()) {
            case ExchangeResult::Kind::accepted:
                // Storing comes before deleting the record. If the store fails, the record stays,
                // and the next rotation, still under the old credential, offers the same next one
                // again.
                if (m_identity.storeExchangedCredential(*next, ServiceIdentity::Service::hosted)) {
                    try {
                        m_identity.keychain()->deleteItem(QString::fromUtf16(pendingRecordAccount));
                    } catch (...) {
                        // A record left behind names the old credential and is replaced next time.
                    }
                } else {
                    sentence = keychainSentence();
                }
                break;
            case ExchangeResult::Kind::conflict:
                // The reason the service gave is not shown; the user gets the fixed sentence.
                sentence = conflictSentence();
                break;
            case ExchangeResult::Kind::unavailable:
                sentence = unavailableSentence();
                break;
            case ExchangeResult::Kind::failed:
                sentence = result.text().value_or(refusedSentence());
                break;
            }
        }
    }

    // Runs after every outcome above, including missing settings and a failed exchange. The hosted
    // service is skipped because a plain reset would drop a credential the exchange had not
    // replaced.
    for (const ServiceIdentity::Service service : ServiceIdentity::allServices) {
        if (service != ServiceIdentity::Service::hosted)
            m_identity.resetCredential(service);
    }
    return sentence;
}

std::optional<QString> CredentialRotation::pendingHostedRotation(const QString& oldCredential)
{
    const std::shared_ptr<KeychainServicing> keychain = m_identity.keychain();
    const QString account = QString::fromUtf16(pendingRecordAccount);
    std::optional<QString> record;
    try {
        record = keychain->read(account);
    } catch (...) {
        // A record that cannot be read must not be overwritten: it may name a credential the
        // hosted service has already moved the account to.
        return std::nullopt;
    }
    // Falls through to a new record when there is none, when it is malformed, or when it was made
    // for a different old credential; the save below then replaces it.
    if (record) {
        const QStringList pieces = recordPieces(*record);
        if (pieces.size() == 2 && pieces[0] == oldCredential && isCredential(pieces[1]))
            return pieces[1];
    }

    const QString next = ServiceIdentity::randomHexCredential();
    try {
        // Saved before it is returned, so no caller can send a credential that the keychain does
        // not hold.
        keychain->save(oldCredential + u':' + next, account);
    } catch (...) {
        return std::nullopt;
    }
    return next;
}

CredentialRotation::ExchangeResult CredentialRotation::exchangeCredential(const QString& oldCredential,
                                                                          const QString& nextCredential,
                                                                          std::stop_token stop)
{
    std::optional<HttpRequest> request;
    try {
        // Time and nonce are taken anew for each attempt, so a repeated exchange carries the same
        // next credential under a different signature.
        request = makeExchangeRequest(oldCredential, nextCredential, m_clock.now(),
                                      ServiceIdentity::randomHexCredential());
    } catch (...) {
        request.reset();  // the signature could not be computed
    }
    // Reached both when no URL could be formed and when building the request threw; nothing has
    // been sent in either case.
    if (!request)
        return ExchangeResult::failed(requestNotBuiltSentence());

    HttpResponse response;
    try {
        response = m_session->send(*request, std::move(stop));
    } catch (...) {
        // No connection, a time-out, a refusal of the egress gate or a cancellation.
        return ExchangeResult::unavailable();
    }

    // A body that is not a JSON object becomes an empty one, so the lookups below find no text and
    // the fallbacks apply. The status alone decides the kind of result.
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    switch (response.statusCode) {
    case 200:
        return ExchangeResult::accepted();
    case 409: {
        const QJsonValue reason = object.value(u"reason"_s);
        return ExchangeResult::conflict(reason.isString() ? std::optional<QString>(reason.toString()) : std::nullopt);
    }
    // Treated like a lost connection, so the user is told to try again; other statuses without a
    // case, such as 500, count as a refusal.
    case 429:
    case 503:
        return ExchangeResult::unavailable();
    default:
        break;
    }
    // Expects the form {"error":{"message":"..."}}; the message reaches the user as the service
    // wrote it.
    const QJsonValue error = object.value(u"error"_s);
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(u"message"_s);
        if (message.isString())
            return ExchangeResult::failed(message.toString());
    }
    return ExchangeResult::failed(refusedSentence());
}

std::optional<HttpRequest> CredentialRotation::makeExchangeRequest(const QString& oldCredential,
                                                                   const QString& nextCredential, const QDateTime& at,
                                                                   const QString& nonce) const
{
    QString origin = m_settings.apiOrigin;
    while (origin.endsWith(u'/'))
        origin.chop(1);
    const QUrl url(origin + u"/v1/exchange"_s, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https"_s && url.scheme() != u"http"_s))
        return std::nullopt;

    // The same seconds go into the signed text as digits and into the body as a number; the two
    // must stay equal for the signature to match the body.
    const QString ts = QString::number(at.toSecsSinceEpoch());
    // The label brings its own colon, so none is added after it: with old "aa", next "bb", time
    // 1700000000 and nonce "cc", the text is the label followed by "aa:bb:1700000000:cc".
    const QByteArray message =
        (m_settings.exchangeLabel + oldCredential + u':' + nextCredential + u':' + ts + u':' + nonce).toUtf8();
    // The key is the credential's text as UTF-8, 64 bytes for a 64-character credential, not the
    // 32 bytes its hex digits stand for.
    const QString signature = Hex::encodeToString(Crypto::hmacSha256(oldCredential.toUtf8(), message));

    const QJsonObject body{
        {u"next"_s, nextCredential},
        {u"ts"_s, at.toSecsSinceEpoch()},
        {u"nonce"_s, nonce},
        {u"sig"_s, signature},
    };

    HttpRequest request;
    request.url = url;
    request.method = "POST";
    // The "zr_" prefix belongs to the header only; the signed text and the key use the bare
    // credential.
    request.headers.set("Authorization", "Bearer zr_" + oldCredential.toUtf8());
    request.headers.set("Content-Type", "application/json");
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = exchangeTimeout;
    request.deadline = exchangeTimeout;
    return request;
}
