/*
 * Moves settings, folders and keychain items from former identifiers to the current ones, and
 * deletes what removed features left on disk and in the settings. Each of the three guarded steps
 * checks its flag in the settings first, does its work, and sets the flag last, so an interrupted
 * run starts again from the beginning. That is why the inner steps can be repeated: they skip
 * settings and file names already present and tolerate entries that are gone. Problems inside a
 * step are logged and passed over. The names to look for come from the Environment, so empty lists
 * make a step do nothing but set its flag.
 */
#include "store/LegacyMigrations.h"

#include "app/SettingsRepository.h"
#include "platform/keychain/KeychainBackend.h"
#include "platform/keychain/KeychainPlatform.h"
#include "store/KeychainServicing.h"

#include "support/Constants.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>

using namespace Qt::StringLiterals;

namespace LegacyMigrations {

namespace {

// The folder named by the product word, not the one named by the bundle identifier;
// moveLegacyAppSupportFolders fills both.
QString ownFolder(const Environment& environment)
{
    return QDir(environment.applicationSupport).filePath(QString::fromUtf16(Constants::productWord));
}

// Removes a file or a folder with everything in it; the reason when it fails.
std::optional<QString> removeEntry(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows links, so a link to a folder also answers true. The second test sends such a
    // link to QFile::remove below, which deletes the link and leaves the folder it points to
    // untouched.
    if (info.isDir() && !info.isSymLink()) {
        if (QDir(path).removeRecursively())
            return std::nullopt;
        return u"the folder could not be removed"_s;
    }
    QFile file(path);
    if (file.remove())
        return std::nullopt;
    return file.errorString();
}

bool exists(const QString& path)
{
    // exists() follows links and is false for a link whose target is gone. Counting such a link as
    // present keeps a move from targeting its name and lets the removal steps delete it.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A file name that stays inside its folder: no separators, no "." or "..".
bool isPlainName(const QString& name)
{
    // Names are joined to a folder and then moved or deleted, so "../x" or "a/b" would act on
    // something other than a direct entry. An empty name would stand for the folder itself.
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/');
}

}  // namespace

Environment Environment::standard()
{
    Environment environment;
    environment.applicationSupport = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An identifier without a settings file gives an empty map rather than nothing;
    // carryOverLegacySettings skips both.
    environment.legacySettings = [](const QString& identifier) -> std::optional<QVariantMap> {
        const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, identifier);
        if (settings.status() != QSettings::NoError)
            return std::nullopt;
        QVariantMap domain;
        for (const QString& key : settings.allKeys())
            domain.insert(key, settings.value(key));
        return domain;
    };
    // Former items are looked up in the same store the process uses now, under service names equal
    // to the former identifiers.
    environment.legacyKeychain = KeychainPlatform::backend();
    return environment;
}

void migrateFromLegacyBundleIdentifiers(SettingsRepository& defaults, KeychainServicing& keychain,
                                        const Environment& environment)
{
    const QString flag = QString::fromUtf16(migratedFlag);
    if (defaults.boolValue(flag, false))
        return;
    // The flag is set after all three steps whatever they managed to move. They log their failures
    // instead of reporting them, so an item that failed here is not tried again at the next start.
    carryOverLegacySettings(defaults, environment);
    moveLegacyAppSupportFolders(environment);
    moveLegacyKeychainItems(std::nullopt, keychain, environment);
    defaults.setBool(true, flag);
    Log::app().info(u"Completed migration from the legacy bundle identifier");
}

void carryOverLegacySettings(SettingsRepository& defaults, const Environment& environment)
{
    // With several former identifiers the order of the list decides: a key carried over from the
    // first is already present when the second is read, so the first value stays.
    for (const QString& identifier : environment.formerBundleIdentifiers) {
        const std::optional<QVariantMap> domain =
            environment.legacySettings ? environment.legacySettings(identifier) : std::nullopt;
        if (!domain || domain->isEmpty())
            continue;
        qint64 carried = 0;
        for (auto it = domain->cbegin(); it != domain->cend(); ++it) {
            if (defaults.contains(it.key()))
                continue;  // the current value wins
            defaults.setValue(it.value(), it.key());
            ++carried;
        }
        Log::app().info(u"Migration: carried over %1 setting(s) from %2", carried, Log::pub(identifier));
    }
}

void moveLegacyAppSupportFolders(const Environment& environment)
{
    // With an empty base the paths below would be relative and resolve against the current
    // directory.
    if (environment.applicationSupport.isEmpty())
        return;
    const QDir support(environment.applicationSupport);
    // The former application folder goes into the product's folder, while the identifier folders
    // all merge into the one named by the current bundle identifier. When two of them hold the
    // same name, the one listed first provides the entry.
    if (isPlainName(environment.formerApplicationFolder))
        moveFolderContents(support.filePath(environment.formerApplicationFolder), ownFolder(environment));
    const QString current = support.filePath(QString::fromUtf16(Constants::bundleIdentifier));
    for (const QString& identifier : environment.formerBundleIdentifiers) {
        if (isPlainName(identifier))
            moveFolderContents(support.filePath(identifier), current);
    }
}

void moveFolderContents(const QString& source, const QString& destination)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists() || !sourceInfo.isDir())
        return;

    const auto fail = [](const QString& reason) {
        Log::app().error(u"Migration: app-support move failed \u2014 %1", reason);
    };
    // The destination must exist before entries are renamed into it. The call gives an error
    // number, with 0 for success.
    if (const int error = OwnerOnlyFolder::make(destination); error != 0) {
        fail(u"the destination folder could not be created: "_s + SystemError::text(error));
        return;
    }
    const QDir from(source);
    const QDir to(destination);
    // Hidden and system entries are included so that they move too and do not keep the source
    // folder from becoming empty. The names are collected before the first rename, so moving
    // entries does not disturb the loop.
    const QStringList entries =
        from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // A folder that cannot be read lists as empty. Without this test it would look like one with
    // nothing to move and be reported as done.
    if (!from.isReadable()) {
        fail(u"the folder could not be listed"_s);
        return;
    }
    for (const QString& name : entries) {
        if (exists(to.filePath(name)))
            continue;  // the newer entry stays; the former one is left where it is
        // The first failed rename ends the work on this folder. Entries moved before it stay in
        // the destination and the rest stay in the source.
        if (!QDir().rename(from.filePath(name), to.filePath(name))) {
            fail(u"an entry could not be moved"_s);
            return;
        }
    }
    // The source goes only when nothing is left in it. If both folders held "a.json", the former
    // copy is still there and the folder stays with it.
    if (from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        QDir().rmdir(source);
    Log::app().info(u"Migration: moved app-support contents to the new folder");
}

