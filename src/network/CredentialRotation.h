#pragma once

#include "network/HttpRequest.h"
#include "network/ServiceIdentity.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class EgressSession;

// Replaces this install's identifiers with the maker's services. The search credential is simply
// reset; the hosted service keeps an account under the hosted credential, so that one is exchanged:
// a request signed with the old credential asks the service to move the account to the next one,
// and this install switches only once the service accepted and the keychain kept it.
//
// The next credential is chosen once and kept, with the old one, in a pending record in the
// identity keychain until an exchange succeeded, so an exchange cut short is repeated with the same
// next credential rather than a second one.
class CredentialRotation {
public:
    // How one exchange ended.
    class ExchangeResult {
    public:
        enum class Kind {
            accepted,     // HTTP status 200
            unavailable,  // a transfer error, or status 429 or 503
            conflict,     // status 409, with the service's reason when it gave one
            failed,       // a request that could not be built, or any other status, with its sentence
        };

        static ExchangeResult accepted() { return {Kind::accepted, std::nullopt}; }
        static ExchangeResult unavailable() { return {Kind::unavailable, std::nullopt}; }
        static ExchangeResult conflict(std::optional<QString> reason) { return {Kind::conflict, std::move(reason)}; }
        static ExchangeResult failed(QString message) { return {Kind::failed, std::move(message)}; }

        Kind kind() const { return m_kind; }
        // The reason of a conflict, or the message of a failure.
        const std::optional<QString>& text() const { return m_text; }

        friend bool operator==(const ExchangeResult&, const ExchangeResult&) = default;

    private:
        ExchangeResult(Kind kind, std::optional<QString> text) : m_kind(kind), m_text(std::move(text)) {}
        Kind m_kind;
        std::optional<QString> m_text;
    };

    // Where the exchange goes and the label its signature begins with.
    struct Settings {
        QString apiOrigin;      // the hosted service's API origin, as in https://host
        QString exchangeLabel;  // 28 characters and ":"

        // Both values are set and the label has its form.
        bool isConfigured() const;
        // This build's settings.
        static Settings fromBuildSettings();
    };

    // The keychain account of the pending record.
    static constexpr char16_t pendingRecordAccount[] = u"identity.hostedRotation.v1";
    static constexpr std::chrono::seconds exchangeTimeout{20};

    // Over the given identity, session (feature credentialExchange, no personal data) and clock.
    CredentialRotation(ServiceIdentity& identity, std::shared_ptr<EgressSession> session, Clock& clock,
                       Settings settings);
    // Over the shared identity, the application's session for the exchange, the system clock and
    // this build's settings.
    CredentialRotation();

    // Replaces every identifier. Returns nothing when all were replaced, otherwise one sentence for
    // the user about what was left alone. The other services are reset whatever happens to the
    // hosted one. Blocks while the exchange runs: call it from a Task. Never throws.
    std::optional<QString> rotateServiceCredentials(std::stop_token stop = {});

    // The next hosted credential for `oldCredential`: the one of a pending record made for the same
    // old credential, or a new one written into a new record. Nothing when the record cannot be
    // read or written (the exchange must not be sent then).
    std::optional<QString> pendingHostedRotation(const QString& oldCredential);

    // One exchange with a fresh nonce and the current time.
    ExchangeResult exchangeCredential(const QString& oldCredential, const QString& nextCredential,
                                      std::stop_token stop = {});

    // The signed exchange request; nothing when no URL can be formed from the settings.
    std::optional<HttpRequest> makeExchangeRequest(const QString& oldCredential, const QString& nextCredential,
                                                   const QDateTime& at, const QString& nonce) const;

    // The sentences the settings show.
    static QString notConfiguredSentence();
    static QString keychainSentence();
    static QString conflictSentence();
    static QString unavailableSentence();
    static QString refusedSentence();
    static QString requestNotBuiltSentence();

private:
    ServiceIdentity& m_identity;
    std::shared_ptr<EgressSession> m_session;
    Clock& m_clock;
    Settings m_settings;
};
