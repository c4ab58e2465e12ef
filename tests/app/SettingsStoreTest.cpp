/*
 * Checks how SettingsStore reads, writes, announces and resets its settings, mostly from one table
 * that pairs a property with its key, its default and a second value. Helpers turn a table row
 * into a repository write, a repository read or a spy on the property's signal, so tests loop over
 * the rows through Qt's property system instead of naming setters. The store usually sits on
 * RecordingRepository, whose log of writes is cleared after a test's own preparation, so that what
 * remains came from the store. The colour scheme and palette outlive a single test, so the fixture
 * resets them on both sides.
 */
#include "app/SettingsStore.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFile>
#include <QtCore/QMetaProperty>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using TestSupport::TemporaryFolder;

// A repository that keeps its values in memory and records the key of every write, so tests can see
// what the store writes and when.
class RecordingRepository final : public SettingsRepository {
public:
    // Stands in the write log where a key would stand, so the place of a full clear among the
    // other writes can be checked. It must not equal a real key, or writesTo() would count the two
    // together.
    static inline const QString removeAllEntry = u"<removeAll>"_s;

    // The reading operations pass straight through to the in-memory storage and leave no trace in
    // `writes`, so a test may inspect the repository freely between two checks of the log.
    std::optional<QString> string(const QString& key) const override { return m_storage.string(key); }
    bool boolValue(const QString& key, bool defaultValue) const override
    {
        return m_storage.boolValue(key, defaultValue);
    }
    qint64 integer(const QString& key, qint64 defaultValue) const override
    {
        return m_storage.integer(key, defaultValue);
    }
    double doubleValue(const QString& key, double defaultValue) const override
    {
        return m_storage.doubleValue(key, defaultValue);
    }
    std::optional<QByteArray> data(const QString& key) const override { return m_storage.data(key); }

    // A value of nothing is logged under its key like any other write. This lets a test count the
    // assignment that clears an optional text together with the ones that set it.
    void setString(const std::optional<QString>& value, const QString& key) override
    {
        writes.push_back(key);
        m_storage.setString(value, key);
    }
    void setBool(bool value, const QString& key) override
    {
        writes.push_back(key);
        m_storage.setBool(value, key);
    }
    void setInteger(qint64 value, const QString& key) override
    {
        writes.push_back(key);
        m_storage.setInteger(value, key);
    }
    void setDouble(double value, const QString& key) override
    {
        writes.push_back(key);
        m_storage.setDouble(value, key);
    }
    void setData(const std::optional<QByteArray>& value, const QString& key) override
    {
        writes.push_back(key);
        m_storage.setData(value, key);
    }
    void removeAll() override
    {
        writes.push_back(removeAllEntry);
        m_storage.removeAll();
    }
    bool contains(const QString& key) const override { return m_storage.contains(key); }
    QStringList allKeys() const override { return m_storage.allKeys(); }
    void setValue(const QVariant& value, const QString& key) override
    {
        writes.push_back(key);
        m_storage.setValue(value, key);
    }
    // Removing a key is logged under that key as well, so a removal cannot be told from a write by
    // the log alone; holdsKey() shows which of the two took place.
    void remove(const QString& key) override
    {
        writes.push_back(key);
        m_storage.remove(key);
    }

    // Counts log entries and not distinct values: assigning the same value twice gives 2.
    qsizetype writesTo(const QString& key) const { return std::count(writes.begin(), writes.end(), key); }

    // Keys in the order of the calls. Tests compare the whole vector when order matters and clear
    // it to start a new observation.
    std::vector<QString> writes;

private:
    InMemorySettingsRepository m_storage;
};

// Finds out whether a key holds anything without knowing its type. The typed reads return the
// caller's default for a missing key, so each is asked twice with different defaults: an absent
// key gives false and true, or 0 and 1, which differ, while a stored 12 gives 12 both times. Equal
// answers therefore mean that a value is there.
bool holdsKey(const SettingsRepository& repository, const QString& key)
{
    return repository.string(key) || repository.data(key) ||
           repository.boolValue(key, false) == repository.boolValue(key, true) ||
           repository.integer(key, 0) == repository.integer(key, 1) ||
           repository.doubleValue(key, 0.0) == repository.doubleValue(key, 1.0);
}

// --- The table of settings -------------------------------------------------------------------------

enum class Kind { boolean, integer, floating, text, optionalText, enumeration };

// One row of the table. The property's value and the stored value are kept apart because their
// types can differ: an enumeration is an enum value in the property and a raw text under the key.
// The helpers below fill the fields by position, so reordering the fields means changing the
// helpers too.
struct SettingCase {
    const char* property;
    QString key;
    // Selects the repository operation in storeUnderKey() and storedUnderKey(). The three
    // text-like kinds share the string operations; `enumeration` also picks the rows for the test
    // of unreadable raw texts.
    Kind kind;
    QVariant defaultValue;   // the property on a fresh install
    QVariant defaultStored;  // what the key holds once the default is assigned; invalid: no key
    QVariant otherValue;     // a value that is not the default
    QVariant otherStored;    // what the key holds once `otherValue` is assigned
};

