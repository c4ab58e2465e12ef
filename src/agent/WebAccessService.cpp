/*
 * Searches the web and reads pages, giving back results or throwing WebAccessError or
 * CancelledError. search() picks the route: a stored key leads to searchWithOwnKey(), otherwise
 * searchBuiltIn() runs within a daily allowance kept in settings. readPage() checks an address,
 * downloads the page and reduces it to a title and plain text. These paths meet in fetchMapped(),
 * which installs the address and redirect checks and translates network failures. Calls share the
 * time of the last own-key request, guarded by m_spacingLock, and the daily count, which
 * searchBuiltIn() reaches through MainThread::call.
 */
#include "agent/WebAccessService.h"

#include "agent/HtmlTextConverter.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "NetworkBuildSettings.h"
#include "network/NetworkError.h"
#include "network/ServiceIdentity.h"
#include "network/UrlHost.h"

#include "app/SettingsRepository.h"
#include "support/TextLimits.h"
#include "store/KeychainServicing.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/MainThread.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// An empty build setting gives an empty QUrl, which hasBuiltInSearch() takes to mean that there is
// no built-in service.
QUrl builtInOriginFromBuildSettings()
{
    const QString origin = QString::fromUtf16(NetworkBuildSettings::searchServiceOrigin);
    return origin.isEmpty() ? QUrl() : QUrl(origin);
}

// The origin followed by `path` and an already percent-encoded query.
QUrl endpoint(const QUrl& origin, const QString& path, const QString& encodedQuery)
{
    QUrl url = origin;
    url.setPath(path);
    // StrictMode takes the text as already encoded and leaves the URL invalid if it holds a
    // forbidden character. The search methods test isValid() for that before they send.
    url.setQuery(encodedQuery, QUrl::StrictMode);
    return url;
}

// A query value with everything but the unreserved characters percent-encoded, so that "+", "&"
// and "=" in the user's words reach the service as they are.
QString encodedQueryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// Both ends are included: 200 and 299 pass, 199 and 300 do not.
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// One search hit from a result entry; nothing when the entry has no text title or url.
std::optional<WebAccessService::SearchResult> parseResult(const QJsonObject& entry, const QString& snippetMember)
{
    const QJsonValue title = entry.value(u"title"_s);
    const QJsonValue url = entry.value(u"url"_s);
    if (!title.isString() || !url.isString())
        return std::nullopt;
    WebAccessService::SearchResult result;
    result.title = HtmlTextConverter::replaceTags(title.toString());
    result.url = url.toString();
    // A missing snippet does not drop the hit; it only leaves the snippet empty.
    const QJsonValue snippet = entry.value(snippetMember);
    result.snippet = snippet.isString() ? HtmlTextConverter::replaceTags(snippet.toString()) : QString();
    const QJsonValue thumbnail = entry.value(u"thumbnail"_s);
    if (thumbnail.isObject()) {
        const QJsonValue source = thumbnail.toObject().value(u"src"_s);
        // A thumbnail with another scheme is left out while the hit itself is kept.
        if (source.isString() && source.toString().toLower().startsWith(u"https://"_s))
            result.thumbnailURL = source.toString();
    }
    return result;
}

// The entries of a result array when every entry is an object.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    // One entry that is not an object rejects the whole array, and the callers then report a
    // failed search. An empty array passes, so a search without hits returns an empty list and not
    // an error.
    for (const QJsonValue& entry : array) {
        if (!entry.isObject())
            return std::nullopt;
    }
    return array;
}

// The limit counts the entries looked at, not the hits kept: if two of the first maximumResults
// entries have no title, the list is two shorter, even when more entries follow. The member that
// holds the snippet is a parameter because the two services name it differently.
QList<WebAccessService::SearchResult> parseResults(const QJsonArray& entries, const QString& snippetMember)
{
    QList<WebAccessService::SearchResult> results;
    for (qsizetype i = 0; i < entries.size() && i < WebAccessService::maximumResults; ++i) {
        if (auto result = parseResult(entries.at(i).toObject(), snippetMember))
            results.append(std::move(*result));
    }
    return results;
}

// Gives nothing for malformed JSON and also for valid JSON whose top level is not an object, such
// as an array.
std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The body as UTF-8 when it is valid UTF-8, else as ISO Latin-1 (which reads any bytes).
QString decodedBody(const QByteArray& body)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() returns a lazy object that does its work when converted to QString. With auto in
    // place of QString, hasError() below would be asked before any byte had been decoded.
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    // For example, byte 0xE9 followed by a space is not valid UTF-8 and becomes "é" here.
    return QString::fromLatin1(body);
}

}  // namespace

