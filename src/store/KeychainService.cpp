/*
 * Stores, reads and deletes text secrets of one service through a current backend, with an
 * optional earlier backend whose items are moved over when they are first read. A read tries the
 * memory cache, then the current backend, then the earlier one, and text from either store passes
 * an access check before it is returned. An optional record of homes notes which store kept an
 * account, so that a missing item can be told from one whose store did not answer. m_lock guards
 * only the cache, and the backends are called without it.
 */
#include "store/KeychainService.h"

#include "app/KeychainError.h"
#include "platform/keychain/KeychainPlatform.h"
#include "support/Log.h"

#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Identifiers the application was published under before its current one. This build has none.
const QStringList& formerServices()
{
    // While this list is empty, deleteLegacyItems clears the earlier store for m_service alone.
    static const QStringList none;
    return none;
}

// The text of stored bytes; nothing unless they are valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end, such as a lone byte 0xC3, an error instead of
    // something held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy result, and converting it to QString does the work, so hasError can be
    // asked only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// readItem logs these refusals as information and throws them without the backend's failure text;
// other failures are logged as errors and carry it.
bool isUserPresenceRefusal(KeychainStatus status)
{
    return status == KeychainStatus::interactionNotAllowed || status == KeychainStatus::authenticationFailed ||
           status == KeychainStatus::userCanceled;
}

}  // namespace

KeychainService::KeychainService(QString service)
    : KeychainService(std::move(service), KeychainPlatform::backend(), KeychainPlatform::legacyBackend(),
                      KeychainPlatform::userPresenceVerifier(), KeychainPlatform::itemHomes())
{
}

KeychainService::KeychainService(QString service, std::shared_ptr<KeychainBackend> items,
                                 std::shared_ptr<KeychainBackend> legacyItems,
                                 std::shared_ptr<UserPresenceVerifier> userPresence,
                                 std::shared_ptr<KeychainItemHomes> homes)
    : m_service(std::move(service)),
      m_items(std::move(items)),
      m_legacyItems(std::move(legacyItems)),
      m_userPresence(std::move(userPresence)),
      m_homes(std::move(homes))
{
    // Only the current backend is required: the earlier store, the verifier and the record of
    // homes may each be null.
    Q_ASSERT(m_items);
}

std::shared_ptr<UserPresenceVerifier> KeychainService::userPresence() const { return m_userPresence; }

void KeychainService::remember(const QString& account, const QString& value)
{
    // Takes m_lock itself, so a caller must have let go of it first, as readItem does.
    std::scoped_lock lock(m_lock);
    m_cache.insert(account, value);
}

void KeychainService::rememberHome(const QString& account, KeychainPlace place)
{
    // Without a record of homes nothing is noted, and unreachable then takes an item that was not
    // found as missing.
    if (m_homes)
        m_homes->remember(m_service, account, place);
}

// Decides whether an item the current store lacks is really missing. An empty result means
// missing; a status says why its recorded store could not give it. With the earlier store as home,
// itemNotFound from it gives an empty result, while notAvailable is passed on.
std::optional<KeychainStatus> KeychainService::unreachable(const QString& account, KeychainStatus legacyStatus)
{
    if (!m_homes)
        return std::nullopt;
    const std::optional<KeychainPlace> home = m_homes->placeOf(m_service, account);
    if (!home || *home == m_items->place())
        return std::nullopt;
    // In the earlier store: missing there too means missing; a failure there means unreadable.
    if (m_legacyItems && *home == m_legacyItems->place())
        return legacyStatus == KeychainStatus::itemNotFound ? std::nullopt : std::optional(legacyStatus);
    // In a store this run does not use: its keyring did not answer.
    return KeychainStatus::notAvailable;
}