// For a boolean the key is the property's own name and the other value is the negated default, so
// a boolean stored under a different key could not be described with this helper.
SettingCase boolean(const char* property, bool defaultValue)
{
    return {property, QString::fromUtf8(property), Kind::boolean, defaultValue, defaultValue, !defaultValue,
            !defaultValue};
}

SettingCase integer(const char* property, const QString& key, qint64 defaultValue, qint64 other)
{
    return {property, key, Kind::integer, defaultValue, defaultValue, other, other};
}

SettingCase floating(const char* property, const QString& key, double defaultValue, double other)
{
    return {property, key, Kind::floating, defaultValue, defaultValue, other, other};
}

SettingCase text(const char* property, const QString& key, const QString& defaultValue, const QString& other)
{
    return {property, key, Kind::text, defaultValue, defaultValue, other, other};
}

// The property carries a std::optional<QString>, but the key holds a plain text or is missing
// altogether. The default is therefore an empty optional on the property's side and an invalid
// QVariant on the stored side, which is also what storedUnderKey() returns for an absent key.
SettingCase optionalText(const char* property, const QString& other)
{
    return {property,
            QString::fromUtf8(property),
            Kind::optionalText,
            QVariant::fromValue(std::optional<QString>()),
            QVariant(),
            QVariant::fromValue(std::optional<QString>(other)),
            other};
}

// Both values share the template parameter, so the compiler rejects a row that mixes two
// enumerations. The raw texts are spelled out rather than derived with toRaw(), which makes a
// changed raw text fail the tests instead of passing on both sides.
template <typename E>
SettingCase enumeration(const char* property, const QString& key, E defaultValue, const QString& defaultRaw, E other,
                        const QString& otherRaw)
{
    return {property,
            key,
            Kind::enumeration,
            QVariant::fromValue(defaultValue),
            defaultRaw,
            QVariant::fromValue(other),
            otherRaw};
}

// Every setting in the order the store reads them, with its key, default and raw texts as they stand
// in the settings of earlier installs. The other values are deliberately unusual (negative, untrimmed,
// no URL at all): the store takes what it is given.
const std::vector<SettingCase>& settingCases()
{
    // The order of the rows is part of what is tested: the reset test builds its expected write
    // log from it, and the fresh-install test compares the number of rows with the number of
    // properties. A new property needs a row at the place where the reset writes it. Some keys
    // differ from the property's name, as `aiBaseURL` does for `baseURLString`, so property and
    // key must not be swapped in a call that needs both.
    static const std::vector<SettingCase> cases = {
        boolean("onboardingComplete", false),
        boolean("showMenuBarIcon", true),
        boolean("reduceAnimation", false),
        enumeration("appearance", u"appearance"_s, AppAppearance::system, u"system"_s, AppAppearance::gallery,
                    u"gallery"_s),
        text("galleryBackdrop", u"galleryBackdrop"_s, QString(), u"custom-0F1E2D3C.jpg"_s),
        enumeration("chatShortcut", u"chatShortcut"_s, ShortcutPreset::commandShiftSpace, u"commandShiftSpace"_s,
                    ShortcutPreset::optionSpace, u"optionSpace"_s),
        enumeration("pushToTalkShortcut", u"pushToTalkShortcut"_s, ShortcutPreset::optionC, u"optionC"_s,
                    ShortcutPreset::optionV, u"optionV"_s),
        optionalText("selectedCharacterID", u"companion"_s),
        boolean("hostedChatEnabled", true),
        boolean("privateCloudThinksLonger", false),
        boolean("hostedRelayEncrypted", false),
        text("hostedRelayModel", u"hostedRelayModel"_s, QString(), u"relay-model-2"_s),
        boolean("hostedRelayStateKnown", false),
        enumeration("chatTextSize", u"chatTextSize"_s, ChatTextSize::medium, u"medium"_s, ChatTextSize::large,
                    u"large"_s),
        boolean("chatHistoryOpen", true),
        text("providerName", u"providerName"_s, u"OpenAI-compatible"_s, u"  My server  "_s),
        text("baseURLString", u"aiBaseURL"_s, u"http://localhost:11434/v1"_s, u"not a URL"_s),
        text("model", u"aiModel"_s, QString(), u"llama3.2:3b"_s),
        floating("temperature", u"aiTemperature"_s, 0.7, -0.25),
        integer("maxOutputTokens", u"aiMaxOutputTokens"_s, 1024, -1),
        boolean("voiceOutputEnabled", false),
        optionalText("voiceIdentifier", u"voice.en-GB.serena"_s),
        optionalText("microphoneUID", u"alsa_input.usb-mic"_s),
        floating("speakingRate", u"speakingRate"_s, 0.5, 0.55),
        boolean("autoSendTranscription", false),
        boolean("speakCodeBlocks", false),
        boolean("abilitiesEnabled", true),
        boolean("memoryEnabled", true),
        boolean("webAccessEnabled", true),
        boolean("screenAwarenessEnabled", false),
        boolean("desktopActionsEnabled", false),
        boolean("appLockEnabled", false),
        integer("appLockIdleMinutes", u"appLockIdleMinutes"_s, 5, 0),
        integer("maxContextMessages", u"maxContextMessages"_s, 30, 1'000'000),
        integer("maxExtractedCharacters", u"maxExtractedCharacters"_s, 100000, std::numeric_limits<qint64>::max()),
        enumeration("retention", u"conversationRetention"_s, ConversationRetention::forever, u"forever"_s,
                    ConversationRetention::sevenDays, u"sevenDays"_s),
        boolean("autoSummarizeDroppedFiles", false),
    };
    // The vector is a function-local static, built on the first call, so references to its rows
    // stay valid across calls and rows can be indexed alongside another list.
    return cases;
}

