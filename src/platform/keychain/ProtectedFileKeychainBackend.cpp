/*
 * Keeps every item in one JSON file and rewrites that file whole for each change. Reading methods
 * pass a callback to inspect and changing ones pass a callback to modify; both normally take the
 * mutex, then the lock file, then load the entries, and modify stores them again only if the
 * callback succeeded. No entries are kept between calls, so each operation works on what is on
 * disk at that moment. removeUnreadableStorage stands apart, since it acts only when load fails.
 */
#include "platform/keychain/ProtectedFileKeychainBackend.h"

#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"
#include "support/SavedFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// store writes this number and load accepts no other, so raising it makes existing files count as
// damaged unless load also learns to read the older form.
constexpr int formatVersion = 1;
constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// How long an operation waits for another process's change to finish.
constexpr int lockWaitMilliseconds = 5000;

QString protectionText(KeychainProtection protection)
{
    switch (protection) {
    case KeychainProtection::none:
        return u"none"_s;
    case KeychainProtection::userPresence:
        return u"userPresence"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// An unknown text gives nothing rather than a default, so load refuses the file instead of
// guessing how an item is protected.
std::optional<KeychainProtection> protectionFromText(const QString& text)
{
    if (text == u"none")
        return KeychainProtection::none;
    if (text == u"userPresence")
        return KeychainProtection::userPresence;
    return std::nullopt;
}

// Whether a write found no room: the disk or the user's quota is full, or the file would pass the
// process's file size limit.
bool isNoSpace(int errorNumber) { return errorNumber == ENOSPC || errorNumber == EDQUOT || errorNumber == EFBIG; }

}  // namespace

ProtectedFileKeychainBackend::ProtectedFileKeychainBackend(QString folder) : m_folder(std::move(folder)) {}

QString ProtectedFileKeychainBackend::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data + u'/' + QString::fromUtf16(Constants::bundleIdentifier) + u"/keychain"_s;
}

QString ProtectedFileKeychainBackend::filePath() const { return m_folder + u"/items.json"_s; }

QString ProtectedFileKeychainBackend::name() const { return u"protected file store"_s; }

bool ProtectedFileKeychainBackend::prepareFolder() const
{
    // Tightened on every use, also when the folder (or the application's folder above it) was made
    // with looser modes before.
    const int error = OwnerOnlyFolder::make(m_folder);
    if (error != 0)
        setFailureReason(u"The folder %1 of the key file could not be made: %2."_s.arg(m_folder, SystemError::text(error)));
    return error == 0;
}

