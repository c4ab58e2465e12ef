/*
 * Remembers which place holds each service and account pair, in a map backed by a small JSON file.
 * The first call of any kind reads the file; after that the map gives the answers, and each real
 * change rewrites the whole file. The public calls hold the mutex from loading through saving.
 * Read and write failures are logged and not returned to the caller.
 */
#include "platform/keychain/KeychainItemHomes.h"

#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SavedFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// Written by save() and required by loadIfNeeded(): with a new number, files saved under the old
// one are refused.
constexpr int formatVersion = 1;
// The record is a few lines; anything much larger is not ours.
constexpr qint64 largestFile = 1 << 20;
constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

KeychainItemHomes::KeychainItemHomes(QString filePath) : m_filePath(std::move(filePath)) {}

std::optional<KeychainPlace> KeychainItemHomes::placeOf(const QString& service, const QString& account)
{
    std::scoped_lock lock(m_mutex);
    loadIfNeeded();
    const auto found = m_places.find({service, account});
    if (found == m_places.end())
        return std::nullopt;
    return found->second;
}

void KeychainItemHomes::remember(const QString& service, const QString& account, KeychainPlace place)
{
    std::scoped_lock lock(m_mutex);
    loadIfNeeded();
    // An existing entry is left as it is, so its old place can be compared below and an unchanged
    // one costs no write.
    const auto [found, inserted] = m_places.try_emplace({service, account}, place);
    if (!inserted) {
        if (found->second == place)
            return;
        found->second = place;
    }
    save();
}

void KeychainItemHomes::forget(const QString& service, const QString& account)
{
    std::scoped_lock lock(m_mutex);
    loadIfNeeded();
    if (m_places.erase({service, account}) > 0)
        save();
}

void KeychainItemHomes::loadIfNeeded()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or unreadable file is tried only once. The caller holds
    // m_mutex.
    m_loaded = true;
    QFile file(m_filePath);
    if (!file.exists())
        return;
    // The size is checked first, so a file above 1,048,576 bytes is never read into memory.
    if (file.size() > largestFile || !file.open(QIODevice::ReadOnly)) {
        Log::app().error(u"The record of where stored secrets live cannot be read");
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject root = document.object();
    // Text that is not valid JSON ends up here too: it gives an empty object, whose version reads
    // as -1.
    if (root.value(u"version"_s).toInt(-1) != formatVersion || !root.value(u"items"_s).isArray()) {
        Log::app().error(u"The record of where stored secrets live cannot be understood");
        return;
    }
    for (const QJsonValue& value : root.value(u"items"_s).toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonValue service = item.value(u"service"_s);
        const QJsonValue account = item.value(u"account"_s);
        const auto place = keychainPlaceFromRaw(item.value(u"place"_s).toString());
        // An incomplete entry is skipped and the others still load. If a pair occurs twice, the
        // later entry wins.
        if (service.isString() && account.isString() && place)
            m_places.insert_or_assign({service.toString(), account.toString()}, *place);
    }
}

void KeychainItemHomes::save() const
{
    QJsonArray items;
    for (const auto& [key, place] : m_places)
        items.append(QJsonObject{{u"service"_s, key.first}, {u"account"_s, key.second}, {u"place"_s, toRaw(place)}});
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{u"version"_s, formatVersion}, {u"items"_s, items}}).toJson(QJsonDocument::Compact);

    const QString folder = QFileInfo(m_filePath).absolutePath();
    QSaveFile file(m_filePath);
    // The order matters: the folder must exist before the file opens, and the permissions are
    // narrowed before any secret's location is written. If a step before the commit fails,
    // QSaveFile drops its temporary file and the previous record stays.
    const bool written = OwnerOnlyFolder::make(folder) == 0 &&
                         file.open(QIODevice::WriteOnly) && file.setPermissions(ownerOnlyFile) &&
                         file.write(bytes) == bytes.size() && !SavedFile::commit(file);
    if (!written)
        Log::app().error(u"The record of where stored secrets live could not be written");
}