// The text has to stay the one webAccessBackendFromRaw() accepts, or a backend would not survive
// the round trip.
QString toRaw(WebAccessService::Backend backend)
{
    switch (backend) {
    case WebAccessService::Backend::brave:
        return u"brave"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// The comparison is exact, letter case included, so "Brave" gives nothing.
std::optional<WebAccessService::Backend> webAccessBackendFromRaw(const QString& raw)
{
    if (raw == u"brave"_s)
        return WebAccessService::Backend::brave;
    return std::nullopt;
}

// fetchMapped() installs this check for searches and pages alike. Without it, an address that
// passed the checks in readPage() could forward the request to plain http or to a private host.
bool WebAccessService::RedirectPolicy::allowsRedirect(const QUrl& target) const
{
    if (!target.isValid() || target.scheme().toLower() != u"https"_s || target.host().isEmpty())
        return false;
    return !m_guard.isPrivateHost(target.host(QUrl::EncodeUnicode));
}

// Saving, deleting and reading the key go through this one account name; with a changed name, a
// key stored earlier would no longer be found.
QString WebAccessService::searchKeyAccount() { return u"brave-search-api-key"_s; }
// The day and the count belong together: the count means something only while the stored day is
// today.
QString WebAccessService::builtInSearchDayKey() { return u"builtInSearchDay"_s; }
QString WebAccessService::builtInSearchCountKey() { return u"builtInSearchCount"_s; }

WebAccessService::WebAccessService(std::shared_ptr<KeychainServicing> keychain,
                                   std::shared_ptr<SettingsRepository> quotaDefaults, QObject* parent)
    : WebAccessService(std::move(keychain), std::move(quotaDefaults), Configuration(), parent)
{
}

// Fields left unset in the configuration fall back to the real services. A built-in origin that is
// set but empty is kept and turns built-in search off; only an absent one falls back to the build
// settings. Members are initialized in the order of their declaration, so m_guard has to be
// declared before m_redirectPolicy, which is built from it.
WebAccessService::WebAccessService(std::shared_ptr<KeychainServicing> keychain,
                                   std::shared_ptr<SettingsRepository> quotaDefaults, Configuration configuration,
                                   QObject* parent)
    : QObject(parent),
      m_keychain(std::move(keychain)),
      m_quotaDefaults(std::move(quotaDefaults)),
      m_injectedSession(std::move(configuration.session)),
      m_clock(configuration.clock ? *configuration.clock : Clock::system()),
      m_ownKeySearchOrigin(configuration.ownKeySearchOrigin.isEmpty() ? QUrl(u"https://api.search.brave.com"_s)
                                                                      : configuration.ownKeySearchOrigin),
      m_builtInSearchOrigin(configuration.builtInSearchOrigin.value_or(builtInOriginFromBuildSettings())),
      m_searchCredential(std::move(configuration.searchCredential)),
      m_guard(std::move(configuration.guard)),
      m_redirectPolicy(m_guard)
{
    // The callback is only stored here; searchBuiltIn() calls it for each request, so the
    // credential is asked for anew each time.
    if (!m_searchCredential)
        m_searchCredential = [] { return ServiceIdentity::shared().credential(ServiceIdentity::Service::search); };
}

WebAccessService::~WebAccessService() = default;

// Blank input removes the stored key. Errors from the keychain are not caught here and reach the
// caller.
void WebAccessService::setSearchKey(const QString& key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        m_keychain->deleteItem(searchKeyAccount());
    else
        m_keychain->save(trimmed, searchKeyAccount());
}

// A keychain that cannot be read counts as having no key, so search() then takes the built-in
// route instead of failing.
bool WebAccessService::hasOwnSearchKey() const
{
    try {
        const std::optional<QString> key = m_keychain->read(searchKeyAccount());
        return key && !key->isEmpty();
    } catch (...) {
        return false;
    }
}

bool WebAccessService::hasBuiltInSearch() const
{
    return !m_builtInSearchOrigin.isEmpty() && m_builtInSearchOrigin.isValid();
}

// A blank query is refused before anything else, so it costs neither a request nor a part of the
// allowance. The own-key route gets no key here and reads the stored one itself.
QList<WebAccessService::SearchResult> WebAccessService::search(const QString& query, std::stop_token stop)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        throw WebAccessError::emptyQuery();
    throwIfStopRequested(stop);
    if (hasOwnSearchKey())
        return searchWithOwnKey(trimmed, std::nullopt, stop);
    return searchBuiltIn(trimmed, stop);
}

QList<WebAccessService::SearchResult> WebAccessService::searchBuiltIn(const QString& query, std::stop_token stop)
{
    // The allowance is checked before the credential is fetched or a request is built, so a
    // used-up day causes no traffic.
    const int remaining = MainThread::call([this] { return builtInSearchesRemaining(); }, stop);
    if (remaining <= 0)
        throw WebAccessError::builtInQuotaExhausted();
    if (!hasBuiltInSearch())
        throw WebAccessError::builtInSearchNotConfigured();

    const QString credential = m_searchCredential();
    HttpRequest request;
    request.url = endpoint(m_builtInSearchOrigin, u"/v1/search"_s, u"q="_s + encodedQueryValue(query));
    if (!request.url.isValid())
        throw WebAccessError::emptyQuery();
    request.timeout = searchTimeout;
    request.headers = HttpHeaders{{"Accept", "application/json"},
                                  {"User-Agent", "Lumaret-mac/1.0"},
                                  {"X-ZR-Client", "1"},
                                  {"Authorization", "Bearer zr_" + credential.toLatin1()}};

    const HttpResponse response = fetch(std::move(request), EgressFeature::webSearch, stop);
    // A status of 0 is not treated as an HTTP error; the body then decides whether the search
    // worked.
    if (response.statusCode != 0 && !isSuccess(response.statusCode)) {
        Log::aiProvider().error(u"Built-in search proxy returned HTTP %1"_s, response.statusCode);
        // The service can refuse for quota reasons even while the local count still shows searches
        // left, and the user sees the same message for both.
        if (response.statusCode == 429)
            throw WebAccessError::builtInQuotaExhausted();
        throw WebAccessError::builtInSearchUnavailable();
    }
    const std::optional<QJsonObject> object = jsonObject(response.body);
    if (!object)
        throw WebAccessError::builtInSearchUnavailable();
    const std::optional<QJsonArray> entries = arrayOfObjects(object->value(u"results"_s));
    if (!entries)
        throw WebAccessError::builtInSearchUnavailable();

    QList<SearchResult> results = parseResults(*entries, u"snippet"_s);
    // Counted only once the answer has been parsed, so a failed search does not use up the
    // allowance. A valid answer without hits does count.
    MainThread::call([this] { recordBuiltInSearch(); }, stop);
    return results;
}

QList<WebAccessService::SearchResult> WebAccessService::searchWithOwnKey(const QString& query,
                                                                         const std::optional<QString>& key,
                                                                         std::stop_token stop)
{
    // Own-key requests leave at least ownKeySpacing apart. A stop during the wait ends only the
    // wait; the transfer that follows then reports the cancellation.
    std::chrono::milliseconds wait{0};
    {
        // The lock covers only the reading of the time stamp and is released before the sleep, so
        // a waiting request does not block other threads on it.
        const std::lock_guard lock(m_spacingLock);
        if (m_lastBraveCallAt) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonicNow() - *m_lastBraveCallAt);
            // With a spacing of 1000 ms, for instance, a call 400 ms after the last one waits 600
            // ms, and a call after 1000 ms or more does not wait. The monotonic clock keeps
            // changes of the wall clock out of this.
            if (elapsed < ownKeySpacing)
                wait = ownKeySpacing - elapsed;
        }
    }
    if (wait.count() > 0)
        (void)m_clock.sleepFor(wait, stop);
    {
        // Stamped after the wait and before the transfer, so the spacing runs from start to start
        // and a request that fails counts too.
        const std::lock_guard lock(m_spacingLock);
        m_lastBraveCallAt = m_clock.monotonicNow();
    }

    QString apiKey;
    // testSearchKey() passes a key that is not stored yet; search() passes none. If the stored key
    // cannot be read, the request goes out with an empty token.
    if (key) {
        apiKey = *key;
    } else {
        try {
            apiKey = m_keychain->read(searchKeyAccount()).value_or(QString());
        } catch (...) {
            apiKey.clear();
        }
    }

    HttpRequest request;
    request.url = endpoint(m_ownKeySearchOrigin, u"/res/v1/web/search"_s,
                           u"q="_s + encodedQueryValue(query) + u"&count="_s + QString::number(maximumResults));
    if (!request.url.isValid())
        throw WebAccessError::emptyQuery();
    request.timeout = searchTimeout;
    request.headers = HttpHeaders{
        {"Accept", "application/json"}, {"Accept-Encoding", "gzip"}, {"X-Subscription-Token", apiKey.toUtf8()}};

    const HttpResponse response = fetch(std::move(request), EgressFeature::webSearch, stop);
    if (response.statusCode != 0 && !isSuccess(response.statusCode)) {
        Log::aiProvider().error(u"Web search failed with HTTP %1"_s, response.statusCode);
        // Kept apart from other failures because the user can mend this one by entering another
        // key; testSearchKey() hands the same error to its caller.
        if (response.statusCode == 401 || response.statusCode == 403)
            throw WebAccessError::searchKeyRejected();
        throw WebAccessError::searchFailed();
    }
    const std::optional<QJsonObject> object = jsonObject(response.body);
    if (!object)
        throw WebAccessError::searchFailed();
    // The hits sit one level deeper than in the built-in answer, in "results" inside "web". An
    // answer without a "web" object is a failure, not an empty result.
    const QJsonValue web = object->value(u"web"_s);
    if (!web.isObject())
        throw WebAccessError::searchFailed();
    const std::optional<QJsonArray> entries = arrayOfObjects(web.toObject().value(u"results"_s));
    if (!entries)
        throw WebAccessError::searchFailed();
    return parseResults(*entries, u"description"_s);
}

