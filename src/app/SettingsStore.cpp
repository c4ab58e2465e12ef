/*
 * Holds the application's settings in typed fields that are read once from a SettingsRepository at
 * construction and written back on each assignment. A setter hands its field, key and change
 * signal to `assign`, which updates the field, writes the repository, schedules a save and then
 * tells listeners. Saves are queued, so a burst of assignments ends in one `save`, whose failure
 * is kept and passed to the UnsavedAccount when there is one. The window frame and the legacy
 * persona prompt have no field and are read from the repository on request. A reset empties the
 * repository first and then runs the setters with the defaults.
 */
#include "app/SettingsStore.h"

#include "app/UnsavedAccount.h"

#include "support/Log.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <array>
#include <map>
#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Each setting's key and default. Five keys differ from their property: baseURLString, model,
// temperature, maxOutputTokens and retention. A text's default is given as a view; an optional text
// has none (std::nullopt).
template <typename T>
struct Definition {
    // The name under which the value is stored. Changing it makes an existing file read as if the
    // setting had not been set, because the old key is no longer looked up.
    QStringView key;
    // Its type does more than hold the value: it picks the overload of `read` and `defaultOf`, and
    // with that the repository call used.
    T defaultValue;
};

namespace Setting {
constexpr Definition<bool> onboardingComplete{u"onboardingComplete", false};
constexpr Definition<bool> showMenuBarIcon{u"showMenuBarIcon", true};
constexpr Definition<bool> reduceAnimation{u"reduceAnimation", false};
constexpr Definition<AppAppearance> appearance{u"appearance", AppAppearance::system};
constexpr Definition<QStringView> galleryBackdrop{u"galleryBackdrop", u""};
// Alt+Space opens the window menu of GNOME, KDE Plasma, Xfce and openbox, so it can never be
// registered here; Alt+V opens the View menu of this application and of most others. A stored
// choice is kept.
constexpr Definition<ShortcutPreset> chatShortcut{u"chatShortcut", ShortcutPreset::commandShiftSpace};
constexpr Definition<ShortcutPreset> pushToTalkShortcut{u"pushToTalkShortcut", ShortcutPreset::optionC};
// With std::nullopt_t as its type the setting is read as an optional text, so an absent key and
// the default are the same state.
constexpr Definition<std::nullopt_t> selectedCharacterID{u"selectedCharacterID", std::nullopt};
constexpr Definition<bool> hostedChatEnabled{u"hostedChatEnabled", true};
constexpr Definition<bool> privateCloudThinksLonger{u"privateCloudThinksLonger", false};
constexpr Definition<bool> hostedRelayEncrypted{u"hostedRelayEncrypted", false};
constexpr Definition<QStringView> hostedRelayModel{u"hostedRelayModel", u""};
constexpr Definition<bool> hostedRelayStateKnown{u"hostedRelayStateKnown", false};
constexpr Definition<ChatTextSize> chatTextSize{u"chatTextSize", ChatTextSize::medium};
constexpr Definition<bool> chatHistoryOpen{u"chatHistoryOpen", true};
constexpr Definition<QStringView> providerName{u"providerName", u"OpenAI-compatible"};
constexpr Definition<QStringView> baseURLString{u"aiBaseURL", u"http://localhost:11434/v1"};
constexpr Definition<QStringView> model{u"aiModel", u""};
constexpr Definition<double> temperature{u"aiTemperature", 0.7};
constexpr Definition<qint64> maxOutputTokens{u"aiMaxOutputTokens", 1024};
constexpr Definition<bool> voiceOutputEnabled{u"voiceOutputEnabled", false};
constexpr Definition<std::nullopt_t> voiceIdentifier{u"voiceIdentifier", std::nullopt};
constexpr Definition<std::nullopt_t> microphoneUID{u"microphoneUID", std::nullopt};
constexpr Definition<double> speakingRate{u"speakingRate", 0.5};
constexpr Definition<bool> autoSendTranscription{u"autoSendTranscription", false};
constexpr Definition<bool> speakCodeBlocks{u"speakCodeBlocks", false};
constexpr Definition<bool> abilitiesEnabled{u"abilitiesEnabled", true};
constexpr Definition<bool> memoryEnabled{u"memoryEnabled", true};
constexpr Definition<bool> webAccessEnabled{u"webAccessEnabled", true};
constexpr Definition<bool> screenAwarenessEnabled{u"screenAwarenessEnabled", false};
constexpr Definition<bool> desktopActionsEnabled{u"desktopActionsEnabled", false};
constexpr Definition<bool> appLockEnabled{u"appLockEnabled", false};
constexpr Definition<qint64> appLockIdleMinutes{u"appLockIdleMinutes", 5};
constexpr Definition<qint64> maxContextMessages{u"maxContextMessages", 30};
constexpr Definition<qint64> maxExtractedCharacters{u"maxExtractedCharacters", 100000};
constexpr Definition<ConversationRetention> retention{u"conversationRetention", ConversationRetention::forever};
constexpr Definition<bool> autoSummarizeDroppedFiles{u"autoSummarizeDroppedFiles", false};
}  // namespace Setting

