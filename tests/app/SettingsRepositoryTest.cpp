#include "app/SettingsRepository.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

using TestSupport::TemporaryFolder;

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// rw-r--r-- for a file, rwxr-xr-x for a folder.
QFileDevice::Permissions readableByAll(bool isFolder)
{
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                           QFileDevice::ReadOther;
    if (isFolder)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return permissions;
}

constexpr qint64 largestInteger = std::numeric_limits<qint64>::max();
constexpr qint64 smallestInteger = std::numeric_limits<qint64>::min();

// Whether `key` holds anything at all: the reads with a default give it back for every default only
// when there is nothing usable under the key.
bool holdsKey(const SettingsRepository& repository, const QString& key)
{
    return repository.string(key) || repository.data(key) ||
           repository.boolValue(key, false) == repository.boolValue(key, true) ||
           repository.integer(key, 0) == repository.integer(key, 1) ||
           repository.doubleValue(key, 0.0) == repository.doubleValue(key, 1.0);
}

// --- Behaviour both implementations share ---------------------------------------------------------

enum class Implementation { inMemory, userDefaults };

std::string implementationName(const ::testing::TestParamInfo<Implementation>& info)
{
    return info.param == Implementation::inMemory ? "InMemory" : "UserDefaults";
}

class SettingsRepositoryContract : public ::testing::TestWithParam<Implementation> {
protected:
    SettingsRepositoryContract() { m_repository = open(u"settings.conf"_s); }

    SettingsRepository& repository() { return *m_repository; }

    // The persistent repository is saved, its file copied to a new name and a new repository opened
    // over the copy, so every read after this comes from the file on disk and not from anything the
    // process still holds (QSettings caches parsed files by path). In memory there is nothing to
    // reopen.
    void reopen()
    {
        if (GetParam() == Implementation::inMemory)
            return;
        m_repository.reset();
        const QString copy = u"settings-%1.conf"_s.arg(++m_reopenCount);
        // QSettings writes no file while it has held nothing; then the copy starts out missing too.
        if (QFile::exists(m_folder.filePath(m_fileName))) {
            EXPECT_TRUE(QFile::copy(m_folder.filePath(m_fileName), m_folder.filePath(copy)));
        }
        m_repository = open(copy);
    }

private:
    std::unique_ptr<SettingsRepository> open(const QString& fileName)
    {
        m_fileName = fileName;
        if (GetParam() == Implementation::inMemory)
            return std::make_unique<InMemorySettingsRepository>();
        return std::make_unique<UserDefaultsSettingsRepository>(m_folder.filePath(fileName));
    }

    TemporaryFolder m_folder;
    QString m_fileName;
    int m_reopenCount = 0;
    std::unique_ptr<SettingsRepository> m_repository;
};

INSTANTIATE_TEST_SUITE_P(Implementations, SettingsRepositoryContract,
                         ::testing::Values(Implementation::inMemory, Implementation::userDefaults),
                         implementationName);

TEST_P(SettingsRepositoryContract, AKeyNeverWrittenReadsAsTheDefaultOrNothing)
{
    const QString key = u"neverWritten"_s;
    EXPECT_EQ(repository().string(key), std::nullopt);
    EXPECT_EQ(repository().data(key), std::nullopt);
    EXPECT_TRUE(repository().boolValue(key, true));
    EXPECT_FALSE(repository().boolValue(key, false));
    EXPECT_EQ(repository().integer(key, 1024), 1024);
    EXPECT_EQ(repository().doubleValue(key, 0.7), 0.7);
}