// Writes `value` under the key with the repository operation of the setting's kind.
void storeUnderKey(SettingsRepository& repository, const SettingCase& setting, const QVariant& value)
{
    // The value must be in its stored form, that is `otherStored` and not `otherValue`. An
    // enumeration row then supplies its raw text, which toString() returns unchanged.
    switch (setting.kind) {
    case Kind::boolean:
        repository.setBool(value.toBool(), setting.key);
        return;
    case Kind::integer:
        repository.setInteger(value.toLongLong(), setting.key);
        return;
    case Kind::floating:
        repository.setDouble(value.toDouble(), setting.key);
        return;
    case Kind::text:
    case Kind::optionalText:
    case Kind::enumeration:
        repository.setString(value.toString(), setting.key);
        return;
    }
}

// What the setting's key holds, read with the operation of its kind; invalid when it holds nothing.
QVariant storedUnderKey(const SettingsRepository& repository, const SettingCase& setting)
{
    // Checking for presence first means that the defaults passed below never show up as a result:
    // a false or a 0 returned from the switch was really stored.
    if (!holdsKey(repository, setting.key))
        return QVariant();
    switch (setting.kind) {
    case Kind::boolean:
        return repository.boolValue(setting.key, false);
    case Kind::integer:
        return repository.integer(setting.key, 0);
    case Kind::floating:
        return repository.doubleValue(setting.key, 0.0);
    case Kind::text:
    case Kind::optionalText:
    case Kind::enumeration:
        // A key may hold something that does not read as text. The marker then makes the
        // comparison fail with a visible reason instead of looking like an empty text.
        return repository.string(setting.key).value_or(u"<not text>"_s);
    }
    // Reached only if the kind matches none of the cases; an invalid value then reads as an absent
    // key.
    return QVariant();
}

// Looks the property up by name. For an unknown name indexOfProperty() gives -1 and the result is
// an invalid QMetaProperty, which the fresh-install test checks for before anything else relies on
// the name.
QMetaProperty metaProperty(const SettingCase& setting)
{
    const QMetaObject& meta = SettingsStore::staticMetaObject;
    return meta.property(meta.indexOfProperty(setting.property));
}

// Listens to the property's notify signal as the meta-object names it, so no signal has to be
// listed in the table. The spy is held by pointer because QSignalSpy can be neither copied nor
// moved, and the reset test keeps a whole vector of them.
std::unique_ptr<QSignalSpy> spyOn(SettingsStore& store, const SettingCase& setting)
{
    return std::make_unique<QSignalSpy>(&store, metaProperty(setting).notifySignal());
}

// Qt sets this attribute while a palette has been set explicitly on the application, which
// separates a palette of our own from one that merely comes from the platform theme.
bool applicationHasOwnPalette()
{
    return QCoreApplication::testAttribute(Qt::AA_SetPalette);
}

// Requires a dark window and light text together. Lightness runs from 0 to 255: a window at 40
// with text at 230 counts as dark, a window at 240 with text at 20 does not, and neither does a
// dark window with dark text.
bool paletteIsDark()
{
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128 && palette.color(QPalette::WindowText).lightness() > 128;
}

// Every test starts and ends with the application following the platform's appearance.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSystemColorScheme(SystemColorScheme::noPreference);
        applyAppearance(AppAppearance::system);
    }
    // Runs after a failed assertion too, so a test that stops halfway in a dark scheme does not
    // hand it on to the next one.
    void TearDown() override
    {
        setSystemColorScheme(SystemColorScheme::noPreference);
        applyAppearance(AppAppearance::system);
    }

    // GoogleTest builds a new fixture for each test, so the repository starts empty. It is shared
    // with the store so that the test can look into it while the store is alive; tests that loop
    // over cases replace it to start afresh.
    std::shared_ptr<RecordingRepository> repository = std::make_shared<RecordingRepository>();
};

// --- Reading and writing every setting ---------------------------------------------------------------

