/*
 * Hands out one random credential per service, looking first in memory, then in the keychain, and
 * making a new one when neither has it. A value the keychain refuses to save goes into the
 * in-memory table, which then takes precedence until a later save succeeds. An atomic flag tells
 * readers whether that table is worth locking for, so a lookup that finds a stored credential
 * needs the lock only briefly to fetch the keychain.
 */
#include "network/ServiceIdentity.h"

#include "store/KeychainService.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/Log.h"
#include "support/crypto/Crypto.h"

#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

namespace {

// An empty stored value counts as absent, so credential() replaces it instead of returning it.
std::optional<QString> nonEmpty(std::optional<QString> value)
{
    if (value && !value->isEmpty())
        return value;
    return std::nullopt;
}

}  // namespace

QString toRaw(ServiceIdentity::Service service)
{
    switch (service) {
    case ServiceIdentity::Service::hosted:
        return u"hosted"_s;
    case ServiceIdentity::Service::search:
        return u"search"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<ServiceIdentity::Service> serviceIdentityServiceFromRaw(const QString& raw)
{
    for (const ServiceIdentity::Service service : ServiceIdentity::allServices) {
        if (toRaw(service) == raw)
            return service;
    }
    return std::nullopt;
}

ServiceIdentity::ServiceIdentity(KeychainFactory makeKeychain) : m_makeKeychain(std::move(makeKeychain)) {}

ServiceIdentity& ServiceIdentity::shared()
{
    // Never destroyed: a transfer thread may ask for a credential while the process ends.
    static ServiceIdentity* identity = new ServiceIdentity(
        [] { return std::make_shared<KeychainService>(QString::fromUtf16(Constants::bundleIdentifier)); });
    return *identity;
}

QString ServiceIdentity::account(Service service) { return u"service-identity."_s + toRaw(service); }

std::shared_ptr<KeychainServicing> ServiceIdentity::keychain()
{
    const std::lock_guard lock(m_lock);
    return keychainLocked();
}

// The caller must hold m_lock. The mutex is not recursive, so methods that already hold it call
// this and not keychain().
std::shared_ptr<KeychainServicing> ServiceIdentity::keychainLocked()
{
    if (!m_keychain)
        m_keychain = m_makeKeychain();
    return m_keychain;
}

QString ServiceIdentity::credential(Service service)
{
    const std::shared_ptr<KeychainServicing> store = keychain();
    // A credential the keychain could not keep (a refused create or reset) is the one this run uses,
    // even when the keychain still holds an older one.
    if (m_hasInMemory.load()) {
        const std::lock_guard lock(m_lock);
        if (const auto it = m_inMemory.constFind(service); it != m_inMemory.cend())
            return *it;
    }
    try {
        if (const auto stored = nonEmpty(store->read(account(service))))
            return *stored;
    } catch (...) {
        Log::app().error(u"Keychain refused a service credential; using an in-memory one for this run");
        // Called before this method takes m_lock, because inMemoryCredential() locks it itself.
        return inMemoryCredential(service);
    }

    const std::lock_guard lock(m_lock);
    // Another caller may have made it while this one read without the lock.
    try {
        if (const auto stored = nonEmpty(store->read(account(service))))
            return *stored;
    } catch (...) {
    }
    // Looked up again under the lock: another caller may have failed to save and left its
    // credential here since the first check.
    if (const auto it = m_inMemory.constFind(service); it != m_inMemory.cend())
        return *it;

    const QString made = randomHexCredential();
    try {
        store->save(made, account(service));
    } catch (...) {
        Log::app().error(u"Could not store a service credential; using an in-memory one for this run");
        m_inMemory.insert(service, made);
        m_hasInMemory.store(true);
    }
    return made;
}

QString ServiceIdentity::inMemoryCredential(Service service)
{
    const std::lock_guard lock(m_lock);
    // An existing entry is reused, so callers whose reads all fail still share one credential.
    auto it = m_inMemory.find(service);
    if (it == m_inMemory.end())
        it = m_inMemory.insert(service, randomHexCredential());
    m_hasInMemory.store(true);
    return *it;
}

bool ServiceIdentity::storeExchangedCredential(const QString& credential, Service service)
{
    const std::lock_guard lock(m_lock);
    try {
        keychainLocked()->save(credential, account(service));
    } catch (...) {
        Log::app().error(u"Could not store an exchanged service credential");
        return false;
    }
    // Dropped only after the save succeeded; from here credential() reads the exchanged value from
    // the keychain.
    m_inMemory.remove(service);
    // Recomputed, not just cleared, since the other service may still have an entry.
    m_hasInMemory.store(!m_inMemory.isEmpty());
    return true;
}

QString ServiceIdentity::resetCredential(Service service)
{
    const std::lock_guard lock(m_lock);
    const QString made = randomHexCredential();
    m_inMemory.remove(service);
    try {
        keychainLocked()->save(made, account(service));
    } catch (...) {
        Log::app().error(u"Could not store a reset service credential; using an in-memory one for this run");
        // The keychain may still hold the previous credential, so the new one must be in the table
        // for credential() to prefer it.
        m_inMemory.insert(service, made);
        m_hasInMemory.store(true);
    }
    return made;
}

QString ServiceIdentity::randomHexCredential()
{
    QByteArray bytes;
    try {
        bytes = Crypto::randomBytes(32);
    } catch (...) {
        bytes.clear();
    }
    // Covers both a thrown error and a short result. Each UUID gives 16 bytes, so two make the 32
    // that encode to 64 characters.
    if (bytes.size() != 32)
        bytes = QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122();
    return Hex::encodeToString(bytes);
}