// Returns nothing on success and the error otherwise. The new key is stored only after a real
// search with it has passed, so a rejected key leaves the stored one in place. Blank input clears
// the stored key without a search and counts as success.
std::optional<WebAccessError> WebAccessService::testSearchKey(const QString& key, std::stop_token stop)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) {
        setSearchKey(QString());
        return std::nullopt;
    }
    // Failures of the trial search become return values here, cancellation included. Storing the
    // key stays outside the try block, so a keychain error is thrown to the caller and not
    // reported as a failed search.
    try {
        (void)searchWithOwnKey(u"test"_s, trimmed, stop);
    } catch (const WebAccessError& error) {
        return error;
    } catch (const CancelledError&) {
        return WebAccessError::cancelled();
    } catch (...) {
        return WebAccessError::searchFailed();
    }
    // The search passed: a keyring that will not keep the key says so itself.
    setSearchKey(trimmed);
    return std::nullopt;
}

// The allowance follows the local calendar day. Zero padding gives a fixed form, with month 3
// written as "03", so that days can be compared as plain text.
QString WebAccessService::currentDayText() const
{
    const QDate day = m_clock.now().toLocalTime().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

int WebAccessService::builtInSearchesRemaining() const
{
    const std::optional<QString> storedDay = m_quotaDefaults->string(builtInSearchDayKey());
    // A missing or different day means that nothing has been used today; the old count is ignored
    // here and replaced by the next recordBuiltInSearch().
    if (!storedDay || *storedDay != currentDayText())
        return builtInSearchesPerDay;
    const qint64 used = m_quotaDefaults->integer(builtInSearchCountKey(), 0);
    // The clamp guards against odd stored values: a negative count gives the full allowance, and a
    // count above the allowance gives 0.
    return int(std::clamp<qint64>(builtInSearchesPerDay - used, 0, builtInSearchesPerDay));
}

void WebAccessService::recordBuiltInSearch()
{
    const QString today = currentDayText();
    // An absent day compares unequal to today, so the first search ever starts a new count just as
    // the first search of a day does. A stored count of 4 becomes 5 on the same day and 1 on a new
    // one.
    if (m_quotaDefaults->string(builtInSearchDayKey()) == today) {
        m_quotaDefaults->setInteger(m_quotaDefaults->integer(builtInSearchCountKey(), 0) + 1, builtInSearchCountKey());
    } else {
        m_quotaDefaults->setString(today, builtInSearchDayKey());
        m_quotaDefaults->setInteger(1, builtInSearchCountKey());
    }
}

// Checks that need no network come first, then the download, then the checks on the text. Each
// refusal is thrown as its own WebAccessError, so the caller can tell the user what was wrong with
// the address or the page.
WebAccessService::Page WebAccessService::readPage(const QString& address, int characterLimit, std::stop_token stop)
{
    // size() counts UTF-16 units and costs nothing, so the characters are counted only when that
    // length is already over the limit. Surrounding spaces still count at this point.
    if (address.size() > longestPageAddress && TextLimits::characterCount(address) > longestPageAddress)
        throw WebAccessError::invalidURL();
    const QString trimmedAddress = address.trimmed();
    const QUrl url(trimmedAddress);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw WebAccessError::invalidURL();
    if (url.scheme().toLower() != u"https"_s)
        throw WebAccessError::insecureURL();
    // An address with a user name or password is not a page address to open on the model's word.
    if (!url.userInfo().isEmpty())
        throw WebAccessError::invalidURL();
    throwIfStopRequested(stop);
    // This looks only at the host as written. A public name that resolves to a private address is
    // caught later, by the refuseAddress callback in fetchMapped().
    if (m_guard.isPrivateHost(url.host(QUrl::EncodeUnicode)))
        throw WebAccessError::privateAddress();

    HttpRequest request;
    request.url = url;
    request.addressAsWritten = trimmedAddress;
    request.timeout = pageTimeout;
    request.maxResponseBytes = largestPageBytes;
    request.headers = HttpHeaders{{"Accept", "text/html,application/xhtml+xml"},
                                  {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Lumaret/1.0"}};
    // Passes its own errors for a refused address and an oversized body, which fetch() would
    // report as offline.
    const HttpResponse response = fetchMapped(std::move(request), EgressFeature::webPage, stop,
                                              WebAccessError::privateAddress(), WebAccessError::pageTooLarge());
    if (response.statusCode != 0 && !isSuccess(response.statusCode))
        throw WebAccessError::fetchFailed(response.statusCode);
    // The limit was also given to the transfer; this checks the body that was actually received
    // before it is decoded.
    if (response.body.size() > largestPageBytes)
        throw WebAccessError::pageTooLarge();

    const QString html = decodedBody(response.body);
    // The host stands in for a missing title and is named in the bot-protection message.
    const QString host = UrlHost::asWritten(trimmedAddress, url.host());
    const QString title = HtmlTextConverter::extractTitle(html).value_or(host);
    const QString text = HtmlTextConverter::plainText(html);
    // This runs before the bot-wall check, so a wall with very little text is reported as
    // unreadable and not as blocked.
    if (TextLimits::characterCount(text) < shortestReadableText)
        throw WebAccessError::unreadablePage();
    if (HtmlTextConverter::looksLikeBotWall(title, text))
        throw WebAccessError::blockedByBotProtection(host);
    // The limit shortens only the text, not the title.
    return Page{title, TextLimits::firstCharacters(text, characterLimit)};
}

// The route for searches, where a refused address and an oversized answer are both reported as
// being offline.
HttpResponse WebAccessService::fetch(HttpRequest request, EgressFeature feature, std::stop_token stop)
{
    return fetchMapped(std::move(request), feature, std::move(stop), WebAccessError::offline(),
                       WebAccessError::offline());
}

// Whatever send() throws leaves here as CancelledError or WebAccessError, so callers need not know
// the network layer's own errors.
HttpResponse WebAccessService::fetchMapped(HttpRequest request, EgressFeature feature, std::stop_token stop,
                                           const WebAccessError& addressRefused, const WebAccessError& tooLarge)
{
    const std::shared_ptr<EgressSession> session =
        m_injectedSession ? m_injectedSession : AppNetwork::session(feature, {});
    // A deadline already set by the caller is kept.
    if (!request.deadline)
        request.deadline = requestDeadline;

    // Set on the transfer's thread when the guard refused an address curl was about to connect to.
    auto refusedAddress = std::make_shared<std::atomic<bool>>(false);
    // The callback holds its own copy of the guard and shares ownership of the flag, so it depends
    // on neither this object nor this stack frame. The flag is atomic because it is written on the
    // transfer's thread and read on this one.
    request.refuseAddress = [guard = m_guard, refusedAddress](const QString& address) {
        if (!guard.refusesAddress(address))
            return false;
        refusedAddress->store(true);
        return true;
    };
    request.allowRedirect = [policy = m_redirectPolicy](const QUrl& target) { return policy.allowsRedirect(target); };

    try {
        return session->send(request, stop);
    } catch (const CancelledError&) {
        throw;
    } catch (const NetworkError& error) {
        // A stopped transfer may surface as an ordinary network error, so the stop request is
        // looked at before the kind of error.
        if (stop.stop_requested())
            throw CancelledError();
        // The error kind alone is not enough: without the flag set by the callback above, a
        // refusal is reported as offline.
        if (error.kind() == NetworkError::Kind::egressRefused && refusedAddress->load())
            throw addressRefused;
        if (error.kind() == NetworkError::Kind::responseTooLarge)
            throw tooLarge;
        throw WebAccessError::offline();
    } catch (...) {
        if (stop.stop_requested())
            throw CancelledError();
        throw WebAccessError::offline();
    }
}
