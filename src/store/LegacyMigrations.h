#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class KeychainBackend;
class KeychainServicing;
class SettingsRepository;

// One-time steps run near the start, before the settings store exists: carry over what earlier
// releases left under former identifiers, and clear away what removed features left behind. Each
// step is guarded by its own flag and never fails its caller: problems are logged and it goes on.
namespace LegacyMigrations {

inline constexpr char16_t migratedFlag[] = u"didMigrateFromLegacyBundleIdentifier.v2";
inline constexpr char16_t codingEngineFlag[] = u"didRemoveExternalCodingEngineData.v1";
inline constexpr char16_t departedModuleFlag[] = u"didRemoveDepartedModuleData.v1";

// The names this build knows from earlier releases. This platform had no earlier releases, so the
// standard lists are empty; the steps and their flags still run.
struct Environment {
    QString applicationSupport;        // the user's data folder
    QStringList formerBundleIdentifiers;
    QString formerApplicationFolder;   // a folder name under applicationSupport; empty for none
    // The settings a former identifier left; nothing when they cannot be read.
    std::function<std::optional<QVariantMap>(const QString& identifier)> legacySettings;
    // The keychain store where former identifiers' items live (services named by the identifiers).
    std::shared_ptr<KeychainBackend> legacyKeychain;

    QStringList codingEngineEntries;
    QStringList codingEngineKeys;
    QStringList departedStoreFiles;
    QString departedFolder;
    QStringList departedFilePrefixes;
    QStringList departedKeys;
    QStringList departedKeyPrefixes;

    // This platform's environment: the data folder, empty lists, settings files named by a former
    // identifier and the process's keychain store.
    static Environment standard();
};

// Carries over settings, data folders and keychain items of the former identifiers, once.
// `keychain` is the application's own keychain service.
void migrateFromLegacyBundleIdentifiers(SettingsRepository& defaults, KeychainServicing& keychain,
                                        const Environment& environment);
// Removes the removed coding feature's files (in `folder`, or the application's own folder) and keys, once.
void removeExternalCodingEngineData(const std::optional<QString>& folder, SettingsRepository& defaults,
                                    const Environment& environment);
// Removes the removed in-app pages' stores, folder and keys, once.
void removeDepartedModuleData(const std::optional<QString>& folder, SettingsRepository& defaults,
                              const Environment& environment);

// The steps of the first one, exposed for tests.
void carryOverLegacySettings(SettingsRepository& defaults, const Environment& environment);
void moveLegacyAppSupportFolders(const Environment& environment);
void moveFolderContents(const QString& source, const QString& destination);
void moveLegacyKeychainItems(const std::optional<QStringList>& accounts, KeychainServicing& keychain,
                             const Environment& environment);

}  // namespace LegacyMigrations