namespace Key {
// These keys have no Definition because no field mirrors them: they go straight to the repository
// when a method needs them, and a reset removes them without writing a default.
constexpr char16_t mainWindowFrame[] = u"mainWindowFrame";
constexpr char16_t customSystemPrompt[] = u"customSystemPrompt";
constexpr char16_t characterPersonas[] = u"characterPersonas";

// One-time steps of other components that must not run again over the data a reset emptied.
constexpr char16_t didMigrateFromLegacyBundleIdentifier[] = u"didMigrateFromLegacyBundleIdentifier.v2";
// The suffix after the dot is part of the key, and keys are compared exactly.
constexpr char16_t didMoveChatStoreOutOfDefaultStore[] = u"didMoveChatStoreOutOfDefaultStore.v1";
}  // namespace Key

// The persona a legacy build chose under "companion" when no character was selected.
constexpr char16_t companionCharacter[] = u"companion";

// --- reading at construction --------------------------------------------------------------------

bool read(const SettingsRepository& repository, const Definition<bool>& setting)
{
    // The default covers an absent key. In the persistent repository a value that is present but
    // spells no boolean or number reads as false, even where the default is true: "maybe" under
    // showMenuBarIcon hides the icon.
    return repository.boolValue(setting.key.toString(), setting.defaultValue);
}

qint64 read(const SettingsRepository& repository, const Definition<qint64>& setting)
{
    // From the persistent repository a text "12.9" reads as 12 (truncated toward zero) and "abc"
    // as 0, not as the default; the default is for an absent key.
    return repository.integer(setting.key.toString(), setting.defaultValue);
}

double read(const SettingsRepository& repository, const Definition<double>& setting)
{
    // A whole number in the settings file is accepted here too: "1" is parsed as an integer and
    // widened to 1.0.
    return repository.doubleValue(setting.key.toString(), setting.defaultValue);
}

QString read(const SettingsRepository& repository, const Definition<QStringView>& setting)
{
    // Only a missing text falls back to the default. A stored empty text is a value and stays
    // empty.
    return repository.string(setting.key.toString()).value_or(setting.defaultValue.toString());
}

std::optional<QString> read(const SettingsRepository& repository, const Definition<std::nullopt_t>& setting)
{
    return repository.string(setting.key.toString());
}

// The second parameter carries no data. The overloads differ only in their return type otherwise,
// which C++ cannot choose by, so the tag names the wanted enum. The overload for a new enum has to
// stand above the `read` template below, since the lookup from there finds only the overloads of
// this namespace declared before it.
std::optional<AppAppearance> fromRaw(const QString& raw, std::type_identity<AppAppearance>)
{
    return appAppearanceFromRaw(raw);
}

std::optional<ShortcutPreset> fromRaw(const QString& raw, std::type_identity<ShortcutPreset>)
{
    return shortcutPresetFromRaw(raw);
}

std::optional<ChatTextSize> fromRaw(const QString& raw, std::type_identity<ChatTextSize>)
{
    return chatTextSizeFromRaw(raw);
}

std::optional<ConversationRetention> fromRaw(const QString& raw, std::type_identity<ConversationRetention>)
{
    return conversationRetentionFromRaw(raw);
}

// Any text that is not exactly one of the raw texts, the empty text and an absent key included,
// reads as the default case.
template <typename E>
    requires std::is_enum_v<E>
E read(const SettingsRepository& repository, const Definition<E>& setting)
{
    const QString raw = repository.string(setting.key.toString()).value_or(QString());
    // An unknown text is replaced in the field only. The stored text stays as it is until the
    // setting is next assigned or reset.
    return fromRaw(raw, std::type_identity<E>()).value_or(setting.defaultValue);
}

// The value a reset assigns.
template <typename T>
T defaultOf(const Definition<T>& setting)
{
    // Serves flags, numbers and enums. Texts need the overload below, because a QStringView does
    // not convert by itself to the QString their setters take.
    return setting.defaultValue;
}