void KeychainService::save(const QString& value, const QString& account)
{
    const QByteArray bytes = value.toUtf8();
    // The failure text is shared by the backends, so it is cleared first; otherwise words left by
    // an earlier call could be thrown with this one's status.
    KeychainBackend::clearFailureReason();
    // Only itemNotFound leads to the add, which creates the item without protection; another
    // failure is thrown as it is.
    KeychainStatus status = m_items->update(m_service, account, bytes);
    if (status == KeychainStatus::itemNotFound) {
        status = m_items->add(m_service, account, bytes, KeychainProtection::none);
        if (status != KeychainStatus::success) {
            Log::app().error(u"Keychain add to the %1 failed: %2",
                             Log::pub(m_items->name()), Log::pub(statusText(status)));
            throw KeychainError::saveFailed(statusCode(status), KeychainBackend::failureReason());
        }
    } else if (status != KeychainStatus::success) {
        Log::app().error(u"Keychain update in the %1 failed: %2",
                         Log::pub(m_items->name()), Log::pub(statusText(status)));
        throw KeychainError::saveFailed(statusCode(status), KeychainBackend::failureReason());
    }
    // Reached only once the store has accepted the value, so a failed save leaves the cached value
    // and the recorded home as they were.
    remember(account, value);
    rememberHome(account, m_items->place());
}

std::optional<QString> KeychainService::read(const QString& account) { return readItem(account, std::nullopt); }

std::optional<QString> KeychainService::read(const QString& account, const QString& reason)
{
    return readItem(account, reason);
}

std::optional<QByteArray> KeychainService::readBytes(const QString& account)
{
    if (const std::optional<QString> text = readItem(account, std::nullopt))
        return text->toUtf8();
    // Nothing to read as text: either there is no item, or its value is no valid UTF-8, which only
    // the stored bytes show. An item behind user presence was refused by the read above already.
    const KeychainLookup lookup = m_items->find(m_service, account);
    // This second lookup does not pass through checkAccess, so the protection is tested here. For
    // an unprotected item holding the single byte 0xFF, readItem gives nothing and this line
    // returns that byte.
    if (lookup.status == KeychainStatus::success && lookup.item.protection == KeychainProtection::none)
        return lookup.item.value;
    return std::nullopt;
}

// Turns an item's protection and the user's answer into a status. A protected item needs both a
// reason to show and an available verifier; without them the answer is interactionNotAllowed and
// no prompt appears, which is how a read without a reason ends.
KeychainStatus KeychainService::checkAccess(const KeychainItem& item, const std::optional<QString>& reason) const
{
    if (item.protection == KeychainProtection::none)
        return KeychainStatus::success;
    const auto verifier = userPresence();
    if (!reason || !verifier || !verifier->isAvailable())
        return KeychainStatus::interactionNotAllowed;
    switch (verifier->verify(*reason)) {
    case UserPresenceVerifier::Outcome::confirmed:
        return KeychainStatus::success;
    case UserPresenceVerifier::Outcome::failed:
        return KeychainStatus::authenticationFailed;
    case UserPresenceVerifier::Outcome::cancelled:
        return KeychainStatus::userCanceled;
    }
    // Reached only by a value outside the enumerators above, which counts as a refusal.
    return KeychainStatus::authenticationFailed;
}

std::optional<QString> KeychainService::readItem(const QString& account, const std::optional<QString>& reason)
{
    {
        // A cached value is returned without checkAccess, so a protected item is handed out with
        // no new prompt until its entry leaves the cache. The lock ends with this block, so a slow
        // store or an open prompt does not hold up other users of the cache.
        std::scoped_lock lock(m_lock);
        const auto cached = m_cache.constFind(account);
        if (cached != m_cache.constEnd())
            return *cached;
    }

    KeychainBackend::clearFailureReason();
    const KeychainLookup lookup = m_items->find(m_service, account);
    KeychainStatus status = lookup.status;
    // Only a clear itemNotFound leads to the earlier store. When the current store fails in
    // another way, the read throws instead of returning a copy that may be older.
    if (status == KeychainStatus::itemNotFound)
        return migrateFromLegacyStore(account, reason);
    if (status == KeychainStatus::success) {
        rememberHome(account, m_items->place());
        // From here status holds the result of the access check, so the tests below handle a
        // refusal by the store and one by the verifier alike.
        status = checkAccess(lookup.item, reason);
    }
    if (isUserPresenceRefusal(status)) {
        Log::app().info(u"A stored secret is behind user authentication and was not read: %1",
                         Log::pub(statusText(status)));
        throw KeychainError::readFailed(statusCode(status));
    }
    if (status != KeychainStatus::success) {
        Log::app().error(u"Keychain read from the %1 failed: %2",
                         Log::pub(m_items->name()), Log::pub(statusText(status)));
        throw KeychainError::readFailed(statusCode(status), KeychainBackend::failureReason());
    }

    // Bytes that are not UTF-8 give an empty result, not an exception, and are not cached;
    // readBytes relies on this to go on to the stored bytes.
    auto text = decodeUtf8(lookup.item.value);
    if (text)
        remember(account, *text);
    return text;
}