void moveLegacyKeychainItems(const std::optional<QStringList>& accounts, KeychainServicing& keychain,
                             const Environment& environment)
{
    if (!environment.legacyKeychain)
        return;
    KeychainBackend& legacy = *environment.legacyKeychain;
    for (const QString& service : environment.formerBundleIdentifiers) {
        QStringList names;
        // Given accounts are tried under each former service; without them the store is asked what
        // it holds. A listing that fails leaves the names empty, so that service is passed over.
        if (accounts) {
            names = *accounts;
        } else {
            const KeychainAccounts listed = legacy.accounts(service);
            if (listed.status == KeychainStatus::success)
                names = listed.accounts;
        }
        for (const QString& account : std::as_const(names)) {
            const KeychainLookup found = legacy.find(service, account);
            if (found.status != KeychainStatus::success)
                continue;
            auto decoder = QStringDecoder(QStringDecoder::Utf8);
            const QString value = decoder(found.item.value);
            // The new service stores text, so a value that is not valid UTF-8 cannot be carried
            // over and stays in the old service, as does an empty one.
            if (decoder.hasError() || value.isEmpty())
                continue;
            try {
                // Saving comes before removing, so a failed save leaves the secret under its old
                // service. A stop between the two leaves it under both, and the next run repeats
                // the move.
                keychain.save(value, account);
            } catch (...) {
                Log::app().error(u"Migration: Keychain move failed; the old entry was left in place");
                continue;
            }
            legacy.remove(service, account);
            Log::app().info(u"Migration: moved a stored secret to the new Keychain service");
        }
    }
}

void removeExternalCodingEngineData(const std::optional<QString>& folder, SettingsRepository& defaults,
                                    const Environment& environment)
{
    const QString flag = QString::fromUtf16(codingEngineFlag);
    if (defaults.boolValue(flag, false))
        return;
    const QDir dir(folder.value_or(ownFolder(environment)));
    for (const QString& name : environment.codingEngineEntries) {
        // A missing entry is normal and passes without a log line.
        if (!isPlainName(name) || !exists(dir.filePath(name)))
            continue;
        // A failed removal is logged and the loop goes on; the keys are still removed and the flag
        // is still set.
        if (const auto failure = removeEntry(dir.filePath(name)))
            Log::app().error(u"Could not remove leftover coding-engine data: %1", *failure);
        else
            Log::app().info(u"Removed leftover coding-engine data: %1", Log::pub(name));
    }
    for (const QString& key : environment.codingEngineKeys)
        defaults.remove(key);
    defaults.setBool(true, flag);
}

void removeDepartedModuleData(const std::optional<QString>& folder, SettingsRepository& defaults,
                              const Environment& environment)
{
    const QString flag = QString::fromUtf16(departedModuleFlag);
    if (defaults.boolValue(flag, false))
        return;
    const QDir dir(folder.value_or(ownFolder(environment)));

    // A set, because a listed store file may also match a prefix. With the file "a.store" and the
    // prefix "a." the name is collected twice but removed and counted once.
    QSet<QString> names(environment.departedStoreFiles.cbegin(), environment.departedStoreFiles.cend());
    if (!environment.departedFolder.isEmpty())
        names.insert(environment.departedFolder);
    if (!environment.departedFilePrefixes.isEmpty()) {
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            for (const QString& prefix : environment.departedFilePrefixes) {
                // Every name starts with an empty prefix, so one in the list would select the
                // whole folder for removal.
                if (!prefix.isEmpty() && entry.startsWith(prefix))
                    names.insert(entry);
            }
        }
    }

    qint64 removed = 0;
    for (const QString& name : std::as_const(names)) {
        if (!isPlainName(name) || !exists(dir.filePath(name)))
            continue;
        if (const auto failure = removeEntry(dir.filePath(name))) {
            Log::app().error(u"Could not remove a departed module's store: %1", *failure);
        } else {
            ++removed;
            Log::app().info(u"Removed a departed module's store: %1", Log::pub(name));
        }
    }

    for (const QString& key : environment.departedKeys)
        defaults.remove(key);
    if (!environment.departedKeyPrefixes.isEmpty()) {
        for (const QString& key : defaults.allKeys()) {
            for (const QString& prefix : environment.departedKeyPrefixes) {
                // An empty prefix would match every key and wipe the settings, so it is skipped
                // here as well.
                if (!prefix.isEmpty() && key.startsWith(prefix)) {
                    defaults.remove(key);
                    // The key is gone, so the remaining prefixes need no test.
                    break;
                }
            }
        }
    }
    if (removed > 0)
        Log::app().info(u"Removed %1 store(s) the departed modules left", removed);
    defaults.setBool(true, flag);
}

}  // namespace LegacyMigrations
