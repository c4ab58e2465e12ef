/*
 * Turns a web failure into what the user is told and what may be done next. message() has a
 * sentence for each kind, suggestion() adds a next step where there is one, and isRetryable()
 * tells whether repeating the request may help. The three switch on m_kind, so a new kind has to
 * be considered in each of them.
 */
#include "agent/WebAccessError.h"

using namespace Qt::StringLiterals;

QString WebAccessError::message() const
{
    switch (m_kind) {
    case Kind::fetchFailed:
        // A page that answered 404 gives "That page returned an error (404)."
        return u"That page returned an error ("_s + QString::number(m_statusCode) + u")."_s;
    case Kind::blockedByBotProtection:
        return m_host + u" blocks automated readers."_s;
    case Kind::emptyQuery:
        return u"I need something to search for."_s;
    case Kind::searchKeyRejected:
        return u"The search service rejected that key."_s;
    case Kind::searchFailed:
        return u"The search didn't come back."_s;
    case Kind::builtInQuotaExhausted:
        return u"Today's included searches are used up."_s;
    case Kind::builtInSearchUnavailable:
        return u"The built-in search service couldn't be reached."_s;
    case Kind::builtInSearchNotConfigured:
        return u"This build of Lumaret has no built-in search service."_s;
    case Kind::invalidURL:
        return u"That doesn't look like a web address."_s;
    case Kind::insecureURL:
        return u"I only open secure (https) pages."_s;
    case Kind::privateAddress:
        return u"That address is on a private network, which can't be read from here."_s;
    case Kind::pageTooLarge:
        return u"That page is too large to read."_s;
    case Kind::unreadablePage:
        return u"I couldn't find readable text on that page."_s;
    case Kind::offline:
        return u"I couldn't reach the internet."_s;
    case Kind::cancelled:
        return u"Canceled."_s;
    }
    // The switch has no default label, so a compiler can warn about a kind that was left out.
    // Reaching this point is undefined behaviour, because Q_UNREACHABLE() lets the optimizer
    // assume it never happens.
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> WebAccessError::suggestion() const
{
    switch (m_kind) {
    case Kind::searchKeyRejected:
        return u"Check the key in Settings → Abilities."_s;
    case Kind::searchFailed:
    case Kind::offline:
        return u"Try again in a moment."_s;
    case Kind::builtInQuotaExhausted:
        return u"They reset tomorrow. Or add your own free search key in Settings → Abilities for unlimited "
               u"searches."_s;
    case Kind::builtInSearchUnavailable:
        return u"Try again in a moment, or add your own free search key in Settings → Abilities."_s;
    case Kind::builtInSearchNotConfigured:
        return u"Add your own free search key in Settings → Abilities to search the web."_s;
    // These kinds are listed rather than caught by a default, so that a new kind needs a
    // deliberate choice here.
    case Kind::fetchFailed:
    case Kind::blockedByBotProtection:
    case Kind::emptyQuery:
    case Kind::invalidURL:
    case Kind::insecureURL:
    case Kind::privateAddress:
    case Kind::pageTooLarge:
    case Kind::unreadablePage:
    case Kind::cancelled:
        return std::nullopt;
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

bool WebAccessError::isRetryable() const
{
    switch (m_kind) {
    case Kind::fetchFailed:
    case Kind::searchFailed:
    case Kind::builtInSearchUnavailable:
    case Kind::offline:
        return true;
    // A new kind lands here without a compiler warning and counts as not retryable until it is
    // listed above.
    default:
        return false;
    }
}