std::optional<QString> KeychainService::migrateFromLegacyStore(const QString& account,
                                                               const std::optional<QString>& reason)
{
    // Without an earlier store this stands in as itemNotFound, so the recorded home is still
    // consulted below.
    const KeychainLookup lookup =
        m_legacyItems ? m_legacyItems->find(m_service, account) : KeychainLookup{KeychainStatus::itemNotFound, {}};
    if (lookup.status != KeychainStatus::success) {
        if (const std::optional<KeychainStatus> status = unreachable(account, lookup.status)) {
            Log::app().error(u"A stored secret is kept in a keychain that did not answer and was not read: %1",
                             Log::pub(statusText(*status)));
            throw KeychainError::readFailed(statusCode(*status));
        }
        return std::nullopt;
    }
    // Decoded before the move, so a value that is not valid UTF-8 stays untouched in the earlier
    // store.
    auto text = decodeUtf8(lookup.item.value);
    if (!text)
        return std::nullopt;

    // The item keeps its protection in its new place, and the old copy goes only once the new one
    // is stored.
    const KeychainStatus added = m_items->add(m_service, account, lookup.item.value, lookup.item.protection);
    if (added == KeychainStatus::success) {
        m_legacyItems->remove(m_service, account);
        Log::app().info(u"Migrated a stored secret to the %1", Log::pub(m_items->name()));
        rememberHome(account, m_items->place());
    } else {
        // A failed add does not fail the read, as the value is already in hand. The earlier store
        // is noted as the home, so if it does not answer next time, the read throws instead of
        // reporting no item.
        rememberHome(account, m_legacyItems->place());
    }

    // A protected item is handed out only as the store itself would hand it out.
    const KeychainStatus access = checkAccess(lookup.item, reason);
    // The check follows the move, so a refused or cancelled prompt does not undo it; the value is
    // then neither cached nor returned.
    if (access != KeychainStatus::success) {
        Log::app().info(u"A stored secret is behind user authentication and was not read: %1",
                         Log::pub(statusText(access)));
        throw KeychainError::readFailed(statusCode(access));
    }
    remember(account, *text);
    return text;
}

void KeychainService::deleteItem(const QString& account)
{
    KeychainBackend::clearFailureReason();
    const KeychainStatus status = m_items->remove(m_service, account);
    // Missing counts as deleted, unless the item lives in a store this run cannot reach.
    const std::optional<KeychainStatus> failure =
        status == KeychainStatus::itemNotFound ? unreachable(account, KeychainStatus::itemNotFound)
        : status == KeychainStatus::success    ? std::nullopt
                                               : std::optional(status);
    if (failure) {
        Log::app().error(u"Keychain delete from the %1 failed: %2",
                         Log::pub(m_items->name()), Log::pub(statusText(*failure)));
        // The backend's words are attached only when its own remove gave this status. If
        // unreachable turned itemNotFound into notAvailable, the text is left empty.
        throw KeychainError::deleteFailed(statusCode(*failure),
                                          status == *failure ? KeychainBackend::failureReason() : QString());
    }
    // A failure has thrown by now, so the home and the cached value are dropped only for an item
    // that was deleted or counts as missing.
    if (m_homes)
        m_homes->forget(m_service, account);
    std::scoped_lock lock(m_lock);
    m_cache.remove(account);
}

