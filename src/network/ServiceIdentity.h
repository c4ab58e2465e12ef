#pragma once

#include "store/KeychainServicing.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The credentials that identify this install to the maker's services: one random credential per
// service (64 lowercase hexadecimal characters), made on first use and kept in a keychain instance
// of its own. Nothing about the user or the computer goes into one. When the keychain refuses, the
// run goes on with a credential held in memory. No credential is ever logged.
//
// Any thread may ask. One lock guards the creation of the keychain, the in-memory table and every
// create, store and reset, so two callers never make two credentials for one service; the first
// read of credential() runs outside it so that the common case does not wait.
class ServiceIdentity {
public:
    enum class Service {
        hosted,  // the hosted AI relay of the private cloud
        search,  // the maker's web-search service
    };
    static constexpr std::array<Service, 2> allServices{Service::hosted, Service::search};

    // Makes the keychain the credentials are kept in; called once, on first use.
    using KeychainFactory = std::function<std::shared_ptr<KeychainServicing>()>;

    explicit ServiceIdentity(KeychainFactory makeKeychain);
    ServiceIdentity(const ServiceIdentity&) = delete;
    ServiceIdentity& operator=(const ServiceIdentity&) = delete;

    // The process-wide identity, over a keychain instance named by the bundle identifier.
    static ServiceIdentity& shared();

    // "service-identity." followed by the service's raw text.
    static QString account(Service service);

    // The service's credential; made and stored on first use. Never fails and never empty.
    QString credential(Service service);
    // Stores a credential the hosted service accepted in an exchange; false when the keychain
    // refused it (the service keeps its old credential).
    bool storeExchangedCredential(const QString& credential, Service service);
    // Gives the service a new random credential and returns it.
    QString resetCredential(Service service);
    // The run's in-memory credential of the service, made when there is none.
    QString inMemoryCredential(Service service);

    // The keychain instance the credentials live in; other records of this install's identity are
    // kept there too.
    std::shared_ptr<KeychainServicing> keychain();

    // 32 random bytes as 64 lowercase hexadecimal characters (from two random UUIDs when the
    // secure generator fails).
    static QString randomHexCredential();

private:
    std::shared_ptr<KeychainServicing> keychainLocked();

    std::mutex m_lock;
    KeychainFactory m_makeKeychain;
    std::shared_ptr<KeychainServicing> m_keychain;
    QHash<Service, QString> m_inMemory;
    std::atomic<bool> m_hasInMemory{false};  // whether m_inMemory holds any entry; written under m_lock
};

QString toRaw(ServiceIdentity::Service service);
// Exact, case-sensitive match of a raw text; nothing for any other text.
std::optional<ServiceIdentity::Service> serviceIdentityServiceFromRaw(const QString& raw);
