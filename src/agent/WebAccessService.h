#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class KeychainServicing;
class SettingsRepository;

// Web search and page reading for the model. Construction only keeps its arguments: it reads
// neither the keychain nor the defaults and opens no connection.
class WebAccessService final : public QObject {
    Q_OBJECT

public:
    // The keychain account of the user's own key for the outside search service.
    static QString searchKeyAccount();

    // `keychain` keeps the user's search key; `quotaDefaults` the built-in search counters.
    WebAccessService(KeychainServicing& keychain, SettingsRepository& quotaDefaults, QObject* parent = nullptr);

    // Trims whitespace and line breaks; saves a non-empty key under searchKeyAccount() and deletes
    // the item for an empty one. Throws the keychain's KeychainError.
    void setSearchKey(const QString& key);

private:
    KeychainServicing* m_keychain;
    SettingsRepository* m_quotaDefaults;
};