TEST_P(SettingsRepositoryContract, EveryKindOfValueReadsBackAsWrittenAfterReopening)
{
    const QByteArray binary("\0\xff\x01 bytes\n", 9);
    // Texts the settings file must keep apart from its own syntax: the frame text has commas, a text
    // may look like the file's byte-array marker, and spaces at either end must stay.
    const QString texts[] = {u""_s,
                             u"OpenAI-compatible"_s,
                             u"{{-1280, 24.5}, {900, 640}}"_s,
                             u"@ByteArray(not bytes)"_s,
                             u"  padded  "_s,
                             u"two\nlines"_s,
                             u"⇧⌘ Space — café"_s,
                             u"true"_s};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        repository().setString(texts[i], u"text%1"_s.arg(i));
    repository().setBool(true, u"didMigrateFromLegacyBundleIdentifier.v2"_s);
    repository().setBool(false, u"showMenuBarIcon"_s);
    repository().setInteger(largestInteger, u"largest"_s);
    repository().setInteger(smallestInteger, u"smallest"_s);
    repository().setInteger(0, u"zero"_s);
    repository().setDouble(0.1 + 0.2, u"sum"_s);
    repository().setDouble(-1e300, u"huge"_s);
    repository().setData(binary, u"binary"_s);
    repository().setData(QByteArray(), u"noBytes"_s);

    reopen();

    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(repository().string(u"text%1"_s.arg(i)), texts[i]) << texts[i].toStdString();
    EXPECT_TRUE(repository().boolValue(u"didMigrateFromLegacyBundleIdentifier.v2"_s, false));
    EXPECT_FALSE(repository().boolValue(u"showMenuBarIcon"_s, true)) << "a stored false is not the default";
    EXPECT_EQ(repository().integer(u"largest"_s, 0), largestInteger);
    EXPECT_EQ(repository().integer(u"smallest"_s, 0), smallestInteger);
    EXPECT_EQ(repository().integer(u"zero"_s, 5), 0);
    EXPECT_EQ(repository().doubleValue(u"sum"_s, 0.0), 0.1 + 0.2) << "no digits lost";
    EXPECT_EQ(repository().doubleValue(u"huge"_s, 0.0), -1e300);
    EXPECT_EQ(repository().data(u"binary"_s), binary);
    EXPECT_EQ(repository().data(u"noBytes"_s), QByteArray()) << "empty bytes are present, not absent";
}

TEST_P(SettingsRepositoryContract, WritingNothingRemovesTextAndBytes)
{
    repository().setString(u"Jenny"_s, u"voiceIdentifier"_s);
    repository().setData("{}", u"characterPersonas"_s);
    repository().setString(std::nullopt, u"voiceIdentifier"_s);
    repository().setData(std::nullopt, u"characterPersonas"_s);
    repository().setString(std::nullopt, u"neverWritten"_s);

    reopen();

    for (const QString& key : {u"voiceIdentifier"_s, u"characterPersonas"_s, u"neverWritten"_s})
        EXPECT_FALSE(holdsKey(repository(), key)) << key.toStdString();
}

TEST_P(SettingsRepositoryContract, RemoveAllEmptiesTheStoreAndDoesNothingWhenEmpty)
{
    repository().removeAll();
    EXPECT_FALSE(holdsKey(repository(), u"anything"_s));

    repository().setString(u"x"_s, u"text"_s);
    repository().setBool(true, u"flag"_s);
    repository().setInteger(3, u"counter"_s);
    repository().setDouble(0.5, u"rate"_s);
    repository().setData("bytes", u"bytes"_s);
    repository().removeAll();
    reopen();

    for (const QString& key : {u"text"_s, u"flag"_s, u"counter"_s, u"rate"_s, u"bytes"_s})
        EXPECT_FALSE(holdsKey(repository(), key)) << key.toStdString();

    repository().setInteger(4, u"counter"_s);
    reopen();
    EXPECT_EQ(repository().integer(u"counter"_s, 0), 4) << "the store stays usable after removing everything";
}

TEST_P(SettingsRepositoryContract, CarriedOverValuesKeepTheirKindAndKeysCanBeListedAndRemoved)
{
    repository().setValue(QVariant(true), u"flag"_s);
    repository().setValue(QVariant(qint64(42)), u"count"_s);
    repository().setValue(QVariant(0.25), u"ratio"_s);
    repository().setValue(QVariant(u"text"_s), u"name"_s);
    repository().setValue(QVariant(QByteArray("\x01\x02", 2)), u"blob"_s);
    reopen();
    EXPECT_TRUE(repository().boolValue(u"flag"_s, false));
    EXPECT_EQ(repository().integer(u"count"_s, 0), 42);
    EXPECT_EQ(repository().doubleValue(u"ratio"_s, 0), 0.25);
    EXPECT_EQ(repository().string(u"name"_s), std::optional<QString>(u"text"_s));
    EXPECT_EQ(repository().data(u"blob"_s), std::optional<QByteArray>(QByteArray("\x01\x02", 2)));

    QStringList keys = repository().allKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{u"blob"_s, u"count"_s, u"flag"_s, u"name"_s, u"ratio"_s}));
    EXPECT_TRUE(repository().contains(u"flag"_s));
    repository().remove(u"flag"_s);
    repository().remove(u"never"_s);
    reopen();
    EXPECT_FALSE(repository().contains(u"flag"_s));
    EXPECT_EQ(repository().allKeys().size(), 4);
}

