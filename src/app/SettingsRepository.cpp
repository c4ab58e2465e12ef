#include "app/SettingsRepository.h"

#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The number a stored value stands for, as the typed reads of the persistent repository see it.
using Number = std::variant<qint64, double>;

std::optional<Number> numberInText(const QString& stored)
{
    const QString text = stored.trimmed();
    bool ok = false;
    if (const qint64 integer = text.toLongLong(&ok); ok)
        return Number(integer);
    if (const double real = text.toDouble(&ok); ok)
        return Number(real);
    const QString word = text.toLower();
    if (word == u"true"_s || word == u"yes"_s)
        return Number(qint64(1));
    if (word == u"false"_s || word == u"no"_s)
        return Number(qint64(0));
    return std::nullopt;
}

// Booleans as 0 or 1, numbers as themselves, text as the number or yes/no word it spells; nothing for
// anything else (bytes, lists, text that spells no number).
std::optional<Number> numberOf(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return Number(qint64(value.toBool() ? 1 : 0));
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Number(value.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        constexpr auto largest = qulonglong(std::numeric_limits<qint64>::max());
        return Number(qint64(unsignedValue > largest ? largest : unsignedValue));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return Number(value.toDouble());
    case QMetaType::QString:
        return numberInText(value.toString());
    default:
        return std::nullopt;
    }
}

bool booleanOf(const Number& number)
{
    if (const auto* integer = std::get_if<qint64>(&number))
        return *integer != 0;
    return std::get<double>(number) != 0.0;
}

qint64 integerOf(const Number& number)
{
    if (const auto* integer = std::get_if<qint64>(&number))
        return *integer;
    // Truncate toward zero; out-of-range values saturate and NaN reads as zero, so the conversion is
    // always defined.
    const double real = std::get<double>(number);
    if (std::isnan(real))
        return 0;
    if (real >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (real <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(real);
}

double doubleOf(const Number& number)
{
    if (const auto* integer = std::get_if<qint64>(&number))
        return double(*integer);
    return std::get<double>(number);
}

}  // namespace

// --- UserDefaultsSettingsRepository -------------------------------------------------------------

namespace {

constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the settings file owner-only before anything is written to it: its folder 0700 when it is
// the application's own (never a folder shared with others, such as the configuration folder
// itself) and the file 0600, created empty when missing.
void protectSettingsFile(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return;
    OwnerOnlyFolder::make(folder);
    QFile file(path);
    if (file.exists())
        QFile::setPermissions(path, ownerOnlyFile);
    else
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnlyFile);
}

// Whether the settings file exists but what it holds cannot be taken as settings: QSettings could
// not open or parse it, or it holds NUL bytes (QSettings writes text with every control character
// escaped, so a NUL marks a file a crash left zeroed or overwritten).
bool isUnreadable(const QSettings& settings)
{
    if (!QFileInfo::exists(settings.fileName()))
        return false;
    if (settings.status() == QSettings::FormatError || settings.status() == QSettings::AccessError)
        return true;
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return true;
    return file.readAll().contains('\0');
}

// Renames the unreadable file at `path` to "<path>.damaged-<yyyyMMdd-hhmmss>" (with "-2", "-3"...
// when that name is taken), or copies it there when it cannot be renamed; the new name, or nothing
// when neither worked.
std::optional<QString> keepAside(const QString& path)
{
    const QString stem = path + u".damaged-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss"_s);
    QString aside = stem;
    for (int suffix = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++suffix)
        aside = stem + u'-' + QString::number(suffix);
    if (QDir().rename(path, aside) || QFile::copy(path, aside)) {
        Log::app().error(u"The settings file could not be read; it was kept as %1 and the default settings are used",
                         Log::pub(QFileInfo(aside).fileName()));
        return aside;
    }
    Log::app().error(u"The settings file could not be read, and it could not be kept aside as %1",
                     Log::pub(QFileInfo(aside).fileName()));
    return std::nullopt;
}

// The file's identity and last change: device, inode, size and modification time, or nothing when
// it does not exist.
QByteArray fileStamp(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino)) + ':' +
           QByteArray::number(qint64(info.st_size)) + ':' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(info.st_mtim.tv_nsec));
}