// Must run with the mutex held. On damagedStore the list may still hold the entries that came
// before the bad one, so callers use it only after success.
KeychainStatus ProtectedFileKeychainBackend::load(Entries& entries) const
{
    entries.clear();
    // A folder an earlier build left open to others is narrowed at the first read, not only at
    // the next write.
    if (QFileInfo::exists(m_folder))
        OwnerOnlyFolder::make(m_folder);
    QFile file(filePath());
    // A missing file is an empty store, not a failure; this is what lets the first add create the
    // file.
    if (!file.exists())
        return KeychainStatus::success;
    const auto unreadable = [this, &file] {
        Log::app().error(u"Keychain file store: the file cannot be read (%1) and is left as it is",
                         Log::pub(file.errorString()));
        setFailureReason(u"The key file %1 could not be read: %2."_s.arg(filePath(), file.errorString()));
        return KeychainStatus::ioFailure;
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so without this check a read cut short
    // would be reported as a damaged file instead of a failed read.
    if (file.error() != QFileDevice::NoError)
        return unreadable();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const auto damaged = [this] {
        Log::app().error(u"Keychain file store: the file cannot be understood and is left as it is");
        setFailureReason(u"The key file %1 cannot be understood; it is left as it is."_s.arg(filePath()));
        return KeychainStatus::damagedStore;
    };
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return damaged();
    const QJsonObject root = document.object();
    // A missing or non-numeric version becomes -1, which cannot equal formatVersion, so
    // {"items":[]} is refused just as a file of version 2 is.
    if (root.value(u"version"_s).toInt(-1) != formatVersion || !root.value(u"items"_s).isArray())
        return damaged();

    // One bad entry refuses the whole file: if it were skipped, the next change would write the
    // file back without it and the item would be lost. An element that is not an object turns into
    // an empty object here and fails the check for its service.
    for (const QJsonValue& value : root.value(u"items"_s).toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue service = object.value(u"service"_s);
        const QJsonValue account = object.value(u"account"_s);
        const auto protection = protectionFromText(object.value(u"protection"_s).toString());
        const auto secret = Base64::decode(object.value(u"value"_s).toString());
        if (!service.isString() || !account.isString() || !protection || !secret)
            return damaged();
        entries.push_back({service.toString(), account.toString(), {*secret, *protection}});
    }
    return KeychainStatus::success;
}

// Replaces the whole file with `entries`, so the list must come from a successful load under the
// same locks; an item missing from it is gone afterwards.
KeychainStatus ProtectedFileKeychainBackend::store(const Entries& entries) const
{
    QJsonArray items;
    for (const Entry& entry : entries) {
        items.append(QJsonObject{{u"service"_s, entry.service},
                                 {u"account"_s, entry.account},
                                 {u"protection"_s, protectionText(entry.item.protection)},
                                 {u"value"_s, Base64::encodeToString(entry.item.value)}});
    }
    const QJsonObject root{{u"version"_s, formatVersion}, {u"items"_s, items}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);

    const auto unwritten = [this](const QString& reason) {
        setFailureReason(u"The key file %1 could not be written: %2."_s.arg(filePath(), reason));
        return KeychainStatus::ioFailure;
    };
    // QSaveFile writes to a temporary file and puts it in place of the real one only on commit, so
    // each early return below leaves the old items as they were.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return unwritten(file.errorString());
    // The temporary file is owner-only before any secret goes into it.
    if (!file.setPermissions(ownerOnlyFile))
        return unwritten(file.errorString());
    std::optional<QString> failure = SavedFile::write(file, bytes);
    if (!failure)
        failure = SavedFile::commit(file);
    if (failure)
        return unwritten(*failure);
    QFile::setPermissions(filePath(), ownerOnlyFile);
    return KeychainStatus::success;
}

// LockFailedError means that another holder kept the lock for the whole wait. Any other error
// means the lock file itself could not be had, and errorNumber, when it is not 0, says why.
KeychainStatus ProtectedFileKeychainBackend::lockFailure(const QLockFile& lock, int errorNumber) const
{
    if (lock.error() == QLockFile::LockFailedError)
        setFailureReason(u"The key file %1 is being changed by another program."_s.arg(filePath()));
    else
        setFailureReason(u"The key file %1 could not be locked for a change: %2."_s.arg(
            filePath(), errorNumber != 0 ? SystemError::text(errorNumber) : u"the lock file could not be made"_s));
    return KeychainStatus::ioFailure;
}

// The mutex keeps the threads using this object apart, the lock file keeps processes apart.
// `change` runs with the mutex held, so calling find, add or another locking method from inside it
// would deadlock.
KeychainStatus ProtectedFileKeychainBackend::modify(const std::function<KeychainStatus(Entries&)>& change)
{
    std::scoped_lock lock(m_mutex);
    // Comes before the lock, because the lock file lives in this folder and cannot be made without
    // it.
    if (!prepareFolder()) {
        Log::app().error(u"Keychain file store: the folder cannot be prepared");
        return KeychainStatus::ioFailure;
    }
    QLockFile fileLock(m_folder + u"/items.lock"_s);
    // Cleared so that a value left behind by an earlier call is not reported as the reason the
    // lock failed.
    errno = 0;
    if (!fileLock.tryLock(lockWaitMilliseconds))
        return lockFailure(fileLock, errno);

    Entries entries;
    if (const KeychainStatus status = load(entries); status != KeychainStatus::success)
        return status;
    const KeychainStatus status = change(entries);
    // A callback that reports itemNotFound or duplicateItem ends here, so the file is not
    // rewritten when there is nothing to change.
    if (status != KeychainStatus::success)
        return status;
    return store(entries);
}

KeychainStatus ProtectedFileKeychainBackend::inspect(const std::function<KeychainStatus(const Entries&)>& look)
{
    std::scoped_lock lock(m_mutex);
    // Looking does not create the folder. `look` gets an empty list and decides what that means:
    // find answers itemNotFound, accounts answers success with no names.
    if (!QFileInfo::exists(m_folder))
        return look({});
    QLockFile fileLock(m_folder + u"/items.lock"_s);
    errno = 0;
    if (!fileLock.tryLock(lockWaitMilliseconds)) {
        // Saved at once, because the file system check and the logging below may change errno.
        const int lockErrno = errno;
        // On a file system mounted read-only, or on a full disk, the lock file cannot be made. A
        // change replaces the file whole (and on a full disk cannot be written at all), so a read
        // without the lock sees one whole version of it: it is read without the lock.
        const bool readOnly =
            fileLock.error() == QLockFile::PermissionError && SystemError::isOnReadOnlyFileSystem(m_folder);
        const bool full = fileLock.error() == QLockFile::UnknownError && isNoSpace(lockErrno);
        // A lock held by another process gives LockFailedError, which fits neither case, so a busy
        // store is still reported as a failure rather than read without its lock.
        if (!readOnly && !full)
            return lockFailure(fileLock, lockErrno);
        Log::app().info(readOnly ? u"Keychain file store: read without its lock on a read-only file system"
                                 : u"Keychain file store: read without its lock on a full disk");
    }
    Entries entries;
    if (const KeychainStatus status = load(entries); status != KeychainStatus::success)
        return status;
    return look(entries);
}

namespace {

// Entry is a private type of the backend, which a free function cannot name; as a template this
// deduces it instead.
template <typename Entry>
bool isEntry(const Entry& entry, const QString& service, const QString& account)
{
    return entry.service == service && entry.account == account;
}

// Deducing the list type lets one search serve both the const entries from inspect and the
// changeable ones from modify, each with the matching kind of iterator.
template <typename Entries>
auto findEntry(Entries& entries, const QString& service, const QString& account)
{
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& entry) { return isEntry(entry, service, account); });
}

}  // namespace