TEST_P(SettingsRepositoryContract, KeysAreCaseSensitiveAndRewritesReplace)
{
    repository().setInteger(1, u"Counter"_s);
    repository().setInteger(2, u"counter"_s);
    repository().setString(u"medium"_s, u"chatTextSize"_s);
    repository().setString(u"medium"_s, u"chatTextSize"_s);
    repository().setString(u"x"_s, u"kindChanges"_s);
    repository().setInteger(9, u"kindChanges"_s);

    reopen();

    EXPECT_EQ(repository().integer(u"Counter"_s, 0), 1);
    EXPECT_EQ(repository().integer(u"counter"_s, 0), 2);
    EXPECT_EQ(repository().string(u"chatTextSize"_s), u"medium"_s);
    EXPECT_EQ(repository().integer(u"kindChanges"_s, 0), 9);
}

// --- Reading a value of another kind --------------------------------------------------------------

// In memory a typed read answers only a value of exactly its kind. The persistent repository converts
// any stored value the way a user-defaults store does, and a key that holds a value never reads as the
// caller's default there. `nothing` stands for an absent result of `string` or `data`.
const QVariant nothing;

struct ConversionCase {
    const char* name;
    std::function<void(SettingsRepository&, const QString&)> write;
    std::function<QVariant(const SettingsRepository&, const QString&)> read;
    QVariant inMemory;
    QVariant userDefaults;
};

void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

auto writeBool(bool value)
{
    return [value](SettingsRepository& r, const QString& key) { r.setBool(value, key); };
}
auto writeInteger(qint64 value)
{
    return [value](SettingsRepository& r, const QString& key) { r.setInteger(value, key); };
}
auto writeDouble(double value)
{
    return [value](SettingsRepository& r, const QString& key) { r.setDouble(value, key); };
}
auto writeText(const QString& value)
{
    return [value](SettingsRepository& r, const QString& key) { r.setString(value, key); };
}
auto writeBytes(const QByteArray& value)
{
    return [value](SettingsRepository& r, const QString& key) { r.setData(value, key); };
}
auto readBool(bool defaultValue)
{
    return [defaultValue](const SettingsRepository& r, const QString& key) {
        return QVariant(r.boolValue(key, defaultValue));
    };
}
auto readInteger(qint64 defaultValue)
{
    return [defaultValue](const SettingsRepository& r, const QString& key) {
        return QVariant(r.integer(key, defaultValue));
    };
}
auto readDouble(double defaultValue)
{
    return [defaultValue](const SettingsRepository& r, const QString& key) {
        return QVariant(r.doubleValue(key, defaultValue));
    };
}
QVariant readText(const SettingsRepository& r, const QString& key)
{
    const std::optional<QString> text = r.string(key);
    return text ? QVariant(*text) : nothing;
}
QVariant readBytes(const SettingsRepository& r, const QString& key)
{
    const std::optional<QByteArray> bytes = r.data(key);
    return bytes ? QVariant(*bytes) : nothing;
}