int KeychainService::deleteAll()
{
    const KeychainAccounts found = m_items->accounts(m_service);
    // Counts more than single items: each storage removed as a whole and each service cleared from
    // the earlier store adds one. Three deleted accounts and one cleared service give 4.
    int count = 0;
    if (found.status == KeychainStatus::success) {
        for (const QString& account : found.accounts) {
            try {
                deleteItem(account);
                ++count;
            } catch (const KeychainError&) {
                // Left in place and not counted; already logged.
            }
        }
    }
    // A store that cannot be read as a whole (a damaged key file) holds items no one can list; the
    // user chose to delete them all, so its storage goes as a whole.
    if (m_items->removeUnreadableStorage() == KeychainStatus::success)
        ++count;
    if (m_legacyItems && m_legacyItems->removeUnreadableStorage() == KeychainStatus::success)
        ++count;
    count += deleteLegacyItems();
    // Locked only now because deleteItem takes m_lock itself. The whole cache goes, including
    // accounts whose deletion failed, so their next read asks the stores.
    std::scoped_lock lock(m_lock);
    m_cache.clear();
    return count;
}

int KeychainService::deleteLegacyItems()
{
    if (!m_legacyItems)
        return 0;
    int count = 0;
    for (const QString& service : QStringList{m_service} + formerServices()) {
        // Adds one for a service whatever number of items it held.
        if (m_legacyItems->removeAll(service) == KeychainStatus::success)
            ++count;
    }
    return count;
}

void KeychainService::saveBehindUserPresence(const QString& value, const QString& account, bool isProtected)
{
    const QByteArray bytes = value.toUtf8();
    if (isProtected) {
        const auto verifier = userPresence();
        // Asks only whether a verifier could be used and shows no prompt. Stopping here leaves the
        // store untouched when nothing could later confirm the user.
        if (!verifier || !verifier->isAvailable()) {
            Log::app().error(u"Access control unavailable: %1", u"no user authentication is available"_s);
            throw KeychainError::saveFailed(statusCode(KeychainStatus::invalidParameter));
        }
    }

    const KeychainProtection protection = isProtected ? KeychainProtection::userPresence : KeychainProtection::none;
    KeychainBackend::clearFailureReason();
    const KeychainStatus status = m_items->replace(m_service, account, bytes, protection);
    // Copied at once, because the find and add below are further backend calls that could change
    // the shared text.
    const QString reason = KeychainBackend::failureReason();
    if (status == KeychainStatus::success) {
        // The value is cached even when protected, so reads in the meantime need no prompt.
        remember(account, value);
        rememberHome(account, m_items->place());
        return;
    }

    if (isProtected)
        Log::app().error(u"Keychain add behind user authentication to the %1 failed: %2",
                         Log::pub(m_items->name()), Log::pub(statusText(status)));
    else
        Log::app().error(u"Keychain update in the %1 failed: %2",
                         Log::pub(m_items->name()), Log::pub(statusText(status)));
    // The store writes the new form before removing the old, so a failed move normally leaves the
    // old form in place. Should the item be gone all the same, it is stored the other way.
    if (m_items->find(m_service, account).status == KeychainStatus::itemNotFound) {
        // Whatever this add answers, the exception below still reports that the requested change
        // failed.
        const KeychainProtection other = isProtected ? KeychainProtection::none : KeychainProtection::userPresence;
        m_items->add(m_service, account, bytes, other);
    }
    throw KeychainError::saveFailed(statusCode(status), reason);
}

// Asks the current store and not the cache. False also covers a missing item, a failed lookup and
// an item still held only by the earlier store.
bool KeychainService::isProtectedByUserPresence(const QString& account)
{
    const KeychainLookup lookup = m_items->find(m_service, account);
    return lookup.status == KeychainStatus::success && lookup.item.protection == KeychainProtection::userPresence;
}

void KeychainService::clearCache()
{
    // Stored items and their recorded homes stay; the next read of a protected item goes through
    // checkAccess again.
    std::scoped_lock lock(m_lock);
    m_cache.clear();
}
