/*
 * Answers the store operations from a map keyed by service and account. Each operation takes the
 * mutex and then goes through begin(), which counts the call and may hand back an injected status;
 * only without one does the operation reach the items. The functions that set up or inspect the
 * store take the same mutex but skip begin(), so they are neither counted nor made to fail.
 */
#include "platform/keychain/FakeKeychainBackend.h"

using namespace Qt::StringLiterals;

QString FakeKeychainBackend::name() const { return u"in-memory store"_s; }

// Callers already hold m_mutex. It is not recursive, so locking it again here would deadlock.
std::optional<KeychainStatus> FakeKeychainBackend::begin(Operation operation)
{
    // A first call starts from the zero that operator[] inserts. Counting comes before the failure
    // lookup: one good find() and one injected failure give a callCount() of 2.
    ++m_calls[operation];
    const auto failure = m_failures.find(operation);
    if (failure == m_failures.end())
        return std::nullopt;
    // The entry stays in the map, so the same status comes back on every call until it is replaced
    // or cleared.
    return failure->second;
}

KeychainLookup FakeKeychainBackend::find(const QString& service, const QString& account)
{
    std::scoped_lock lock(m_mutex);
    // This tests whether a status was injected, not which one: even an injected success ends the
    // call here, with an empty item.
    if (const auto failure = begin(Operation::find))
        return {*failure, {}};
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return {KeychainStatus::itemNotFound, {}};
    return {KeychainStatus::success, found->second};
}

KeychainStatus FakeKeychainBackend::update(const QString& service, const QString& account, const QByteArray& value)
{
    std::scoped_lock lock(m_mutex);
    if (const auto failure = begin(Operation::update))
        return *failure;
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return KeychainStatus::itemNotFound;
    // Only the value is assigned, so the protection stored with the item stays as it was.
    found->second.value = value;
    return KeychainStatus::success;
}

KeychainStatus FakeKeychainBackend::add(const QString& service, const QString& account, const QByteArray& value,
                                        KeychainProtection protection)
{
    std::scoped_lock lock(m_mutex);
    if (const auto failure = begin(Operation::add))
        return *failure;
    // try_emplace leaves an existing item untouched, both value and protection, and reports false
    // in `second`.
    const bool added = m_items.try_emplace({service, account}, KeychainItem{value, protection}).second;
    return added ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus FakeKeychainBackend::replace(const QString& service, const QString& account, const QByteArray& value,
                                            KeychainProtection protection)
{
    std::scoped_lock lock(m_mutex);
    if (const auto failure = begin(Operation::replace))
        return *failure;
    // Unlike add() and update(), this needs no particular earlier state: it creates the item or
    // overwrites both its value and its protection.
    m_items[{service, account}] = KeychainItem{value, protection};
    return KeychainStatus::success;
}

KeychainStatus FakeKeychainBackend::remove(const QString& service, const QString& account)
{
    std::scoped_lock lock(m_mutex);
    if (const auto failure = begin(Operation::remove))
        return *failure;
    return m_items.erase({service, account}) > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainStatus FakeKeychainBackend::removeAll(const QString& service)
{
    std::scoped_lock lock(m_mutex);
    if (const auto failure = begin(Operation::removeAll))
        return *failure;
    // The map's key is the service and account pair, so entry.first.first is the service.
    const auto removed = std::erase_if(m_items, [&](const auto& entry) { return entry.first.first == service; });
    return removed > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainAccounts FakeKeychainBackend::accounts(const QString& service)
{
    std::scoped_lock lock(m_mutex);
    if (const auto failure = begin(Operation::accounts))
        return {*failure, {}};
    // The status starts as success, so a service without items yields success and an empty list,
    // where removeAll() answers itemNotFound. Accounts come out sorted, in the map's key order.
    KeychainAccounts result;
    for (const auto& [key, item] : m_items) {
        if (key.first == service)
            result.accounts.append(key.second);
    }
    return result;
}

void FakeKeychainBackend::setFailure(Operation operation, KeychainStatus status)
{
    std::scoped_lock lock(m_mutex);
    m_failures[operation] = status;
}

void FakeKeychainBackend::clearFailures()
{
    std::scoped_lock lock(m_mutex);
    m_failures.clear();
}

int FakeKeychainBackend::callCount(Operation operation) const
{
    std::scoped_lock lock(m_mutex);
    const auto found = m_calls.find(operation);
    // An operation that was not called has no entry, and looking it up this way adds none.
    return found == m_calls.end() ? 0 : found->second;
}

void FakeKeychainBackend::reset()
{
    std::scoped_lock lock(m_mutex);
    m_items.clear();
    m_failures.clear();
    m_calls.clear();
    m_itemsFile.reset();
}

std::optional<QString> FakeKeychainBackend::itemsFile() const
{
    std::scoped_lock lock(m_mutex);
    return m_itemsFile;
}

void FakeKeychainBackend::setItemsFile(std::optional<QString> file)
{
    std::scoped_lock lock(m_mutex);
    m_itemsFile = std::move(file);
}

void FakeKeychainBackend::put(const QString& service, const QString& account, const KeychainItem& item)
{
    std::scoped_lock lock(m_mutex);
    // Overwrites an existing item without reporting it.
    m_items[{service, account}] = item;
}

int FakeKeychainBackend::itemCount(const QString& service) const
{
    std::scoped_lock lock(m_mutex);
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [&](const auto& entry) { return entry.first.first == service; }));
}
