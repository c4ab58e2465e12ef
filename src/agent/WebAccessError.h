#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QString>

// A failure of the web abilities: a search, a key test or a page read. Each case carries the
// sentence shown to the user, an optional suggestion and whether a plain retry may help. Two errors
// are equal when they are the same case with equal values.
class WebAccessError final : public UserPresentableError {
public:
    enum class Kind {
        fetchFailed,               // the page answered a status outside 200 to 299 (statusCode)
        blockedByBotProtection,    // the page only shows a bot-protection wall (host)
        emptyQuery,                // nothing to search for
        searchKeyRejected,         // the search API refused the user's key (401, 403)
        searchFailed,              // the own-key search failed otherwise
        builtInQuotaExhausted,     // the day's built-in searches are used up
        builtInSearchUnavailable,  // the built-in search service failed
        builtInSearchNotConfigured,  // this build has no built-in search service
        invalidURL,                // not a usable web address
        insecureURL,               // not https
        privateAddress,            // on this computer or a private network
        pageTooLarge,              // the body is over the size limit
        unreadablePage,            // no readable text
        offline,                   // the transfer failed
        cancelled,                 // the transfer was cancelled
    };

    static WebAccessError fetchFailed(int statusCode) { return WebAccessError(Kind::fetchFailed, statusCode, {}); }
    static WebAccessError blockedByBotProtection(QString host)
    {
        return WebAccessError(Kind::blockedByBotProtection, 0, std::move(host));
    }
    static WebAccessError emptyQuery() { return WebAccessError(Kind::emptyQuery); }
    static WebAccessError searchKeyRejected() { return WebAccessError(Kind::searchKeyRejected); }
    static WebAccessError searchFailed() { return WebAccessError(Kind::searchFailed); }
    static WebAccessError builtInQuotaExhausted() { return WebAccessError(Kind::builtInQuotaExhausted); }
    static WebAccessError builtInSearchUnavailable() { return WebAccessError(Kind::builtInSearchUnavailable); }
    static WebAccessError builtInSearchNotConfigured() { return WebAccessError(Kind::builtInSearchNotConfigured); }
    static WebAccessError invalidURL() { return WebAccessError(Kind::invalidURL); }
    static WebAccessError insecureURL() { return WebAccessError(Kind::insecureURL); }
    static WebAccessError privateAddress() { return WebAccessError(Kind::privateAddress); }
    static WebAccessError pageTooLarge() { return WebAccessError(Kind::pageTooLarge); }
    static WebAccessError unreadablePage() { return WebAccessError(Kind::unreadablePage); }
    static WebAccessError offline() { return WebAccessError(Kind::offline); }
    static WebAccessError cancelled() { return WebAccessError(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    // The page's status of fetchFailed; 0 for the other cases.
    int statusCode() const { return m_statusCode; }
    // The page's host of blockedByBotProtection; empty for the other cases.
    QString host() const { return m_host; }

    QString message() const override;
    std::optional<QString> suggestion() const override;
    bool isRetryable() const override;

    bool operator==(const WebAccessError& other) const
    {
        return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_host == other.m_host;
    }

private:
    explicit WebAccessError(Kind kind, int statusCode = 0, QString host = {})
        : m_kind(kind), m_statusCode(statusCode), m_host(std::move(host))
    {
    }

    Kind m_kind;
    int m_statusCode;
    QString m_host;
};