QString defaultOf(const Definition<QStringView>& setting)
{
    return setting.defaultValue.toString();
}

std::optional<QString> defaultOf(const Definition<std::nullopt_t>&)
{
    // Passed to a setter, this removes the key instead of storing something under it.
    return std::nullopt;
}

// --- writing on assignment ----------------------------------------------------------------------

void write(SettingsRepository& repository, QStringView key, bool value)
{
    // The overload follows the type of the field, so each value is stored in the kind that `read`
    // asks for later. InMemorySettingsRepository depends on this: a flag stored as an integer
    // would read back there as the default.
    repository.setBool(value, key.toString());
}

void write(SettingsRepository& repository, QStringView key, qint64 value)
{
    repository.setInteger(value, key.toString());
}

void write(SettingsRepository& repository, QStringView key, double value)
{
    repository.setDouble(value, key.toString());
}

void write(SettingsRepository& repository, QStringView key, const QString& value)
{
    // A plain QString matches this overload exactly and does not go through the optional one, so
    // an empty text is stored and its key stays.
    repository.setString(value, key.toString());
}

// Nothing removes the key.
void write(SettingsRepository& repository, QStringView key, const std::optional<QString>& value)
{
    repository.setString(value, key.toString());
}

// An enum is stored as the text `toRaw` gives and comes back through `fromRaw`. The two have to
// agree on the text of each case, or a saved choice reads as the default after a restart.
template <typename E>
    requires std::is_enum_v<E>
void write(SettingsRepository& repository, QStringView key, E value)
{
    repository.setString(toRaw(value), key.toString());
}

// --- main-window frame --------------------------------------------------------------------------

QString frameNumber(double value)
{
    // Uses the fewest digits that still read back as the same double, so a frame survives saving
    // and loading unchanged: 0.1 is written as "0.1". Large values may come out with an exponent,
    // which the pattern in `parseFrameText` accepts. The decimal sign is a dot in any locale.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString frameText(const QRectF& frame)
{
    // A frame at (100, 50) of 1280 by 800 becomes "{{100, 50}, {1280, 800}}".
    return u"{{%1, %2}, {%3, %4}}"_s.arg(frameNumber(frame.x()), frameNumber(frame.y()),
                                         frameNumber(frame.width()), frameNumber(frame.height()));
}

// A lenient reading of a frame text: the first four numbers found are x, y, width and height, in that
// order; numbers that are missing count as zero, so a text without numbers is the zero rectangle.
QRectF parseFrameText(const QString& text)
{
    // Matches an optional sign, then digits with an optional fraction or a fraction that starts
    // with the dot, then an optional exponent. Being static, it is compiled once.
    static const QRegularExpression number(uR"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"_s);
    // Zeroed up front, which is what makes missing numbers count as zero.
    std::array<double, 4> values{};
    std::size_t found = 0;
    // The bound on `found` keeps a text with more than four numbers from writing past the array; a
    // fifth number is ignored.
    for (auto match = number.globalMatch(text); match.hasNext() && found < values.size();)
        values[found++] = match.next().captured().toDouble();
    return QRectF(values[0], values[1], values[2], values[3]);
}

// --- legacy personas ----------------------------------------------------------------------------

// A persona as older builds stored it under "characterPersonas".
struct LegacyPersona {
    QString name;
    // The part that `legacyPersonaPrompt` carries over.
    QString personality;
};

// A JSON object of character identifier to {"name": text, "personality": text}. Any entry that is not
// such an object, or bytes that are no JSON object, make the whole map unreadable: nothing.
std::optional<std::map<QString, LegacyPersona>> decodePersonas(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Empty bytes are a parse error and end here, as does valid JSON with an array at the top.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    std::map<QString, LegacyPersona> personas;
    const QJsonObject object = document.object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        // One bad entry discards the entries already collected, so a caller gets either the whole
        // map or nothing.
        if (!entry.value().isObject())
            return std::nullopt;
        const QJsonObject fields = entry.value().toObject();
        const QJsonValue name = fields.value(u"name"_s);
        const QJsonValue personality = fields.value(u"personality"_s);
        // A field that is missing yields an undefined value, which is no string, so an entry
        // without a name or a personality is refused like one of the wrong type.
        if (!name.isString() || !personality.isString())
            return std::nullopt;
        // The map sorts by identifier, and `legacyPersonaPrompt` relies on that order when it
        // falls back to the first persona.
        personas.insert_or_assign(entry.key(), LegacyPersona{name.toString(), personality.toString()});
    }
    // An empty JSON object gives an empty map, which is a readable result and differs from
    // nothing.
    return personas;
}