// Why the settings file at `path` could not be written, as far as its folder tells: QSettings
// gives no reason of its own.
QString unwritableReason(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct statvfs space {};
    if (::statvfs(folder.constData(), &space) == 0) {
        if ((space.f_flag & ST_RDONLY) != 0)
            return SystemError::text(EROFS);
        if (space.f_bavail == 0)
            return SystemError::text(ENOSPC);
    }
    if (::access(folder.constData(), W_OK) != 0)
        return SystemError::text(errno);
    return u"the file could not be written"_s;
}

}  // namespace

UserDefaultsSettingsRepository::UserDefaultsSettingsRepository()
{
    open([] { return std::make_unique<QSettings>(); });
}

UserDefaultsSettingsRepository::UserDefaultsSettingsRepository(const QString& filePath)
{
    open([filePath] { return std::make_unique<QSettings>(filePath, QSettings::IniFormat); });
}

void UserDefaultsSettingsRepository::open(const std::function<std::unique_ptr<QSettings>()>& make)
{
    m_defaults = make();
    const QString path = m_defaults->fileName();
    if (isUnreadable(*m_defaults)) {
        // Closed unchanged first (nothing was written to it), so nothing is saved over the file.
        m_defaults.reset();
        m_keptAsideFile = keepAside(path);
        m_defaults = make();
    }
    protectSettingsFile(path);
    m_writtenStamp = fileStamp(path);
}

UserDefaultsSettingsRepository::~UserDefaultsSettingsRepository()
{
    m_defaults->sync();
    // Should the file have been removed and made anew meanwhile, it is owner-only again.
    if (QFileInfo::exists(m_defaults->fileName()))
        QFile::setPermissions(m_defaults->fileName(), ownerOnlyFile);
}

std::optional<QString> UserDefaultsSettingsRepository::string(const QString& key) const
{
    const QVariant value = m_defaults->value(key);
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    // A boolean or a number gives its text form; bytes, lists and anything else give nothing.
    if (numberOf(value).has_value())
        return value.toString();
    return std::nullopt;
}

bool UserDefaultsSettingsRepository::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant value = m_defaults->value(key);
    if (!value.isValid())
        return defaultValue;
    const std::optional<Number> number = numberOf(value);
    return number ? booleanOf(*number) : false;
}

qint64 UserDefaultsSettingsRepository::integer(const QString& key, qint64 defaultValue) const
{
    const QVariant value = m_defaults->value(key);
    if (!value.isValid())
        return defaultValue;
    const std::optional<Number> number = numberOf(value);
    return number ? integerOf(*number) : 0;
}

double UserDefaultsSettingsRepository::doubleValue(const QString& key, double defaultValue) const
{
    const QVariant value = m_defaults->value(key);
    if (!value.isValid())
        return defaultValue;
    const std::optional<Number> number = numberOf(value);
    return number ? doubleOf(*number) : 0.0;
}