std::vector<ConversionCase> conversionCases()
{
    return {
        {"trueAsInteger", writeBool(true), readInteger(7), qint64(7), qint64(1)},
        {"falseAsInteger", writeBool(false), readInteger(7), qint64(7), qint64(0)},
        {"trueAsDouble", writeBool(true), readDouble(7.5), 7.5, 1.0},
        {"trueAsText", writeBool(true), readText, nothing, u"true"_s},
        {"integerAsBool", writeInteger(5), readBool(false), false, true},
        {"zeroAsBool", writeInteger(0), readBool(true), true, false},
        {"integerAsDouble", writeInteger(5), readDouble(1.5), 1.5, 5.0},
        {"integerAsText", writeInteger(-42), readText, nothing, u"-42"_s},
        {"doubleAsInteger", writeDouble(2.7), readInteger(7), qint64(7), qint64(2)},
        {"negativeDoubleAsInteger", writeDouble(-2.7), readInteger(7), qint64(7), qint64(-2)},
        {"hugeDoubleAsInteger", writeDouble(1e300), readInteger(7), qint64(7), largestInteger},
        {"doubleAsBool", writeDouble(0.5), readBool(false), false, true},
        {"numberTextAsInteger", writeText(u"42"_s), readInteger(7), qint64(7), qint64(42)},
        {"decimalTextAsDouble", writeText(u"2.5"_s), readDouble(7.5), 7.5, 2.5},
        {"yesTextAsBool", writeText(u"YES"_s), readBool(false), false, true},
        {"falseTextAsBool", writeText(u"false"_s), readBool(true), true, false},
        {"wordTextAsBool", writeText(u"abc"_s), readBool(true), true, false},
        {"wordTextAsInteger", writeText(u"abc"_s), readInteger(7), qint64(7), qint64(0)},
        {"bytesAsBool", writeBytes("1"), readBool(true), true, false},
        {"bytesAsText", writeBytes("text"), readText, nothing, nothing},
        {"textAsBytes", writeText(u"text"_s), readBytes, nothing, nothing},
    };
}

std::string conversionName(const ::testing::TestParamInfo<ConversionCase>& info)
{
    return info.param.name;
}

class SettingsRepositoryConversion : public ::testing::TestWithParam<ConversionCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRepositoryConversion, ::testing::ValuesIn(conversionCases()),
                         conversionName);

TEST_P(SettingsRepositoryConversion, InMemoryReadsOnlyItsOwnKind)
{
    InMemorySettingsRepository repository;
    GetParam().write(repository, u"key"_s);
    EXPECT_EQ(GetParam().read(repository, u"key"_s), GetParam().inMemory);
}

TEST_P(SettingsRepositoryConversion, UserDefaultsConvertsAsWrittenAndAfterReopening)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(u"settings.conf"_s);
    {
        UserDefaultsSettingsRepository repository(path);
        GetParam().write(repository, u"key"_s);
        EXPECT_EQ(GetParam().read(repository, u"key"_s), GetParam().userDefaults) << "in the running process";
    }
    ASSERT_TRUE(QFile::copy(path, folder.filePath(u"copy.conf"_s)));
    const UserDefaultsSettingsRepository reopened(folder.filePath(u"copy.conf"_s));
    EXPECT_EQ(GetParam().read(reopened, u"key"_s), GetParam().userDefaults) << "read from the file";
}

// --- A settings file as an earlier run left it ------------------------------------------------------

