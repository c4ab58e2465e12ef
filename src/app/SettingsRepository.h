#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

// Typed key-value storage under the settings store. It knows nothing of individual settings: it
// reads and writes text, booleans, integers, floating-point numbers and raw bytes under text keys
// (compared exactly, case-sensitive), and it can remove everything it holds.
//
// Reads that take a default return it whenever the key holds nothing usable; reads without one return
// nothing instead. No operation fails. Writes take the value first and the key second. Used on the
// main thread only; no implementation takes a lock.
class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;
    SettingsRepository(const SettingsRepository&) = delete;
    SettingsRepository& operator=(const SettingsRepository&) = delete;

    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual bool boolValue(const QString& key, bool defaultValue) const = 0;
    virtual qint64 integer(const QString& key, qint64 defaultValue) const = 0;
    virtual double doubleValue(const QString& key, double defaultValue) const = 0;
    virtual std::optional<QByteArray> data(const QString& key) const = 0;

    // Nothing removes the key.
    virtual void setString(const std::optional<QString>& value, const QString& key) = 0;
    virtual void setBool(bool value, const QString& key) = 0;
    virtual void setInteger(qint64 value, const QString& key) = 0;
    virtual void setDouble(double value, const QString& key) = 0;
    // Nothing removes the key.
    virtual void setData(const std::optional<QByteArray>& value, const QString& key) = 0;

    // Removes every key this repository stored.
    virtual void removeAll() = 0;

    // Whether the key holds a value of any kind.
    virtual bool contains(const QString& key) const = 0;
    // Every key that holds a value.
    virtual QStringList allKeys() const = 0;
    // Stores a value carried over from elsewhere, keeping its kind (text, boolean, integer, number or
    // bytes; anything else is stored as its text form).
    virtual void setValue(const QVariant& value, const QString& key) = 0;
    virtual void remove(const QString& key) = 0;

    // Writes what was set and is not on disk yet. Gives why it could not be written (the system's
    // words: a full disk, a folder that cannot be written), or nothing once everything set is on
    // disk. What could not be written stays set and is written by a later save. A repository in
    // memory has nothing to write.
    virtual std::optional<QString> save() { return std::nullopt; }

protected:
    SettingsRepository() = default;
};

// The persistent repository, over QSettings. The application builds exactly one, over its own
// settings (the organisation and application names set at start, in the user's config folder).
//
// Any stored value counts for the typed reads, converted the way a user-defaults store converts:
// a boolean as 0 or 1, a number by its value, a text by the number it spells or by "true"/"yes" and
// "false"/"no"; anything else reads as false or zero. This matters because the settings file keeps
// booleans and numbers as text: after a restart "true" must still read as true and
// "9223372036854775807" as that integer. `string` gives the text for a text, the text form of a
// boolean or number, and nothing for bytes or anything else; `data` gives only bytes.
//
// Writes go to QSettings, which saves them to disk on its own schedule (from the event loop and when
// the repository is destroyed). `removeAll` removes the keys of the repository's own file, and the
// unreadable files kept aside beside it (below); keys QSettings falls back to from organisation-wide
// or system-wide files stay.
//
// The file may hold addresses with user information, so it is owner-only like every other file of
// the application: 0600, in its own folder 0700. Both are made so before QSettings first writes
// (QSettings replaces the file atomically and keeps the mode of the file it replaces, but would
// create a new one readable by everyone).
//
// A settings file that exists but cannot be read (QSettings reports a format or access error, or the
// file holds NUL bytes, which no settings file written as text holds: the mark of a file zeroed by a
// crash) is renamed aside to "<file>.damaged-<yyyyMMdd-hhmmss>" with its bytes as they were, before
// anything is written, and the repository starts from an empty file. Nothing is lost; the start is
// then taken as a first start.
class UserDefaultsSettingsRepository final : public SettingsRepository {
public:
    // The application's own settings.
    UserDefaultsSettingsRepository();
    // A settings file at `filePath`, in INI format (tests re-open one file through new instances).
    explicit UserDefaultsSettingsRepository(const QString& filePath);
    // Saves what is pending.
    ~UserDefaultsSettingsRepository() override;

    // Where the settings are kept.
    QString fileName() const { return m_defaults->fileName(); }
    // Where an unreadable settings file found at opening was kept; nothing when there was none.
    const std::optional<QString>& keptAsideFile() const { return m_keptAsideFile; }

    std::optional<QString> string(const QString& key) const override;
    bool boolValue(const QString& key, bool defaultValue) const override;
    qint64 integer(const QString& key, qint64 defaultValue) const override;
    double doubleValue(const QString& key, double defaultValue) const override;
    std::optional<QByteArray> data(const QString& key) const override;

    void setString(const std::optional<QString>& value, const QString& key) override;
    void setBool(bool value, const QString& key) override;
    void setInteger(qint64 value, const QString& key) override;
    void setDouble(double value, const QString& key) override;
    void setData(const std::optional<QByteArray>& value, const QString& key) override;

    void removeAll() override;

    bool contains(const QString& key) const override;
    QStringList allKeys() const override;
    void setValue(const QVariant& value, const QString& key) override;
    void remove(const QString& key) override;

    std::optional<QString> save() override;

private:
    // Opens the settings `make` gives, keeping an unreadable file aside first.
    void open(const std::function<std::unique_ptr<QSettings>()>& make);

    std::unique_ptr<QSettings> m_defaults;
    std::optional<QString> m_keptAsideFile;
    // Whether something was set since the file was last known to be written.
    bool m_unsaved = false;
    // The file as it was last known to be written: QSettings replaces it whole, so a write that
    // succeeded gives it a new identity. (Once a write has failed, QSettings reports an access error
    // for good, also after later writes succeed.)
    QByteArray m_writtenStamp;
};

// A repository over a map in memory, for unit tests of the settings store and its users. Each value
// keeps its kind, and a typed read answers only a value of exactly that kind: a stored integer does
// not read as a boolean or a floating-point number, nor the reverse. Starts empty.
class InMemorySettingsRepository final : public SettingsRepository {
public:
    InMemorySettingsRepository() = default;

    std::optional<QString> string(const QString& key) const override;
    bool boolValue(const QString& key, bool defaultValue) const override;
    qint64 integer(const QString& key, qint64 defaultValue) const override;
    double doubleValue(const QString& key, double defaultValue) const override;
    std::optional<QByteArray> data(const QString& key) const override;

    void setString(const std::optional<QString>& value, const QString& key) override;
    void setBool(bool value, const QString& key) override;
    void setInteger(qint64 value, const QString& key) override;
    void setDouble(double value, const QString& key) override;
    void setData(const std::optional<QByteArray>& value, const QString& key) override;

    void removeAll() override;

    bool contains(const QString& key) const override;
    QStringList allKeys() const override;
    void setValue(const QVariant& value, const QString& key) override;
    void remove(const QString& key) override;

private:
    using Value = std::variant<QString, bool, qint64, double, QByteArray>;

    template <typename T>
    std::optional<T> stored(const QString& key) const;

    std::map<QString, Value> m_storage;
};