TEST_F(SettingsStoreTest, AFreshInstallHasEveryDefaultAndWritesNothing)
{
    // Subtracting the offset leaves out what the base class declares, such as QObject's
    // `objectName`, and counts only the properties of SettingsStore itself. A property added
    // without a table row therefore stops this test at once.
    const QMetaObject& meta = SettingsStore::staticMetaObject;
    ASSERT_EQ(std::size_t(meta.propertyCount() - meta.propertyOffset()), settingCases().size())
        << "the table lists every setting of the store";

    const SettingsStore store(repository);
    for (const SettingCase& setting : settingCases()) {
        // Fatal, unlike the checks around it: without a valid property the later lines would
        // report on a name that does not exist.
        ASSERT_TRUE(metaProperty(setting).isValid()) << setting.property;
        EXPECT_TRUE(metaProperty(setting).hasNotifySignal()) << setting.property;
        EXPECT_EQ(store.property(setting.property), setting.defaultValue) << setting.property;
    }
    EXPECT_TRUE(repository->writes.empty());
    EXPECT_FALSE(applicationHasOwnPalette()) << "construction does not apply the appearance";
}

// The stored values differ from the defaults, so a property that read the wrong key would show its
// default and fail here.
TEST_F(SettingsStoreTest, EverySettingIsReadFromItsKey)
{
    for (const SettingCase& setting : settingCases())
        storeUnderKey(*repository, setting, setting.otherStored);
    // The preparation went through the same repository and was logged. Clearing it makes the later
    // check of `writes` speak of the store's constructor and getters alone.
    repository->writes.clear();

    const SettingsStore store(repository);
    for (const SettingCase& setting : settingCases())
        EXPECT_EQ(store.property(setting.property), setting.otherValue) << setting.property;
    EXPECT_TRUE(repository->writes.empty());
    EXPECT_FALSE(applicationHasOwnPalette()) << "a stored gallery appearance is not applied by construction";
}

TEST_F(SettingsStoreTest, AssigningWritesTheKeyEveryTimeButNotifiesOnlyOnAChange)
{
    for (const SettingCase& setting : settingCases()) {
        SCOPED_TRACE(setting.property);
        // A new repository for each row keeps the log to one setting, which is what allows the
        // exact comparison at the end of the loop.
        repository = std::make_shared<RecordingRepository>();
        SettingsStore store(repository);
        const auto spy = spyOn(store, setting);

        // setProperty() returns false when the name is unknown or the value cannot be converted to
        // the property's type, so a mistyped row fails here and not in a later comparison.
        ASSERT_TRUE(store.setProperty(setting.property, setting.otherValue));
        EXPECT_EQ(storedUnderKey(*repository, setting), setting.otherStored);
        EXPECT_EQ(store.property(setting.property), setting.otherValue);
        // Must hold before the next line, which takes the first recorded signal.
        ASSERT_EQ(spy->count(), 1);
        EXPECT_EQ(spy->at(0).at(0), setting.otherValue) << "the signal carries the new value";

        ASSERT_TRUE(store.setProperty(setting.property, setting.otherValue));
        EXPECT_EQ(repository->writesTo(setting.key), 2) << "an equal value is written again";
        EXPECT_EQ(spy->count(), 1) << "an equal value notifies nobody";

        // Going back to the default is a change like any other. For an optional text it leaves no
        // key, which the invalid `defaultStored` expresses.
        ASSERT_TRUE(store.setProperty(setting.property, setting.defaultValue));
        EXPECT_EQ(storedUnderKey(*repository, setting), setting.defaultStored);
        EXPECT_EQ(spy->count(), 2);
        // The three assignments above give exactly three entries with the same key. This holds for
        // an optional text as well, because the write of nothing is logged under its key.
        EXPECT_EQ(repository->writes, std::vector<QString>(3, setting.key)) << "no other key is touched";
    }
}

TEST_F(SettingsStoreTest, SettingsSurviveARestartOverTheSettingsFile)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(u"settings.conf"_s);
    {
        // The inner block ends this store's life before the file is copied, as an application that
        // quits would.
        SettingsStore store(std::make_shared<UserDefaultsSettingsRepository>(path));
        for (const SettingCase& setting : settingCases())
            store.setProperty(setting.property, setting.otherValue);
        // The frame is no property and so has no table row; it is set and checked by hand. A
        // negative origin and fractions show that sign and decimals survive the way through the
        // file.
        store.setMainWindowFrame(QRectF(-1280, 24.5, 900.25, 640));
    }
    // A copy of the file is read afresh, as the next start of the application reads it.
    ASSERT_TRUE(QFile::copy(path, folder.filePath(u"next-start.conf"_s)));
    const SettingsStore store(std::make_shared<UserDefaultsSettingsRepository>(folder.filePath(u"next-start.conf"_s)));

    for (const SettingCase& setting : settingCases())
        EXPECT_EQ(store.property(setting.property), setting.otherValue) << setting.property;
    EXPECT_EQ(store.mainWindowFrame(), QRectF(-1280, 24.5, 900.25, 640));
}