TEST(SettingsRepositoryFile, ValuesInAFileFromAnEarlierRunReadWithTheirMeaning)
{
    TemporaryFolder folder;
    const QString path = folder.write(u"settings.conf"_s, R"([General]
appLockEnabled=true
showMenuBarIcon=false
aiMaxOutputTokens=9223372036854775807
appLockIdleMinutes=-5
aiTemperature=0.30000000000000004
galleryBackdrop=
mainWindowFrame="{{10, 20}, {300, 400}}"
characterPersonas=@ByteArray({\"a\":1})
handEdited=a, b
)");
    const UserDefaultsSettingsRepository repository(path);

    EXPECT_TRUE(repository.boolValue(u"appLockEnabled"_s, false));
    EXPECT_FALSE(repository.boolValue(u"showMenuBarIcon"_s, true));
    EXPECT_EQ(repository.integer(u"aiMaxOutputTokens"_s, 0), largestInteger);
    EXPECT_EQ(repository.integer(u"appLockIdleMinutes"_s, 0), -5);
    EXPECT_EQ(repository.doubleValue(u"aiTemperature"_s, 0.0), 0.1 + 0.2);
    EXPECT_EQ(repository.integer(u"appLockEnabled"_s, 7), 1);
    EXPECT_EQ(repository.string(u"galleryBackdrop"_s), QString()) << "an empty text is present";
    EXPECT_EQ(repository.string(u"mainWindowFrame"_s), u"{{10, 20}, {300, 400}}"_s);
    EXPECT_EQ(repository.data(u"characterPersonas"_s), QByteArray(R"({"a":1})"));
    EXPECT_EQ(repository.string(u"characterPersonas"_s), std::nullopt);
    EXPECT_EQ(repository.string(u"handEdited"_s), std::nullopt) << "a list is no text";
    EXPECT_FALSE(repository.boolValue(u"handEdited"_s, true)) << "a list reads as false, not as the default";
}

// The settings file can hold a server address with user information: whether the file and its
// folder are new or were left readable by others, after a write they are owner-only, even under a
// umask that would let everyone read what is created.
TEST(SettingsRepositoryFile, TheFileIsOwnerOnlyInAnOwnerOnlyFolder)
{
    const struct {
        const char* name;
        // Made beforehand with the given mode; nothing: not there yet.
        std::optional<QFileDevice::Permissions> folder;
        std::optional<QFileDevice::Permissions> file;
    } cases[] = {
        {"new folder and file", std::nullopt, std::nullopt},
        {"readable folder, new file", readableByAll(true), std::nullopt},
        {"readable folder and file", readableByAll(true), readableByAll(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const QString folder = temp.filePath(u"Zaravel"_s);
        const QString path = folder + u"/Lumaret.conf"_s;
        const mode_t previousUmask = umask(0);
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, *c.folder);
        }
        if (c.file) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nkept=1\n");
            file.close();
            QFile::setPermissions(path, *c.file);
        }
        {
            UserDefaultsSettingsRepository repository(path);
            repository.setString(u"https://user:secret@example.net"_s, u"customServerURL"_s);
        }
        umask(previousUmask);

        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(path), 0600u);
        UserDefaultsSettingsRepository reopened(path);
        EXPECT_EQ(reopened.string(u"customServerURL"_s), u"https://user:secret@example.net"_s);
        EXPECT_EQ(reopened.boolValue(u"kept"_s, false), c.file.has_value());
    }
}

// --- A settings file that cannot be read ------------------------------------------------------------

// The files kept aside beside `path`, by name.
QStringList keptAside(const QString& path)
{
    const QFileInfo file(path);
    return file.dir().entryList({file.fileName() + u".damaged-*"_s}, QDir::AllEntries | QDir::Hidden, QDir::Name);
}

// A damaged settings file is neither taken as empty settings nor saved over: it is renamed aside
// with its bytes as they were, and the settings start afresh in a new file. Damaged a second time
// (within the same second), the second file is kept beside the first.
TEST(SettingsRepositoryFile, AnUnreadableFileIsKeptAsideBeforeTheDefaultsAreWritten)
{
    const struct {
        const char* name;
        // What the file holds; nothing: a folder stands in its place.
        std::optional<QByteArray> bytesOrFolder;
    } cases[] = {
        {"a section line cut short (format error)", QByteArray("[General]\nappLockEnabled=true\n[Gene")},
        {"zeroed by a crash", QByteArray(96, '\0')},
        {"a folder in its place (access error)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const QString path = temp.filePath(u"Zaravel/Lumaret.conf"_s);
        const auto damage = [&] {
            if (c.bytesOrFolder) {
                temp.write(u"Zaravel/Lumaret.conf"_s, *c.bytesOrFolder);
            } else {
                QFile::remove(path);
                temp.write(u"Zaravel/Lumaret.conf/inside"_s, "kept");
            }
        };
        QStringList expectedAside;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            damage();
            {
                UserDefaultsSettingsRepository repository(path);
                const QStringList aside = keptAside(path);
                ASSERT_EQ(aside.size(), round);
                for (const QString& name : aside) {
                    if (!expectedAside.contains(name))
                        expectedAside.append(name);
                }
                ASSERT_EQ(repository.keptAsideFile(), temp.filePath(u"Zaravel/"_s + expectedAside.last()));
                EXPECT_EQ(repository.allKeys(), QStringList()) << "nothing is read from the damaged file";
                repository.setBool(true, u"onboardingComplete"_s);
            }
            for (const QString& name : std::as_const(expectedAside)) {
                if (c.bytesOrFolder)
                    EXPECT_EQ(temp.read(u"Zaravel/"_s + name), *c.bytesOrFolder) << "kept byte for byte";
                else
                    EXPECT_EQ(temp.read(u"Zaravel/"_s + name + u"/inside"_s), "kept");
            }
            const UserDefaultsSettingsRepository reopened(path);
            EXPECT_EQ(reopened.keptAsideFile(), std::nullopt) << "the fresh file reads";
            EXPECT_EQ(reopened.allKeys(), QStringList{u"onboardingComplete"_s});
            EXPECT_EQ(modeOf(path), 0600u);
        }
    }
}