KeychainLookup ProtectedFileKeychainBackend::find(const QString& service, const QString& account)
{
    KeychainLookup result;
    result.status = inspect([&](const Entries& entries) {
        const auto found = findEntry(entries, service, account);
        if (found == entries.end())
            return KeychainStatus::itemNotFound;
        // Copied out, because the entries are gone once inspect returns.
        result.item = found->item;
        return KeychainStatus::success;
    });
    return result;
}

KeychainStatus ProtectedFileKeychainBackend::update(const QString& service, const QString& account,
                                                    const QByteArray& value)
{
    // A file written elsewhere may hold the item more than once; every copy gets the value, each
    // keeping its protection, so no older value can come back.
    return modify([&](Entries& entries) {
        bool found = false;
        for (Entry& entry : entries) {
            if (isEntry(entry, service, account)) {
                entry.item.value = value;
                found = true;
            }
        }
        return found ? KeychainStatus::success : KeychainStatus::itemNotFound;
    });
}

KeychainStatus ProtectedFileKeychainBackend::add(const QString& service, const QString& account,
                                                 const QByteArray& value, KeychainProtection protection)
{
    return modify([&](Entries& entries) {
        // Checked under the same locks as the write, so of two processes adding the same item only
        // the first succeeds.
        if (findEntry(entries, service, account) != entries.end())
            return KeychainStatus::duplicateItem;
        entries.push_back({service, account, {value, protection}});
        return KeychainStatus::success;
    });
}

