/*
 * Turns the state into compact JSON with base64 fields, seals it and writes it, and reverses those
 * steps on load. Loading keeps locked data apart from an absent or unusable file: the first is
 * reported as locked, while the other gives an empty state, so the caller can go on without a
 * list. Saving answers true or false and lets no exception from sealing or writing out. Both
 * directions check the lock before they use the data key.
 */
#include "privatecloud/VeniceMeasurementListStore.h"

#include "store/LocalDataVault.h"
#include "support/Encoding.h"
#include "support/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString listKey = u"list"_s;
const QString signatureKey = u"signature"_s;
const QString lastFetchKey = u"lastFetchAt"_s;

std::optional<QByteArray> base64Field(const QJsonObject& object, const QString& key)
{
    // An absent field gives an undefined QJsonValue, which is not a string, so it ends as nothing
    // just as a wrong type does.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return Base64::decode(QStringView(value.toString()));
}

// Seconds since 1970 as a date, to the millisecond; nothing for a number no date can hold.
std::optional<QDateTime> dateField(const QJsonObject& object)
{
    const QJsonValue value = object.value(lastFetchKey);
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // About 285,000 years either way: far inside what QDateTime and a 64-bit millisecond count hold.
    constexpr double limit = 9.0e12;
    // The finite test is needed because NaN compares false with the limit and would otherwise
    // reach llround.
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit)
        return std::nullopt;
    // Rounding, not cutting off, recovers the milliseconds that save() divided by 1000:
    // 1700000000.123 gives 1700000000123 even if the product lands just below it.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

}  // namespace

QString VeniceMeasurementListStore::defaultName() { return u"accepted-servers.sealed"_s; }

VeniceMeasurementListStore::VeniceMeasurementListStore(std::optional<QString> directory, QString name,
                                                       KeychainServicing* dataKeychain)
    : m_directory(std::move(directory)), m_name(std::move(name)), m_dataKeychain(dataKeychain)
{
}

std::optional<QString> VeniceMeasurementListStore::filePath() const
{
    if (!m_directory)
        return std::nullopt;
    return QDir(*m_directory).filePath(m_name);
}

KeychainServicing& VeniceMeasurementListStore::dataKeychain() const
{
    return m_dataKeychain ? *m_dataKeychain : LocalDataVault::keychain();
}

VeniceMeasurementListStore::Loaded VeniceMeasurementListStore::load() const
{
    // Tested before the file is looked at: an empty state lets restore() finish for good, while a
    // locked one makes it try again later.
    if (LocalDataVault::isDataLocked())
        return Loaded::lockedData();
    const std::optional<QString> path = filePath();
    if (!path || !QFileInfo::exists(*path))
        return Loaded::of({});

    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes)
        return Loaded::of({});
    // Asks for one byte past the limit, 2097153 in all, so a file that grew after its size was
    // checked shows up as too large instead of being cut short.
    const QByteArray bytes = file.read(maximumFileBytes + 1);
    if (bytes.size() > maximumFileBytes)
        return Loaded::of({});
    // The leading bytes are checked before opening, so plain JSON put in the file's place never
    // reaches the parser.
    if (!bytes.startsWith(LocalDataVault::fileMagic)) {
        Log::aiProvider().error(u"Accepted servers list: the saved state is not sealed, so it is ignored");
        return Loaded::of({});
    }

    const std::optional<QByteArray> opened =
        openSealedFileIfSealed(bytes, dataKeychain(), QString::fromUtf16(LocalDataVault::keyAccount));
    if (!opened) {
        // A lock that came while the file was being opened is reported as such, not as no state.
        if (LocalDataVault::isDataLocked())
            return Loaded::lockedData();
        return Loaded::of({});
    }

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*opened, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Loaded::of({});
    const QJsonObject object = document.object();
    // The fields are read independently: a state without a usable signature still carries its
    // fetch time.
    return Loaded::of(State{base64Field(object, listKey), base64Field(object, signatureKey), dateField(object)});
}

bool VeniceMeasurementListStore::save(const State& state) const
{
    const std::optional<QString> path = filePath();
    if (!path)
        return false;

    QJsonObject object;
    // An absent field is left out of the object, and load() reads it back as absent.
    if (state.list)
        object.insert(listKey, QString::fromLatin1(Base64::encode(*state.list)));
    if (state.signature)
        object.insert(signatureKey, QString::fromLatin1(Base64::encode(*state.signature)));
    if (state.lastFetchAt)
        object.insert(lastFetchKey, double(state.lastFetchAt->toMSecsSinceEpoch()) / 1000.0);
    // QJsonObject keeps its keys sorted.
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);

    if (LocalDataVault::isDataLocked())
        return false;
    // Sealing finishes before the file is touched, so when the key cannot be had the earlier file
    // stays as it was.
    QByteArray sealed;
    try {
        sealed = LocalDataVault::sealFile(json, dataKeychain(), QString::fromUtf16(LocalDataVault::keyAccount));
    } catch (...) {
        return false;  // never written unsealed
    }
    try {
        writeProtectedFile(sealed, *path);
    } catch (...) {
        return false;
    }
    return true;
}