std::optional<QByteArray> UserDefaultsSettingsRepository::data(const QString& key) const
{
    const QVariant value = m_defaults->value(key);
    if (value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaultsSettingsRepository::setString(const std::optional<QString>& value, const QString& key)
{
    m_unsaved = true;
    if (value)
        m_defaults->setValue(key, *value);
    else
        m_defaults->remove(key);
}

void UserDefaultsSettingsRepository::setBool(bool value, const QString& key)
{
    m_unsaved = true;
    m_defaults->setValue(key, value);
}

void UserDefaultsSettingsRepository::setInteger(qint64 value, const QString& key)
{
    m_unsaved = true;
    m_defaults->setValue(key, value);
}

void UserDefaultsSettingsRepository::setDouble(double value, const QString& key)
{
    m_unsaved = true;
    m_defaults->setValue(key, value);
}

void UserDefaultsSettingsRepository::setData(const std::optional<QByteArray>& value, const QString& key)
{
    m_unsaved = true;
    if (value)
        m_defaults->setValue(key, *value);
    else
        m_defaults->remove(key);
}

void UserDefaultsSettingsRepository::removeAll()
{
    m_unsaved = true;
    m_defaults->clear();
    // The unreadable settings files kept aside beside this one hold settings of the user's too.
    const QFileInfo file(m_defaults->fileName());
    const QDir folder = file.dir();
    for (const QString& name : folder.entryList({file.fileName() + u".damaged-*"_s}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

bool UserDefaultsSettingsRepository::contains(const QString& key) const { return m_defaults->contains(key); }

QStringList UserDefaultsSettingsRepository::allKeys() const { return m_defaults->allKeys(); }

void UserDefaultsSettingsRepository::setValue(const QVariant& value, const QString& key)
{
    m_unsaved = true;
    m_defaults->setValue(key, value);
}

void UserDefaultsSettingsRepository::remove(const QString& key)
{
    m_unsaved = true;
    m_defaults->remove(key);
}

std::optional<QString> UserDefaultsSettingsRepository::save()
{
    if (!m_unsaved)
        return std::nullopt;
    m_defaults->sync();
    const QByteArray stamp = fileStamp(m_defaults->fileName());
    if (m_defaults->status() == QSettings::NoError || stamp != m_writtenStamp) {
        m_unsaved = false;
        m_writtenStamp = stamp;
        return std::nullopt;
    }
    const QString reason = unwritableReason(m_defaults->fileName());
    Log::app().error(u"The settings file could not be written: %1", Log::pub(reason));
    return reason;
}

// --- InMemorySettingsRepository -----------------------------------------------------------------

template <typename T>
std::optional<T> InMemorySettingsRepository::stored(const QString& key) const
{
    const auto found = m_storage.find(key);
    if (found == m_storage.end())
        return std::nullopt;
    if (const T* value = std::get_if<T>(&found->second))
        return *value;
    return std::nullopt;
}

std::optional<QString> InMemorySettingsRepository::string(const QString& key) const
{
    return stored<QString>(key);
}

bool InMemorySettingsRepository::boolValue(const QString& key, bool defaultValue) const
{
    return stored<bool>(key).value_or(defaultValue);
}

qint64 InMemorySettingsRepository::integer(const QString& key, qint64 defaultValue) const
{
    return stored<qint64>(key).value_or(defaultValue);
}

double InMemorySettingsRepository::doubleValue(const QString& key, double defaultValue) const
{
    return stored<double>(key).value_or(defaultValue);
}

std::optional<QByteArray> InMemorySettingsRepository::data(const QString& key) const
{
    return stored<QByteArray>(key);
}

void InMemorySettingsRepository::setString(const std::optional<QString>& value, const QString& key)
{
    if (value)
        m_storage.insert_or_assign(key, Value(std::in_place_type<QString>, *value));
    else
        m_storage.erase(key);
}

void InMemorySettingsRepository::setBool(bool value, const QString& key)
{
    m_storage.insert_or_assign(key, Value(std::in_place_type<bool>, value));
}

void InMemorySettingsRepository::setInteger(qint64 value, const QString& key)
{
    m_storage.insert_or_assign(key, Value(std::in_place_type<qint64>, value));
}

void InMemorySettingsRepository::setDouble(double value, const QString& key)
{
    m_storage.insert_or_assign(key, Value(std::in_place_type<double>, value));
}

void InMemorySettingsRepository::setData(const std::optional<QByteArray>& value, const QString& key)
{
    if (value)
        m_storage.insert_or_assign(key, Value(std::in_place_type<QByteArray>, *value));
    else
        m_storage.erase(key);
}

void InMemorySettingsRepository::removeAll()
{
    m_storage.clear();
}

bool InMemorySettingsRepository::contains(const QString& key) const { return m_storage.count(key) > 0; }

QStringList InMemorySettingsRepository::allKeys() const
{
    QStringList keys;
    for (const auto& entry : m_storage)
        keys.append(entry.first);
    return keys;
}

void InMemorySettingsRepository::setValue(const QVariant& value, const QString& key)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        m_storage[key] = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        m_storage[key] = qint64(value.toLongLong());
        break;
    case QMetaType::Float:
    case QMetaType::Double:
        m_storage[key] = value.toDouble();
        break;
    case QMetaType::QByteArray:
        m_storage[key] = value.toByteArray();
        break;
    default:
        m_storage[key] = value.toString();
        break;
    }
}

void InMemorySettingsRepository::remove(const QString& key) { m_storage.erase(key); }