// A full disk keeps the file as it was: the save says it did not write, again at every later save
// while the disk stays full (even after a save in between succeeded), and once there is room the
// next save writes everything set meanwhile.
TEST(SettingsRepositoryFile, ASaveOnAFullDiskSaysSoUntilALaterSaveWrites)
{
    TemporaryFolder temp;
    const QString path = temp.filePath(u"Zaravel/Lumaret.conf"_s);
    UserDefaultsSettingsRepository repository(path);
    repository.setBool(true, u"onboardingComplete"_s);
    ASSERT_EQ(repository.save(), std::nullopt);
    EXPECT_EQ(repository.save(), std::nullopt) << "nothing new to write";
    const QByteArray written = temp.read(u"Zaravel/Lumaret.conf"_s);

    for (const QString& key : {u"reduceAnimation"_s, u"chatHistoryOpen"_s}) {
        SCOPED_TRACE(key.toStdString());
        {
            const TestSupport::FileSizeLimit fullDisk(0);
            repository.setBool(true, key);
            const std::optional<QString> failure = repository.save();
            ASSERT_TRUE(failure.has_value());
            EXPECT_FALSE(failure->isEmpty());
            EXPECT_TRUE(repository.save().has_value()) << "still not written";
        }
        if (key == u"reduceAnimation"_s) {
            EXPECT_EQ(temp.read(u"Zaravel/Lumaret.conf"_s), written) << "the file is kept as it was";
        }
        EXPECT_EQ(repository.save(), std::nullopt);
        const UserDefaultsSettingsRepository reopened(path);
        EXPECT_TRUE(reopened.boolValue(key, false));
        EXPECT_TRUE(reopened.boolValue(u"onboardingComplete"_s, false));
    }
}

// Files that read, even oddly, stay where they are and keep what they hold.
TEST(SettingsRepositoryFile, AFileThatReadsIsNotKeptAside)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList keys;
    } cases[] = {
        {"written by an earlier run", "[General]\nonboardingComplete=true\n", {u"onboardingComplete"_s}},
        {"empty", "", {}},
        {"a value that is not UTF-8", "[General]\nname=\xff\xfe\n", {u"name"_s}},
        {"a line without a value", "[General]\nloose\nkept=1\n", {u"kept"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const QString path = temp.write(u"Lumaret.conf"_s, c.bytes);
        {
            const UserDefaultsSettingsRepository repository(path);
            EXPECT_EQ(repository.keptAsideFile(), std::nullopt);
            EXPECT_EQ(repository.allKeys(), c.keys);
        }
        EXPECT_EQ(keptAside(path), QStringList());
        EXPECT_EQ(temp.read(u"Lumaret.conf"_s), c.bytes);
    }
}

// The copies of unreadable settings hold the user's settings as they were: removing everything
// (Delete All Local Data's reset) takes them too, this start's and an earlier one's, and nothing
// else of the folder.
TEST(SettingsRepositoryFile, RemovingEverythingTakesTheFilesKeptAside)
{
    TemporaryFolder temp;
    const QString path = temp.write(u"Zaravel/Lumaret.conf"_s, QByteArray(96, '\0'));
    temp.write(u"Zaravel/Lumaret.conf.damaged-20261201-090000"_s, "[General]\naiBaseURL=http://me:pw@host\n");
    temp.write(u"Zaravel/Other.conf"_s, "[General]\nkept=1\n");
    temp.write(u"Zaravel/Lumaret.conf.bak"_s, "the user's own copy");

    UserDefaultsSettingsRepository repository(path);
    ASSERT_EQ(keptAside(path).size(), 2);
    repository.setBool(true, u"onboardingComplete"_s);

    repository.removeAll();

    EXPECT_EQ(keptAside(path), QStringList());
    EXPECT_EQ(repository.allKeys(), QStringList());
    EXPECT_EQ(temp.read(u"Zaravel/Other.conf"_s), "[General]\nkept=1\n");
    EXPECT_EQ(temp.read(u"Zaravel/Lumaret.conf.bak"_s), "the user's own copy");
}

}  // namespace