// The provider labels that older versions wrote in words of another desktop, and the labels written
// now. A stored old label is read as its new one.
QString currentProviderName(const QString& stored)
{
    // The whole text has to match, including case; a label that merely contains the old words is
    // left alone.
    if (stored == u"Local model (this Mac)")
        return u"Local model (this computer)"_s;
    if (stored == u"This Mac")
        return u"This computer"_s;
    return stored;
}

}  // namespace

// Built from the constant that `legacyPersonaPrompt` reads, so a caller using this key reaches the
// same entry.
QString SettingsStore::customSystemPromptKey()
{
    return QString::fromUtf16(Key::customSystemPrompt);
}

QString SettingsStore::characterPersonasKey()
{
    return QString::fromUtf16(Key::characterPersonas);
}

// The repository must not be null: each initialiser reads through `m_repository`, which therefore
// has to be declared before the fields in the class. The fields are a snapshot; a later write made
// directly to the repository does not reach them. `unsaved` may be null. Loading emits no signal
// and writes nothing but a changed provider label: a stored "This Mac" gives the field "This
// computer", the two differ, and the new label is written. With no label stored, `value_or`
// compares the field with itself, so the default is not written.
SettingsStore::SettingsStore(std::shared_ptr<SettingsRepository> repository, UnsavedAccount* unsaved,
                             QObject* parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_onboardingComplete(read(*m_repository, Setting::onboardingComplete))
    , m_showMenuBarIcon(read(*m_repository, Setting::showMenuBarIcon))
    , m_reduceAnimation(read(*m_repository, Setting::reduceAnimation))
    , m_appearance(read(*m_repository, Setting::appearance))
    , m_galleryBackdrop(read(*m_repository, Setting::galleryBackdrop))
    , m_chatShortcut(read(*m_repository, Setting::chatShortcut))
    , m_pushToTalkShortcut(read(*m_repository, Setting::pushToTalkShortcut))
    , m_selectedCharacterID(read(*m_repository, Setting::selectedCharacterID))
    , m_hostedChatEnabled(read(*m_repository, Setting::hostedChatEnabled))
    , m_privateCloudThinksLonger(read(*m_repository, Setting::privateCloudThinksLonger))
    , m_hostedRelayEncrypted(read(*m_repository, Setting::hostedRelayEncrypted))
    , m_hostedRelayModel(read(*m_repository, Setting::hostedRelayModel))
    , m_hostedRelayStateKnown(read(*m_repository, Setting::hostedRelayStateKnown))
    , m_chatTextSize(read(*m_repository, Setting::chatTextSize))
    , m_chatHistoryOpen(read(*m_repository, Setting::chatHistoryOpen))
    , m_providerName(currentProviderName(read(*m_repository, Setting::providerName)))
    , m_baseURLString(read(*m_repository, Setting::baseURLString))
    , m_model(read(*m_repository, Setting::model))
    , m_temperature(read(*m_repository, Setting::temperature))
    , m_maxOutputTokens(read(*m_repository, Setting::maxOutputTokens))
    , m_voiceOutputEnabled(read(*m_repository, Setting::voiceOutputEnabled))
    , m_voiceIdentifier(read(*m_repository, Setting::voiceIdentifier))
    , m_microphoneUID(read(*m_repository, Setting::microphoneUID))
    , m_speakingRate(read(*m_repository, Setting::speakingRate))
    , m_autoSendTranscription(read(*m_repository, Setting::autoSendTranscription))
    , m_speakCodeBlocks(read(*m_repository, Setting::speakCodeBlocks))
    , m_abilitiesEnabled(read(*m_repository, Setting::abilitiesEnabled))
    , m_memoryEnabled(read(*m_repository, Setting::memoryEnabled))
    , m_webAccessEnabled(read(*m_repository, Setting::webAccessEnabled))
    , m_screenAwarenessEnabled(read(*m_repository, Setting::screenAwarenessEnabled))
    , m_desktopActionsEnabled(read(*m_repository, Setting::desktopActionsEnabled))
    , m_appLockEnabled(read(*m_repository, Setting::appLockEnabled))
    , m_appLockIdleMinutes(read(*m_repository, Setting::appLockIdleMinutes))
    , m_maxContextMessages(read(*m_repository, Setting::maxContextMessages))
    , m_maxExtractedCharacters(read(*m_repository, Setting::maxExtractedCharacters))
    , m_retention(read(*m_repository, Setting::retention))
    , m_autoSummarizeDroppedFiles(read(*m_repository, Setting::autoSummarizeDroppedFiles))
    , m_unsaved(unsaved)
{
    // An old label is rewritten once, so the file holds what is shown.
    if (m_repository->string(Setting::providerName.key.toString()).value_or(m_providerName) != m_providerName)
        write(*m_repository, Setting::providerName.key, m_providerName);
}

// Withdraws the report made by `save`, because its retry action holds a pointer to this store. The
// account therefore has to outlive the store. Nothing is saved here: a save still queued is
// dropped with the object, and the persistent repository syncs in its own destructor.
SettingsStore::~SettingsStore()
{
    if (m_unsaved)
        m_unsaved->clear(u"settings"_s);
}

// Common path of the setters. The value is written even when it equals the field, which
// `resetToDefaults` needs: the keys have just been removed, and a setting already at its default
// must be stored again. Only the signal depends on a real change.
template <typename T, typename Signal>
void SettingsStore::assign(T& field, const T& value, QStringView key, Signal changed)
{
    // Compared before the assignment, after which the two would be equal.
    const bool differs = field != value;
    field = value;
    write(*m_repository, key, value);
    saveSoon();
    // Emitted last, so a listener that reads the store or the repository finds the new value in
    // both.
    if (differs)
        Q_EMIT(this->*changed)(field);
}

// Merges the changes made before control returns to the event loop into one save. The first call
// queues `save` and later ones return at the flag, so a whole reset costs a single write to disk.
void SettingsStore::saveSoon()
{
    if (m_saveScheduled)
        return;
    m_saveScheduled = true;
    QMetaObject::invokeMethod(this, &SettingsStore::save, Qt::QueuedConnection);
}

void SettingsStore::save()
{
    // Lowered before anything else, so a change made by a listener during this call can queue a
    // further save, and the early return below cannot leave the flag raised.
    m_saveScheduled = false;
    std::optional<QString> failure = m_repository->save();
    // Ends the usual case, where both are nothing, and also a repeated failure for the same
    // reason: while the disk stays full, each further change tries again without a new report or
    // signal.
    if (failure == m_saveFailure)
        return;
    // Stored before the report is made, since its message quotes the reason from this field.
    m_saveFailure = std::move(failure);
    if (m_unsaved) {
        if (m_saveFailure) {
            // The name "settings" ties this report to the `clear` calls here and in the
            // destructor. The action retries at once, without the queue, and a success takes the
            // branch below.
            m_unsaved->report(u"settings"_s,
                              {u"Changes to your settings could not be saved (%1). Make room on the disk, and the next "
                               u"change saves them, or quit and lose them."_s.arg(*m_saveFailure),
                               [this] { save(); }});
        } else {
            // Reached only when an earlier save had failed and this one succeeded.
            m_unsaved->clear(u"settings"_s);
        }
    }
    // Sent when a failure begins, ends or changes its reason, with or without an account.
    Q_EMIT saveFailureChanged();
}

// The pattern of the setters below. Field, key and signal have to belong to the same setting: the
// compiler catches a wrong type, but not the key of another setting.
void SettingsStore::setOnboardingComplete(bool value)
{
    assign(m_onboardingComplete, value, Setting::onboardingComplete.key, &SettingsStore::onboardingCompleteChanged);
}

void SettingsStore::setShowMenuBarIcon(bool value)
{
    assign(m_showMenuBarIcon, value, Setting::showMenuBarIcon.key, &SettingsStore::showMenuBarIconChanged);
}

void SettingsStore::setReduceAnimation(bool value)
{
    assign(m_reduceAnimation, value, Setting::reduceAnimation.key, &SettingsStore::reduceAnimationChanged);
}

void SettingsStore::setAppearance(AppAppearance value)
{
    assign(m_appearance, value, Setting::appearance.key, &SettingsStore::appearanceChanged);
    // Runs on each call, also when the value is unchanged and no signal was sent, and after the
    // listeners have run. The constructor does not make this call.
    applyAppearance(m_appearance);
}

void SettingsStore::setGalleryBackdrop(const QString& value)
{
    assign(m_galleryBackdrop, value, Setting::galleryBackdrop.key, &SettingsStore::galleryBackdropChanged);
}

void SettingsStore::setChatShortcut(ShortcutPreset value)
{
    assign(m_chatShortcut, value, Setting::chatShortcut.key, &SettingsStore::chatShortcutChanged);
}

void SettingsStore::setPushToTalkShortcut(ShortcutPreset value)
{
    assign(m_pushToTalkShortcut, value, Setting::pushToTalkShortcut.key, &SettingsStore::pushToTalkShortcutChanged);
}

// Nothing removes the key, so no selection is also what the next start reads.
// `legacyPersonaPrompt` looks up the persona by this value.
void SettingsStore::setSelectedCharacterID(const std::optional<QString>& value)
{
    assign(m_selectedCharacterID, value, Setting::selectedCharacterID.key, &SettingsStore::selectedCharacterIDChanged);
}

void SettingsStore::setHostedChatEnabled(bool value)
{
    assign(m_hostedChatEnabled, value, Setting::hostedChatEnabled.key, &SettingsStore::hostedChatEnabledChanged);
}

void SettingsStore::setPrivateCloudThinksLonger(bool value)
{
    assign(m_privateCloudThinksLonger, value, Setting::privateCloudThinksLonger.key,
           &SettingsStore::privateCloudThinksLongerChanged);
}

void SettingsStore::setHostedRelayEncrypted(bool value)
{
    assign(m_hostedRelayEncrypted, value, Setting::hostedRelayEncrypted.key,
           &SettingsStore::hostedRelayEncryptedChanged);
}

void SettingsStore::setHostedRelayModel(const QString& value)
{
    assign(m_hostedRelayModel, value, Setting::hostedRelayModel.key, &SettingsStore::hostedRelayModelChanged);
}

void SettingsStore::setHostedRelayStateKnown(bool value)
{
    assign(m_hostedRelayStateKnown, value, Setting::hostedRelayStateKnown.key,
           &SettingsStore::hostedRelayStateKnownChanged);
}

void SettingsStore::setChatTextSize(ChatTextSize value)
{
    assign(m_chatTextSize, value, Setting::chatTextSize.key, &SettingsStore::chatTextSizeChanged);
}

void SettingsStore::setChatHistoryOpen(bool value)
{
    assign(m_chatHistoryOpen, value, Setting::chatHistoryOpen.key, &SettingsStore::chatHistoryOpenChanged);
}

// Takes the label as given. Old labels are translated only while loading, so "This Mac" assigned
// here would stay until the next start and then become "This computer".
void SettingsStore::setProviderName(const QString& value)
{
    assign(m_providerName, value, Setting::providerName.key, &SettingsStore::providerNameChanged);
}

void SettingsStore::setBaseURLString(const QString& value)
{
    assign(m_baseURLString, value, Setting::baseURLString.key, &SettingsStore::baseURLStringChanged);
}

void SettingsStore::setModel(const QString& value)
{
    assign(m_model, value, Setting::model.key, &SettingsStore::modelChanged);
}

// Neither `assign` nor `write` limits a number, here or in the other numeric setters, so a caller
// that needs a range has to apply it before the call.
void SettingsStore::setTemperature(double value)
{
    assign(m_temperature, value, Setting::temperature.key, &SettingsStore::temperatureChanged);
}

void SettingsStore::setMaxOutputTokens(qint64 value)
{
    assign(m_maxOutputTokens, value, Setting::maxOutputTokens.key, &SettingsStore::maxOutputTokensChanged);
}

void SettingsStore::setVoiceOutputEnabled(bool value)
{
    assign(m_voiceOutputEnabled, value, Setting::voiceOutputEnabled.key, &SettingsStore::voiceOutputEnabledChanged);
}

void SettingsStore::setVoiceIdentifier(const std::optional<QString>& value)
{
    assign(m_voiceIdentifier, value, Setting::voiceIdentifier.key, &SettingsStore::voiceIdentifierChanged);
}

void SettingsStore::setMicrophoneUID(const std::optional<QString>& value)
{
    assign(m_microphoneUID, value, Setting::microphoneUID.key, &SettingsStore::microphoneUIDChanged);
}

void SettingsStore::setSpeakingRate(double value)
{
    assign(m_speakingRate, value, Setting::speakingRate.key, &SettingsStore::speakingRateChanged);
}

void SettingsStore::setAutoSendTranscription(bool value)
{
    assign(m_autoSendTranscription, value, Setting::autoSendTranscription.key,
           &SettingsStore::autoSendTranscriptionChanged);
}

void SettingsStore::setSpeakCodeBlocks(bool value)
{
    assign(m_speakCodeBlocks, value, Setting::speakCodeBlocks.key, &SettingsStore::speakCodeBlocksChanged);
}

void SettingsStore::setAbilitiesEnabled(bool value)
{
    assign(m_abilitiesEnabled, value, Setting::abilitiesEnabled.key, &SettingsStore::abilitiesEnabledChanged);
}

void SettingsStore::setMemoryEnabled(bool value)
{
    assign(m_memoryEnabled, value, Setting::memoryEnabled.key, &SettingsStore::memoryEnabledChanged);
}

void SettingsStore::setWebAccessEnabled(bool value)
{
    assign(m_webAccessEnabled, value, Setting::webAccessEnabled.key, &SettingsStore::webAccessEnabledChanged);
}

void SettingsStore::setScreenAwarenessEnabled(bool value)
{
    assign(m_screenAwarenessEnabled, value, Setting::screenAwarenessEnabled.key,
           &SettingsStore::screenAwarenessEnabledChanged);
}

void SettingsStore::setDesktopActionsEnabled(bool value)
{
    assign(m_desktopActionsEnabled, value, Setting::desktopActionsEnabled.key,
           &SettingsStore::desktopActionsEnabledChanged);
}

void SettingsStore::setAppLockEnabled(bool value)
{
    assign(m_appLockEnabled, value, Setting::appLockEnabled.key, &SettingsStore::appLockEnabledChanged);
}

void SettingsStore::setAppLockIdleMinutes(qint64 value)
{
    assign(m_appLockIdleMinutes, value, Setting::appLockIdleMinutes.key, &SettingsStore::appLockIdleMinutesChanged);
}

void SettingsStore::setMaxContextMessages(qint64 value)
{
    assign(m_maxContextMessages, value, Setting::maxContextMessages.key, &SettingsStore::maxContextMessagesChanged);
}

void SettingsStore::setMaxExtractedCharacters(qint64 value)
{
    assign(m_maxExtractedCharacters, value, Setting::maxExtractedCharacters.key,
           &SettingsStore::maxExtractedCharactersChanged);
}

// Records the choice and announces it; no conversation is touched here.
void SettingsStore::setRetention(ConversationRetention value)
{
    assign(m_retention, value, Setting::retention.key, &SettingsStore::retentionChanged);
}

void SettingsStore::setAutoSummarizeDroppedFiles(bool value)
{
    assign(m_autoSummarizeDroppedFiles, value, Setting::autoSummarizeDroppedFiles.key,
           &SettingsStore::autoSummarizeDroppedFilesChanged);
}

// Nothing means that no usable frame is stored, either because the key is absent or because its
// text gives no positive size.
std::optional<QRectF> SettingsStore::mainWindowFrame() const
{
    const std::optional<QString> text = m_repository->string(QString::fromUtf16(Key::mainWindowFrame));
    if (!text)
        return std::nullopt;
    const QRectF frame = parseFrameText(*text);
    // A text cut short fails here: "{{10, 20}, {800}}" leaves the height at zero. The position is
    // not checked, so negative coordinates pass. Written as a negated comparison, the test would
    // refuse NaN as well.
    if (!(frame.width() > 0) || !(frame.height() > 0))
        return std::nullopt;
    return frame;
}

// Has no field and no signal, so callers learn of a new frame only by asking. Repeated calls
// within one pass of the event loop still lead to one save.
void SettingsStore::setMainWindowFrame(const QRectF& frame)
{
    m_repository->setString(frameText(frame), QString::fromUtf16(Key::mainWindowFrame));
    saveSoon();
}

// Collects what older builds stored as a prompt, without changing or removing it. The persona is
// the selected one, else the one under "companion", else the first by identifier: with personas
// "b" and "companion" and "z" selected, "companion" is used.
std::optional<SettingsStore::LegacyPrompt> SettingsStore::legacyPersonaPrompt() const
{
    const std::optional<QString> customPrompt = m_repository->string(QString::fromUtf16(Key::customSystemPrompt));

    std::map<QString, LegacyPersona> personas;
    // `data` answers only for bytes; any other kind under this key counts as absent and is not
    // logged.
    if (const std::optional<QByteArray> bytes = m_repository->data(QString::fromUtf16(Key::characterPersonas))) {
        if (std::optional<std::map<QString, LegacyPersona>> decoded = decodePersonas(*bytes))
            personas = std::move(*decoded);
        else
            Log::app().info(u"Legacy personas could not be read; none are carried over");
    }

    // Points into `personas`, which must stay unchanged until the personality has been copied into
    // the result.
    const LegacyPersona* chosen = nullptr;
    if (const auto selected = personas.find(m_selectedCharacterID.value_or(QString())); selected != personas.end())
        chosen = &selected->second;
    else if (const auto companion = personas.find(QString::fromUtf16(companionCharacter)); companion != personas.end())
        chosen = &companion->second;
    else if (!personas.empty())
        chosen = &personas.begin()->second;

    // Nothing is returned only when both sources are missing. With one of them present, the other
    // is given as an empty text.
    if (!customPrompt && personas.empty())
        return std::nullopt;
    return LegacyPrompt{customPrompt.value_or(QString()), chosen != nullptr ? chosen->personality : QString()};
}

// Restores the defaults in the repository and in the fields. Listeners hear only of settings that
// really change, and during an early signal the settings further down still hold their old values.
void SettingsStore::resetToDefaults()
{
    m_repository->removeAll();
    // Set after `removeAll`, which would otherwise erase these two marks as well.
    m_repository->setBool(true, QString::fromUtf16(Key::didMigrateFromLegacyBundleIdentifier));
    m_repository->setBool(true, QString::fromUtf16(Key::didMoveChatStoreOutOfDefaultStore));

    // Every setting with a field needs its line in this list. One left out would keep its old
    // value in memory while its key is gone, and would show the default only after a restart.
    setOnboardingComplete(defaultOf(Setting::onboardingComplete));
    setShowMenuBarIcon(defaultOf(Setting::showMenuBarIcon));
    setReduceAnimation(defaultOf(Setting::reduceAnimation));
    // The appearance too, at once: a backdrop of the user's own went with the erased data, and the
    // views show what the settings hold.
    setAppearance(defaultOf(Setting::appearance));
    setGalleryBackdrop(defaultOf(Setting::galleryBackdrop));
    setChatShortcut(defaultOf(Setting::chatShortcut));
    setPushToTalkShortcut(defaultOf(Setting::pushToTalkShortcut));
    setSelectedCharacterID(defaultOf(Setting::selectedCharacterID));
    setHostedChatEnabled(defaultOf(Setting::hostedChatEnabled));
    setPrivateCloudThinksLonger(defaultOf(Setting::privateCloudThinksLonger));
    setHostedRelayEncrypted(defaultOf(Setting::hostedRelayEncrypted));
    setHostedRelayModel(defaultOf(Setting::hostedRelayModel));
    setHostedRelayStateKnown(defaultOf(Setting::hostedRelayStateKnown));
    setChatTextSize(defaultOf(Setting::chatTextSize));
    setChatHistoryOpen(defaultOf(Setting::chatHistoryOpen));
    setProviderName(defaultOf(Setting::providerName));
    setBaseURLString(defaultOf(Setting::baseURLString));
    setModel(defaultOf(Setting::model));
    setTemperature(defaultOf(Setting::temperature));
    setMaxOutputTokens(defaultOf(Setting::maxOutputTokens));
    setVoiceOutputEnabled(defaultOf(Setting::voiceOutputEnabled));
    setVoiceIdentifier(defaultOf(Setting::voiceIdentifier));
    setMicrophoneUID(defaultOf(Setting::microphoneUID));
    setSpeakingRate(defaultOf(Setting::speakingRate));
    setAutoSendTranscription(defaultOf(Setting::autoSendTranscription));
    setSpeakCodeBlocks(defaultOf(Setting::speakCodeBlocks));
    setAbilitiesEnabled(defaultOf(Setting::abilitiesEnabled));
    setMemoryEnabled(defaultOf(Setting::memoryEnabled));
    setWebAccessEnabled(defaultOf(Setting::webAccessEnabled));
    setScreenAwarenessEnabled(defaultOf(Setting::screenAwarenessEnabled));
    setDesktopActionsEnabled(defaultOf(Setting::desktopActionsEnabled));
    setAppLockEnabled(defaultOf(Setting::appLockEnabled));
    setAppLockIdleMinutes(defaultOf(Setting::appLockIdleMinutes));
    setMaxContextMessages(defaultOf(Setting::maxContextMessages));
    setMaxExtractedCharacters(defaultOf(Setting::maxExtractedCharacters));
    setRetention(defaultOf(Setting::retention));
    setAutoSummarizeDroppedFiles(defaultOf(Setting::autoSummarizeDroppedFiles));
    // Logged before the queued save has run, so the entry tells nothing about whether the defaults
    // have reached the disk.
    Log::app().info(u"Settings were reset to their defaults");
}