// A change the disk has no room for is said once the event loop runs, and no longer once a later
// change reaches the disk.
TEST_F(SettingsStoreTest, AChangeTheDiskHasNoRoomForIsSaidUntilALaterOneIsWritten)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(u"settings.conf"_s);
    SettingsStore store(std::make_shared<UserDefaultsSettingsRepository>(path));
    // Created before the first change, so that a notification sent for a successful save would be
    // counted too.
    QSignalSpy said(&store, &SettingsStore::saveFailureChanged);
    store.setReduceAnimation(true);
    // The outcome of a save is reported from the event loop, so each check of saveFailure() in
    // this test comes after the events have been processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(store.saveFailure(), std::nullopt);
    EXPECT_EQ(said.size(), 0);
    {
        // The limit is tied to this block. The events are processed before the block closes, so
        // the report is made while writing is still impossible.
        const TestSupport::FileSizeLimit fullDisk(0);
        store.setAppearance(AppAppearance::dark);
        store.setChatHistoryOpen(true);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(store.saveFailure().has_value());
    // Two changes were refused, but the state went from no failure to failure once, so observers
    // hear of it once.
    EXPECT_EQ(said.size(), 1);

    // This change concerns another setting than the refused ones. Its successful write ends the
    // failure, which is the second notification.
    store.setReduceAnimation(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(store.saveFailure(), std::nullopt);
    EXPECT_EQ(said.size(), 2);
    const SettingsStore next(std::make_shared<UserDefaultsSettingsRepository>(path));
    // Dark is not the default, so reading it back from the file shows that the refused change was
    // kept and went to disk along with the later one.
    EXPECT_EQ(next.appearance(), AppAppearance::dark);
    EXPECT_TRUE(next.chatHistoryOpen());
}

TEST_F(SettingsStoreTest, AnEnumerationTextThatIsNoRawValueReadsAsTheDefault)
{
    for (const SettingCase& setting : settingCases()) {
        if (setting.kind != Kind::enumeration)
            continue;
        // The texts are variations of the raw value that is not the default. For `sevenDays` they
        // are an empty text, `SevenDays`, `SEVENDAYS`, ` sevenDays` and `unknown`. If the store
        // ignored case or trimmed spaces, it would return the other value and the check would
        // fail, which variations of the default could not reveal.
        const QString otherRaw = setting.otherStored.toString();
        const QString capitalised = otherRaw.left(1).toUpper() + otherRaw.mid(1);
        for (const QString& stored : {QString(), capitalised, otherRaw.toUpper(), u" "_s + otherRaw, u"unknown"_s}) {
            repository = std::make_shared<RecordingRepository>();
            repository->setString(stored, setting.key);
            const SettingsStore store(repository);
            EXPECT_EQ(store.property(setting.property), setting.defaultValue)
                << setting.property << " holding \"" << stored.toStdString() << '"';
        }
        repository = std::make_shared<RecordingRepository>();
        // Here the key is present but holds a boolean, a different path from a text that is not
        // recognised.
        repository->setBool(true, setting.key);
        const SettingsStore store(repository);
        EXPECT_EQ(store.property(setting.property), setting.defaultValue) << setting.property << " holding no text";
    }
}

// Older versions wrote the provider label in the words of another desktop; such a label is read as
// today's label and written back once, and any other label is left as it is.
TEST_F(SettingsStoreTest, AnOldProviderLabelIsReadAsTodaysAndRewritten)
{
    // `read` is expected twice: as the store's value and as what the key holds afterwards.
    // `rewritten` says whether the constructor wrote to get there.
    struct Case {
        QString stored;
        QString read;
        bool rewritten;
    };
    // Only the whole label counts. A label that merely contains the old word stays, and so does
    // one that differs in case alone. The third row is the result of the first, which shows that a
    // second start finds nothing left to rewrite.
    const Case cases[] = {
        {u"Local model (this Mac)"_s, u"Local model (this computer)"_s, true},
        {u"This Mac"_s, u"This computer"_s, true},
        {u"Local model (this computer)"_s, u"Local model (this computer)"_s, false},
        {u"Ollama on Studio-Mac"_s, u"Ollama on Studio-Mac"_s, false},
        {u"this mac"_s, u"this mac"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        repository = std::make_shared<RecordingRepository>();
        repository->setString(c.stored, u"providerName"_s);
        repository->writes.clear();
        const SettingsStore store(repository);
        EXPECT_EQ(store.providerName(), c.read);
        EXPECT_EQ(repository->string(u"providerName"_s), c.read);
        EXPECT_EQ(repository->writes.size(), c.rewritten ? 1u : 0u);
    }
}

TEST_F(SettingsStoreTest, AnOptionalTextKeepsEmptyTextApartFromNothing)
{
    SettingsStore store(repository);
    QSignalSpy spy(&store, &SettingsStore::selectedCharacterIDChanged);

    // QString() becomes an optional that holds an empty text, whereas std::nullopt holds nothing.
    // The two must stay distinct in the property, in the repository and after a new start.
    store.setSelectedCharacterID(QString());
    EXPECT_EQ(spy.count(), 1) << "nothing to empty text is a change";
    EXPECT_EQ(repository->string(u"selectedCharacterID"_s), QString());
    // A temporary second store over the same repository plays the next start of the application.
    EXPECT_EQ(SettingsStore(repository).selectedCharacterID(), QString()) << "the next start reads empty text";

    store.setSelectedCharacterID(std::nullopt);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(holdsKey(*repository, u"selectedCharacterID"_s)) << "nothing removes the key";
    EXPECT_EQ(SettingsStore(repository).selectedCharacterID(), std::nullopt);
}

// --- Appearance ---------------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, EachAppearancePutsItsPaletteOnTheApplication)
{
    // System comes last on purpose of the check: the row before it leaves a palette of our own in
    // place, so the expected absence shows that the palette is taken away again.
    const struct {
        AppAppearance appearance;
        bool ownPalette;
        bool dark;
    } cases[] = {
        {AppAppearance::dark, true, true},
        {AppAppearance::gallery, true, true},
        {AppAppearance::light, true, false},
        {AppAppearance::system, false, false},
    };
    for (const auto& c : cases) {
        applyAppearance(c.appearance);
        EXPECT_EQ(applicationHasOwnPalette(), c.ownPalette) << toRaw(c.appearance).toStdString();
        // Without a palette of our own the colours come from the platform the tests run on, so
        // `dark` is not compared in that case.
        if (c.ownPalette) {
            EXPECT_EQ(paletteIsDark(), c.dark) << toRaw(c.appearance).toStdString();
        }
    }
}

TEST_F(SettingsStoreTest, AssigningTheAppearanceAppliesItEveryTime)
{
    SettingsStore store(repository);
    QSignalSpy spy(&store, &SettingsStore::appearanceChanged);

    store.setAppearance(AppAppearance::dark);
    EXPECT_TRUE(applicationHasOwnPalette() && paletteIsDark());

    // Something else put the platform's palette back; assigning the same appearance restores it.
    applyAppearance(AppAppearance::system);
    // The stored value is already dark, so this assignment changes nothing and notifies nobody,
    // yet it writes the key again and applies the palette.
    store.setAppearance(AppAppearance::dark);
    EXPECT_TRUE(applicationHasOwnPalette() && paletteIsDark());
    EXPECT_EQ(repository->writesTo(u"appearance"_s), 2);
    EXPECT_EQ(spy.count(), 1);

    store.setAppearance(AppAppearance::system);
    EXPECT_FALSE(applicationHasOwnPalette());
}

// "Match System" takes the desktop's colour scheme, at once when it changes while the application
// runs; every other appearance stays as it is.
TEST_F(SettingsStoreTest, MatchSystemFollowsTheDesktopsColourSchemeAsItChanges)
{
    // The two flags give the expected darkness under a dark and under a light desktop. They differ
    // in the system row only.
    const struct {
        AppAppearance appearance;
        bool darkWhenDark;
        bool darkWhenLight;
    } cases[] = {
        {AppAppearance::system, true, false},
        {AppAppearance::light, false, false},
        {AppAppearance::dark, true, true},
        {AppAppearance::gallery, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.appearance).toStdString());
        SettingsStore store(repository);
        // Construction alone does not apply an appearance, so the setter is needed to put the
        // row's choice in force.
        store.setAppearance(c.appearance);

        setSystemColorScheme(SystemColorScheme::dark);
        EXPECT_TRUE(applicationHasOwnPalette());
        EXPECT_EQ(paletteIsDark(), c.darkWhenDark);
        setSystemColorScheme(SystemColorScheme::light);
        EXPECT_TRUE(applicationHasOwnPalette());
        EXPECT_EQ(paletteIsDark(), c.darkWhenLight);
        // Taking the preference back withdraws the palette only for the system row; the other
        // three keep the palette that their own choice put there.
        setSystemColorScheme(SystemColorScheme::noPreference);
        EXPECT_EQ(applicationHasOwnPalette(), c.appearance != AppAppearance::system)
            << "with no preference, Match System leaves the palette to the platform theme";

        // The scheme known before the choice counts as soon as Match System is chosen.
        setSystemColorScheme(SystemColorScheme::dark);
        // In the light row, for example, the palette is light until this call although the desktop
        // is already dark, and dark directly after it.
        store.setAppearance(AppAppearance::system);
        EXPECT_TRUE(applicationHasOwnPalette() && paletteIsDark());
        // Leaves the next row to start without a desktop preference.
        setSystemColorScheme(SystemColorScheme::noPreference);
    }
}

// --- Main-window frame -----------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, MainWindowFrameTextsAndTheirReading)
{
    // Reading needs four numbers with a width and height above zero, while the origin may be
    // negative. Braces and commas are not required, as the fourth row shows, and exponents are
    // understood: `3.5e2` is 350. Three numbers or a width of 0 give no frame rather than a
    // partial one.
    const struct {
        const char* stored;
        std::optional<QRectF> frame;
    } cases[] = {
        {"{{10, 20}, {300, 400}}", QRectF(10, 20, 300, 400)},
        {"{{-1280, 24.5}, {900.25, 640}}", QRectF(-1280, 24.5, 900.25, 640)},
        {"{{1e3, 2}, {3.5e2, 4E2}}", QRectF(1000, 2, 350, 400)},
        {"10 20 300 400", QRectF(10, 20, 300, 400)},
        {"{{10, 20}, {0, 400}}", std::nullopt},
        {"{{10, 20}, {300, 0}}", std::nullopt},
        {"{{10, 20}, {-300, 400}}", std::nullopt},
        {"{{10, 20}, {300}}", std::nullopt},
        {"not a frame", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        repository->setString(QString::fromUtf8(c.stored), u"mainWindowFrame"_s);
        EXPECT_EQ(SettingsStore(repository).mainWindowFrame(), c.frame) << '"' << c.stored << '"';
    }
    // A missing key, as opposed to the empty text in the last row, gives no frame either.
    repository->setString(std::nullopt, u"mainWindowFrame"_s);
    EXPECT_EQ(SettingsStore(repository).mainWindowFrame(), std::nullopt);
}

TEST_F(SettingsStoreTest, AssigningAFrameWritesItsRectangleText)
{
    SettingsStore store(repository);
    store.setMainWindowFrame(QRectF(-1280, 24.5, 900.25, 640));
    // The text is origin, then size. Whole numbers are written without a decimal point, and the
    // format is the one the reading test above accepts.
    EXPECT_EQ(repository->string(u"mainWindowFrame"_s), u"{{-1280, 24.5}, {900.25, 640}}"_s);
    EXPECT_EQ(store.mainWindowFrame(), QRectF(-1280, 24.5, 900.25, 640));
}

// --- Legacy persona prompt -----------------------------------------------------------------------------

TEST_F(SettingsStoreTest, LegacyPersonaPromptReadsOlderBuildsKeysWithoutWriting)
{
    using Prompt = SettingsStore::LegacyPrompt;
    // The extra `voice` member must be ignored, and `companion` stands in the middle so that
    // neither the first nor the last entry is picked by accident.
    const QByteArray threePersonas =
        R"({"zeta": {"name": "Zeta", "personality": "dry"},
            "companion": {"name": "Pal", "personality": "warm"},
            "robot": {"name": "Robo", "personality": "terse", "voice": "ignored"}})";
    // `zeta` comes first in the text but `alpha` is expected, so the fallback follows the sorted
    // identifiers and not the order in the JSON.
    const QByteArray withoutCompanion =
        R"({"zeta": {"name": "Zeta", "personality": "dry"}, "alpha": {"name": "Al", "personality": "calm"}})";
    // The personality comes from the selected persona, else from `companion`, else from the first
    // identifier. A missing selection is looked up as the empty identifier, so a persona stored
    // under "" wins over `companion`. One malformed entry discards the whole map, even when
    // `companion` itself is sound; a custom prompt still survives that. A result exists as soon as
    // there is a custom prompt, even an empty one, or a usable persona.
    const struct {
        const char* name;
        std::optional<QString> customPrompt;
        std::optional<QByteArray> personas;
        std::optional<QString> selected;
        std::optional<Prompt> expected;
    } cases[] = {
        {"neither key", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty custom prompt only", QString(), std::nullopt, std::nullopt, Prompt{}},
        {"custom prompt only", u"Be brief."_s, std::nullopt, std::nullopt, Prompt{u"Be brief."_s, {}}},
        {"selected persona first", u"Be brief."_s, threePersonas, u"robot"_s, Prompt{u"Be brief."_s, u"terse"_s}},
        {"unknown selection falls to companion", std::nullopt, threePersonas, u"gone"_s, Prompt{{}, u"warm"_s}},
        {"no selection falls to companion", std::nullopt, threePersonas, std::nullopt, Prompt{{}, u"warm"_s}},
        {"no selection looks up the empty identifier", std::nullopt,
         R"({"": {"name": "", "personality": "blank"}, "companion": {"name": "Pal", "personality": "warm"}})",
         std::nullopt, Prompt{{}, u"blank"_s}},
        {"no companion takes the first identifier", std::nullopt, withoutCompanion, std::nullopt,
         Prompt{{}, u"calm"_s}},
        {"empty persona map", std::nullopt, "{}", std::nullopt, std::nullopt},
        {"empty persona map with a prompt", u"P"_s, "{}", std::nullopt, Prompt{u"P"_s, {}}},
        {"one entry without personality", std::nullopt,
         R"({"companion": {"name": "Pal", "personality": "warm"}, "robot": {"name": "Robo"}})", std::nullopt,
         std::nullopt},
        {"one entry without personality, with a prompt", u"P"_s,
         R"({"companion": {"name": "Pal", "personality": "warm"}, "robot": {"name": "Robo"}})", std::nullopt,
         Prompt{u"P"_s, {}}},
        {"personality of another type", std::nullopt, R"({"companion": {"name": "Pal", "personality": 3}})",
         std::nullopt, std::nullopt},
        {"entry that is no object", std::nullopt, R"({"companion": "warm"})", std::nullopt, std::nullopt},
        {"array instead of object", std::nullopt, R"([{"name": "Pal", "personality": "warm"}])", std::nullopt,
         std::nullopt},
        {"bytes that are no JSON", std::nullopt, "not json", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        repository = std::make_shared<RecordingRepository>();
        // A case without a value passes std::nullopt here, which leaves the key absent instead of
        // empty.
        repository->setString(c.customPrompt, u"customSystemPrompt"_s);
        repository->setData(c.personas, u"characterPersonas"_s);
        repository->setString(c.selected, u"selectedCharacterID"_s);
        repository->writes.clear();

        const SettingsStore store(repository);
        const std::optional<Prompt> prompt = store.legacyPersonaPrompt();
        EXPECT_EQ(prompt.has_value(), c.expected.has_value()) << c.name;
        // Only compares the parts when both sides exist, since a mismatch has been reported above
        // and an empty optional must not be dereferenced.
        if (prompt && c.expected) {
            EXPECT_EQ(prompt->customPrompt, c.expected->customPrompt) << c.name;
            EXPECT_EQ(prompt->personality, c.expected->personality) << c.name;
        }
        EXPECT_TRUE(repository->writes.empty()) << c.name;
    }
    EXPECT_EQ(SettingsStore::customSystemPromptKey(), u"customSystemPrompt"_s);
    EXPECT_EQ(SettingsStore::characterPersonasKey(), u"characterPersonas"_s);
}

// --- Reset -------------------------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, ResetEmptiesTheSettingsKeepsTheTwoFlagsAndPutsTheDefaultAppearanceInForce)
{
    const QString migrated = u"didMigrateFromLegacyBundleIdentifier.v2"_s;
    const QString moved = u"didMoveChatStoreOutOfDefaultStore.v1"_s;
    // Both flags start as false and are expected to be true afterwards, so the reset sets them and
    // does not merely carry the old values over.
    repository->setBool(false, migrated);
    repository->setBool(false, moved);
    // None of these keys belongs to a table row, so only the removal of everything can empty them.
    // The last one is filled through the store further down.
    const QString othersKeys[] = {u"didDecideWhatChangedNotice.v1"_s, u"builtInSearchCount"_s,
                                  u"customSystemPrompt"_s, u"characterPersonas"_s, u"mainWindowFrame"_s};
    repository->setBool(true, othersKeys[0]);
    repository->setInteger(12, othersKeys[1]);
    repository->setString(u"Be brief."_s, othersKeys[2]);
    repository->setData("{}", othersKeys[3]);

    SettingsStore store(repository);
    store.setMainWindowFrame(QRectF(0, 0, 800, 600));
    // Moving each setting off its default first makes the reset a real change for it, which is why
    // exactly one signal per setting is expected.
    for (const SettingCase& setting : settingCases())
        store.setProperty(setting.property, setting.otherValue);
    // The spies are attached after the assignments and therefore count only what the reset sends.
    // They are stored in table order, so index i belongs to row i in the loop below.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const SettingCase& setting : settingCases())
        spies.push_back(spyOn(store, setting));
    repository->writes.clear();

    store.resetToDefaults();

    EXPECT_TRUE(repository->boolValue(migrated, false));
    EXPECT_TRUE(repository->boolValue(moved, false));
    // The lookup covers text, data, boolean, integer and floating values, so a leftover of any of
    // these types would be noticed.
    for (const QString& key : othersKeys)
        EXPECT_FALSE(holdsKey(*repository, key)) << key.toStdString();

    // Every setting, the appearance and the gallery's backdrop included, goes back to its default
    // where its observers see it: a backdrop of the user's own is no longer shown.
    std::vector<QString> expectedWrites = {RecordingRepository::removeAllEntry, migrated, moved};
    for (std::size_t i = 0; i < settingCases().size(); ++i) {
        const SettingCase& setting = settingCases()[i];
        SCOPED_TRACE(setting.property);
        EXPECT_EQ(store.property(setting.property), setting.defaultValue);
        // The defaults are written out again after the clearing, so the keys hold them explicitly;
        // an optional text is the exception and has no key.
        EXPECT_EQ(storedUnderKey(*repository, setting), setting.defaultStored);
        EXPECT_EQ(spies[i]->count(), 1);
        expectedWrites.push_back(setting.key);
    }
    EXPECT_EQ(repository->writes, expectedWrites) << "remove all, the two flags, then the settings in order";

    EXPECT_FALSE(paletteIsDark()) << "the gallery's dark appearance is no longer in force";
    // A store built on the same repository sees the reset values, so the result does not depend on
    // the state of the store that carried out the reset.
    const SettingsStore nextStart(repository);
    EXPECT_EQ(nextStart.appearance(), AppAppearance::system);
    EXPECT_EQ(nextStart.galleryBackdrop(), QString());
}

}  // namespace