// Unlike update, this makes the item when it is missing, and sets its protection as well as its
// value.
KeychainStatus ProtectedFileKeychainBackend::replace(const QString& service, const QString& account,
                                                     const QByteArray& value, KeychainProtection protection)
{
    // One atomic file replacement holds either the old form or the new one, never neither.
    return modify([&](Entries& entries) {
        const auto found = findEntry(entries, service, account);
        if (found == entries.end()) {
            entries.push_back({service, account, {value, protection}});
            return KeychainStatus::success;
        }
        // With copies at positions 1 and 4, position 1 takes the new form and the search for
        // further copies starts at position 2, so only the one at 4 is erased.
        found->item = {value, protection};
        // Any further copy of the item goes, so exactly the new form remains.
        entries.erase(std::remove_if(std::next(found), entries.end(),
                                     [&](const Entry& entry) { return isEntry(entry, service, account); }),
                      entries.end());
        return KeychainStatus::success;
    });
}

KeychainStatus ProtectedFileKeychainBackend::remove(const QString& service, const QString& account)
{
    {
        std::scoped_lock lock(m_mutex);
        // Answered here because modify would first make the folder and the lock file just to find
        // nothing. The block ends before modify is called, since modify takes the same mutex
        // again. Should the file vanish in between, modify loads an empty list and the answer is
        // still itemNotFound.
        if (!QFileInfo::exists(filePath()))
            return KeychainStatus::itemNotFound;
    }
    // Every copy of the item goes: a file written elsewhere may hold it more than once, and the
    // item must not be found again once removing it has succeeded.
    return modify([&](Entries& entries) {
        const auto removed =
            std::erase_if(entries, [&](const Entry& entry) { return isEntry(entry, service, account); });
        return removed > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
    });
}

KeychainStatus ProtectedFileKeychainBackend::removeAll(const QString& service)
{
    {
        std::scoped_lock lock(m_mutex);
        // The same early answer as in remove, with the mutex again given back before modify takes
        // it.
        if (!QFileInfo::exists(filePath()))
            return KeychainStatus::itemNotFound;
    }
    return modify([&](Entries& entries) {
        const auto removed = std::erase_if(entries, [&](const Entry& entry) { return entry.service == service; });
        return removed > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
    });
}

KeychainAccounts ProtectedFileKeychainBackend::accounts(const QString& service)
{
    KeychainAccounts result;
    result.status = inspect([&](const Entries& entries) {
        for (const Entry& entry : entries) {
            // Each name is listed once, in the order of the file: entries for the accounts a, b, a
            // give a, b.
            if (entry.service == service && !result.accounts.contains(entry.account))
                result.accounts.append(entry.account);
        }
        return KeychainStatus::success;
    });
    if (result.status != KeychainStatus::success)
        result.accounts.clear();
    return result;
}

// Takes both locks itself instead of going through modify, because modify gives up as soon as load
// fails, which is the very case handled here.
KeychainStatus ProtectedFileKeychainBackend::removeUnreadableStorage()
{
    std::scoped_lock lock(m_mutex);
    if (!QFileInfo::exists(filePath()))
        return KeychainStatus::itemNotFound;
    QLockFile fileLock(m_folder + u"/items.lock"_s);
    if (!fileLock.tryLock(lockWaitMilliseconds))
        return KeychainStatus::ioFailure;
    // Only a file that still cannot be read goes; a readable one keeps every item it holds.
    Entries entries;
    // Loaded again under the lock, since another process may have replaced the file after the
    // caller saw it fail. itemNotFound then means that there is nothing unreadable to remove. Both
    // kinds of failure, ioFailure and damagedStore, go on to the removal.
    if (load(entries) == KeychainStatus::success)
        return KeychainStatus::itemNotFound;
    QFile file(filePath());
    if (!file.remove()) {
        Log::app().error(u"Keychain file store: the unreadable file could not be removed (%1)",
                         Log::pub(file.errorString()));
        return KeychainStatus::ioFailure;
    }
    Log::app().notice(u"Keychain file store: the unreadable file was removed at the user's request");
    return KeychainStatus::success;
}
