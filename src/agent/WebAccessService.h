#pragma once

#include "agent/PrivateHostGuard.h"
#include "agent/WebAccessError.h"

#include "network/EgressFeature.h"
#include "network/HttpRequest.h"
#include "network/HttpResponse.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class Clock;
class EgressSession;
class KeychainServicing;
class SettingsRepository;

// Web search and page reading for the model.
//
// A search uses the user's own key with the outside search API when one is stored, else the
// maker's built-in search service (40 searches a day, counted in the settings). A page read fetches
// one public https page, capped at 5 MiB while it arrives, and turns it into plain text.
//
// search(), readPage() and testSearchKey() block until done and are meant for worker threads (a
// chat turn's worker); a triggered stop token ends them with CancelledError. The settings are
// touched on the main thread only (the worker hops there); the keychain is thread-safe and shared,
// so a worker's call that outlives the service's owner still reads a live keychain. Every
// request refuses redirects to anything but public https hosts, and refuses at connect time every
// address on this computer or a private network. Construction reads nothing and opens nothing.
class WebAccessService : public QObject {
    Q_OBJECT

public:
    // The search back end used with the user's own key.
    enum class Backend { brave };

    // One search hit.
    struct SearchResult {
        QString title;    // markup tags replaced by spaces
        QString url;      // as the back end gave it
        QString snippet;  // markup tags replaced by spaces; empty when none was given
        std::optional<QString> thumbnailURL;  // only an https address
        friend bool operator==(const SearchResult&, const SearchResult&) = default;
    };

    // A page read for the model.
    struct Page {
        QString title;  // the page's title, or its host when it has none
        QString text;   // the readable text, at most the requested number of characters
        friend bool operator==(const Page&, const Page&) = default;
    };

    // Decides whether a redirect is followed: only to an https URL with a host that is not private.
    // Asked before every redirect of every request of the service.
    class RedirectPolicy {
    public:
        explicit RedirectPolicy(PrivateHostGuard guard) : m_guard(std::move(guard)) {}
        bool allowsRedirect(const QUrl& target) const;

    private:
        PrivateHostGuard m_guard;
    };

    // What tests replace; the application uses the defaults.
    struct Configuration {
        // Used for every request instead of the per-feature session when set.
        std::shared_ptr<EgressSession> session;
        Clock* clock = nullptr;  // the system clock when none
        // The own-key search API's origin; the public API's when empty.
        QUrl ownKeySearchOrigin;
        // The built-in search service's origin; the build setting when nothing (empty: not configured).
        std::optional<QUrl> builtInSearchOrigin;
        // The install's credential for the built-in search; ServiceIdentity's when none.
        std::function<QString()> searchCredential;
        PrivateHostGuard guard;
    };

    static constexpr int maximumResults = 5;
    static constexpr int builtInSearchesPerDay = 40;
    static constexpr std::chrono::milliseconds ownKeySpacing{1050};
    static constexpr std::chrono::milliseconds searchTimeout{20'000};
    static constexpr std::chrono::milliseconds pageTimeout{25'000};
    // The timeouts above end a request that goes quiet; this ends one that trickles on, so a slow
    // server cannot hold a chat turn indefinitely. Redirects included.
    static constexpr std::chrono::milliseconds requestDeadline{120'000};
    static constexpr qsizetype longestPageAddress = 2000;
    static constexpr qint64 largestPageBytes = 5LL * 1024 * 1024;
    static constexpr qsizetype shortestReadableText = 40;

    // The keychain account of the user's own key for the outside search service.
    static QString searchKeyAccount();
    // The settings keys of the built-in search counters.
    static QString builtInSearchDayKey();
    static QString builtInSearchCountKey();

    // `keychain` keeps the user's search key; `quotaDefaults` (not null) the built-in search counters.
    // Both are shared: a turn's worker may hold this service after its owner let go of them.
    WebAccessService(std::shared_ptr<KeychainServicing> keychain, std::shared_ptr<SettingsRepository> quotaDefaults,
                     QObject* parent = nullptr);
    WebAccessService(std::shared_ptr<KeychainServicing> keychain, std::shared_ptr<SettingsRepository> quotaDefaults,
                     Configuration configuration, QObject* parent = nullptr);
    ~WebAccessService() override;

    Backend backend() const { return Backend::brave; }

    // Trims whitespace and line breaks; saves a non-empty key under searchKeyAccount() and deletes
    // the item for an empty one. Throws the keychain's KeychainError.
    void setSearchKey(const QString& key);
    // Whether a non-empty key is stored; a failed read counts as none. Any thread.
    virtual bool hasOwnSearchKey() const;

    // At most five results for the query. Throws WebAccessError, or CancelledError when `stop` fires.
    virtual QList<SearchResult> search(const QString& query, std::stop_token stop = {});
    // The own-key search; reads the key from the keychain when `key` is nothing.
    QList<SearchResult> searchWithOwnKey(const QString& query, const std::optional<QString>& key,
                                         std::stop_token stop = {});
    // Tries the key with one search and saves it when the search succeeds; an empty key deletes the
    // stored one. Nothing on success, else why the search failed. Throws the keychain's
    // KeychainError when the keyring will not keep the key (or give up the stored one): what is
    // stored then stays as it was.
    std::optional<WebAccessError> testSearchKey(const QString& key, std::stop_token stop = {});
    // The built-in searches left today, 0 to 40. Main thread.
    virtual int builtInSearchesRemaining() const;
    // Whether this build has the built-in search service's address; without it only the user's own
    // key searches. Any thread.
    bool hasBuiltInSearch() const;

    // Reads a public https page: its title and at most `characterLimit` characters of its text.
    // Throws WebAccessError, or CancelledError when `stop` fires.
    virtual Page readPage(const QString& url, int characterLimit, std::stop_token stop = {});

    // The one request path: the injected or per-feature session, the redirect policy, the
    // connect-time address check and requestDeadline when the request sets none. Transfer failures
    // become WebAccessError::offline.
    HttpResponse fetch(HttpRequest request, EgressFeature feature, std::stop_token stop = {});

private:
    HttpResponse fetchMapped(HttpRequest request, EgressFeature feature, std::stop_token stop,
                             const WebAccessError& addressRefused, const WebAccessError& tooLarge);
    QList<SearchResult> searchBuiltIn(const QString& query, std::stop_token stop);
    // Main thread.
    void recordBuiltInSearch();
    QString currentDayText() const;

    std::shared_ptr<KeychainServicing> m_keychain;
    std::shared_ptr<SettingsRepository> m_quotaDefaults;
    std::shared_ptr<EgressSession> m_injectedSession;
    Clock& m_clock;
    QUrl m_ownKeySearchOrigin;
    QUrl m_builtInSearchOrigin;
    std::function<QString()> m_searchCredential;
    PrivateHostGuard m_guard;
    RedirectPolicy m_redirectPolicy;

    std::mutex m_spacingLock;
    std::optional<std::chrono::steady_clock::time_point> m_lastBraveCallAt;  // guarded by m_spacingLock
};

QString toRaw(WebAccessService::Backend backend);
std::optional<WebAccessService::Backend> webAccessBackendFromRaw(const QString& raw);
