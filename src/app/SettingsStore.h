#pragma once

#include "app/AppAppearance.h"
#include "app/ChatTextSize.h"
#include "app/ConversationRetention.h"
#include "app/SettingsRepository.h"
#include "app/ShortcutPreset.h"

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <memory>
#include <optional>

class UnsavedAccount;

// Every persisted user preference of the application, as observable state. The application builds
// exactly one, right after the one-time migrations, and hands it to every service and view that
// depends on a preference. Main thread only.
//
// Each setting is read once, at construction, from the repository with its default (an absent key,
// and for the enumerations any text that is not exactly one of their raw texts, reads as the default);
// from then on the value in memory is the truth. Every assignment writes the value under its key at
// once, also when it equals the current one, and emits the setting's signal only when the value
// changed, after the value is stored, written and (for the appearance) applied. No setting is clamped,
// trimmed or validated: the value given is the value stored. An optional text assigned nothing removes
// its key. Each setting's key and default are listed in SettingsStore.cpp.
class SettingsStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool onboardingComplete READ onboardingComplete
               WRITE setOnboardingComplete NOTIFY onboardingCompleteChanged)
    Q_PROPERTY(bool showMenuBarIcon READ showMenuBarIcon WRITE setShowMenuBarIcon NOTIFY showMenuBarIconChanged)
    Q_PROPERTY(bool reduceAnimation READ reduceAnimation WRITE setReduceAnimation NOTIFY reduceAnimationChanged)
    Q_PROPERTY(AppAppearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString galleryBackdrop READ galleryBackdrop WRITE setGalleryBackdrop NOTIFY galleryBackdropChanged)
    Q_PROPERTY(ShortcutPreset chatShortcut READ chatShortcut WRITE setChatShortcut NOTIFY chatShortcutChanged)
    Q_PROPERTY(ShortcutPreset pushToTalkShortcut READ pushToTalkShortcut
               WRITE setPushToTalkShortcut NOTIFY pushToTalkShortcutChanged)
    Q_PROPERTY(std::optional<QString> selectedCharacterID READ selectedCharacterID
               WRITE setSelectedCharacterID NOTIFY selectedCharacterIDChanged)
    Q_PROPERTY(bool hostedChatEnabled READ hostedChatEnabled WRITE setHostedChatEnabled NOTIFY hostedChatEnabledChanged)
    Q_PROPERTY(bool privateCloudThinksLonger READ privateCloudThinksLonger
               WRITE setPrivateCloudThinksLonger NOTIFY privateCloudThinksLongerChanged)
    Q_PROPERTY(bool hostedRelayEncrypted READ hostedRelayEncrypted
               WRITE setHostedRelayEncrypted NOTIFY hostedRelayEncryptedChanged)
    Q_PROPERTY(QString hostedRelayModel READ hostedRelayModel WRITE setHostedRelayModel NOTIFY hostedRelayModelChanged)
    Q_PROPERTY(bool hostedRelayStateKnown READ hostedRelayStateKnown
               WRITE setHostedRelayStateKnown NOTIFY hostedRelayStateKnownChanged)
    Q_PROPERTY(ChatTextSize chatTextSize READ chatTextSize WRITE setChatTextSize NOTIFY chatTextSizeChanged)
    Q_PROPERTY(bool chatHistoryOpen READ chatHistoryOpen WRITE setChatHistoryOpen NOTIFY chatHistoryOpenChanged)
    Q_PROPERTY(QString providerName READ providerName WRITE setProviderName NOTIFY providerNameChanged)
    Q_PROPERTY(QString baseURLString READ baseURLString WRITE setBaseURLString NOTIFY baseURLStringChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(double temperature READ temperature WRITE setTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(qint64 maxOutputTokens READ maxOutputTokens WRITE setMaxOutputTokens NOTIFY maxOutputTokensChanged)
    Q_PROPERTY(bool voiceOutputEnabled READ voiceOutputEnabled
               WRITE setVoiceOutputEnabled NOTIFY voiceOutputEnabledChanged)
    Q_PROPERTY(std::optional<QString> voiceIdentifier READ voiceIdentifier
               WRITE setVoiceIdentifier NOTIFY voiceIdentifierChanged)
    Q_PROPERTY(std::optional<QString> microphoneUID READ microphoneUID
               WRITE setMicrophoneUID NOTIFY microphoneUIDChanged)
    Q_PROPERTY(double speakingRate READ speakingRate WRITE setSpeakingRate NOTIFY speakingRateChanged)
    Q_PROPERTY(bool autoSendTranscription READ autoSendTranscription
               WRITE setAutoSendTranscription NOTIFY autoSendTranscriptionChanged)
    Q_PROPERTY(bool speakCodeBlocks READ speakCodeBlocks WRITE setSpeakCodeBlocks NOTIFY speakCodeBlocksChanged)
    Q_PROPERTY(bool abilitiesEnabled READ abilitiesEnabled WRITE setAbilitiesEnabled NOTIFY abilitiesEnabledChanged)
    Q_PROPERTY(bool memoryEnabled READ memoryEnabled WRITE setMemoryEnabled NOTIFY memoryEnabledChanged)
    Q_PROPERTY(bool webAccessEnabled READ webAccessEnabled WRITE setWebAccessEnabled NOTIFY webAccessEnabledChanged)
    Q_PROPERTY(bool screenAwarenessEnabled READ screenAwarenessEnabled
               WRITE setScreenAwarenessEnabled NOTIFY screenAwarenessEnabledChanged)
    Q_PROPERTY(bool desktopActionsEnabled READ desktopActionsEnabled
               WRITE setDesktopActionsEnabled NOTIFY desktopActionsEnabledChanged)
    Q_PROPERTY(bool appLockEnabled READ appLockEnabled WRITE setAppLockEnabled NOTIFY appLockEnabledChanged)
    Q_PROPERTY(qint64 appLockIdleMinutes READ appLockIdleMinutes
               WRITE setAppLockIdleMinutes NOTIFY appLockIdleMinutesChanged)
    Q_PROPERTY(qint64 maxContextMessages READ maxContextMessages
               WRITE setMaxContextMessages NOTIFY maxContextMessagesChanged)
    Q_PROPERTY(qint64 maxExtractedCharacters READ maxExtractedCharacters
               WRITE setMaxExtractedCharacters NOTIFY maxExtractedCharactersChanged)
    Q_PROPERTY(ConversationRetention retention READ retention WRITE setRetention NOTIFY retentionChanged)
    Q_PROPERTY(bool autoSummarizeDroppedFiles READ autoSummarizeDroppedFiles
               WRITE setAutoSummarizeDroppedFiles NOTIFY autoSummarizeDroppedFilesChanged)

public:
    // The custom prompt text and the character personas of older builds. Nothing in this version
    // writes them; the custom-instructions store removes both through `repository()` once it has
    // carried their text over.
    static QString customSystemPromptKey();
    static QString characterPersonasKey();

    // What older builds kept for the system prompt: their custom prompt text and the personality of
    // the persona that applies. Either may be empty.
    struct LegacyPrompt {
        QString customPrompt;
        QString personality;
        bool operator==(const LegacyPrompt&) const = default;
    };

    // Keeps `repository` (not null, never replaced) and reads every setting. Writes nothing and does
    // not apply the appearance: the application state does that once the store exists.
    // With `unsaved` (which must outlive the store), settings the file could not take are reported
    // there until a later save writes them.
    explicit SettingsStore(std::shared_ptr<SettingsRepository> repository, UnsavedAccount* unsaved = nullptr,
                           QObject* parent = nullptr);
    ~SettingsStore() override;

    // The storage under the store, for the few components that reach it directly.
    SettingsRepository& repository() const { return *m_repository; }

    // The first-run onboarding was finished.
    bool onboardingComplete() const { return m_onboardingComplete; }
    void setOnboardingComplete(bool value);
    // The tray icon is shown.
    bool showMenuBarIcon() const { return m_showMenuBarIcon; }
    void setShowMenuBarIcon(bool value);
    // Animations are reduced.
    bool reduceAnimation() const { return m_reduceAnimation; }
    void setReduceAnimation(bool value);
    // The application's appearance; every assignment applies it, also of the appearance in force.
    AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance value);
    // Identifier of the Gallery appearance's backdrop painting; empty: none chosen.
    QString galleryBackdrop() const { return m_galleryBackdrop; }
    void setGalleryBackdrop(const QString& value);
    // The global hot key that brings up the chat (default Ctrl+Shift+Space).
    ShortcutPreset chatShortcut() const { return m_chatShortcut; }
    void setChatShortcut(ShortcutPreset value);
    // The global hot key held for push-to-talk (default Alt+C).
    ShortcutPreset pushToTalkShortcut() const { return m_pushToTalkShortcut; }
    void setPushToTalkShortcut(ShortcutPreset value);
    // Identifier of the chosen companion character.
    std::optional<QString> selectedCharacterID() const { return m_selectedCharacterID; }
    void setSelectedCharacterID(const std::optional<QString>& value);
    // Replies may be answered by the private cloud.
    bool hostedChatEnabled() const { return m_hostedChatEnabled; }
    void setHostedChatEnabled(bool value);
    // The private cloud is asked to think longer.
    bool privateCloudThinksLonger() const { return m_privateCloudThinksLonger; }
    void setPrivateCloudThinksLonger(bool value);
    // The hosted relay last reported its end-to-end-encrypted mode.
    bool hostedRelayEncrypted() const { return m_hostedRelayEncrypted; }
    void setHostedRelayEncrypted(bool value);
    // The model the hosted relay last reported.
    QString hostedRelayModel() const { return m_hostedRelayModel; }
    void setHostedRelayModel(const QString& value);
    // A status answer of the relay was applied, so its mode and model are known.
    bool hostedRelayStateKnown() const { return m_hostedRelayStateKnown; }
    void setHostedRelayStateKnown(bool value);
    // Text size of the transcript.
    ChatTextSize chatTextSize() const { return m_chatTextSize; }
    void setChatTextSize(ChatTextSize value);
    // The conversation sidebar is open.
    bool chatHistoryOpen() const { return m_chatHistoryOpen; }
    void setChatHistoryOpen(bool value);
    // Display name of the user's own AI service.
    QString providerName() const { return m_providerName; }
    void setProviderName(const QString& value);
    // Base URL of the user's own AI service (default: the local model runtime).
    QString baseURLString() const { return m_baseURLString; }
    void setBaseURLString(const QString& value);
    // Model name used with that service.
    QString model() const { return m_model; }
    void setModel(const QString& value);
    // Sampling temperature of requests.
    double temperature() const { return m_temperature; }
    void setTemperature(double value);
    // Reply length limit in tokens.
    qint64 maxOutputTokens() const { return m_maxOutputTokens; }
    void setMaxOutputTokens(qint64 value);
    // Replies are spoken.
    bool voiceOutputEnabled() const { return m_voiceOutputEnabled; }
    void setVoiceOutputEnabled(bool value);
    // Identifier of the speech voice.
    std::optional<QString> voiceIdentifier() const { return m_voiceIdentifier; }
    void setVoiceIdentifier(const std::optional<QString>& value);
    // Unique identifier of the chosen input device.
    std::optional<QString> microphoneUID() const { return m_microphoneUID; }
    void setMicrophoneUID(const std::optional<QString>& value);
    // Speech rate.
    double speakingRate() const { return m_speakingRate; }
    void setSpeakingRate(double value);
    // A finished push-to-talk transcription is sent at once.
    bool autoSendTranscription() const { return m_autoSendTranscription; }
    void setAutoSendTranscription(bool value);
    // Code blocks are spoken too.
    bool speakCodeBlocks() const { return m_speakCodeBlocks; }
    void setSpeakCodeBlocks(bool value);
    // Abilities (tools) are offered to the model.
    bool abilitiesEnabled() const { return m_abilitiesEnabled; }
    void setAbilitiesEnabled(bool value);
    // Memory notes are kept and used.
    bool memoryEnabled() const { return m_memoryEnabled; }
    void setMemoryEnabled(bool value);
    // Web search and page reading are allowed.
    bool webAccessEnabled() const { return m_webAccessEnabled; }
    void setWebAccessEnabled(bool value);
    // Reading the screen is allowed.
    bool screenAwarenessEnabled() const { return m_screenAwarenessEnabled; }
    void setScreenAwarenessEnabled(bool value);
    // Desktop actions (links, calendar, Shortcuts) are allowed.
    bool desktopActionsEnabled() const { return m_desktopActionsEnabled; }
    void setDesktopActionsEnabled(bool value);
    // The app lock is on.
    bool appLockEnabled() const { return m_appLockEnabled; }
    void setAppLockEnabled(bool value);
    // Idle minutes before the app lock locks.
    qint64 appLockIdleMinutes() const { return m_appLockIdleMinutes; }
    void setAppLockIdleMinutes(qint64 value);
    // How many past messages go with a turn.
    qint64 maxContextMessages() const { return m_maxContextMessages; }
    void setMaxContextMessages(qint64 value);
    // Cap on the characters taken from a document or the clipboard.
    qint64 maxExtractedCharacters() const { return m_maxExtractedCharacters; }
    void setMaxExtractedCharacters(qint64 value);
    // How long conversations are kept.
    ConversationRetention retention() const { return m_retention; }
    void setRetention(ConversationRetention value);
    // A dropped file is summarised without being asked.
    bool autoSummarizeDroppedFiles() const { return m_autoSummarizeDroppedFiles; }
    void setAutoSummarizeDroppedFiles(bool value);

    // The main window's saved frame; not held in memory and not observable. Nothing when no frame
    // was saved or when the saved text does not give a width and a height greater than zero.
    std::optional<QRectF> mainWindowFrame() const;
    // Saves `frame` under "mainWindowFrame" as "{{x, y}, {width, height}}".
    void setMainWindowFrame(const QRectF& frame);

    // Reads the prompt keys of older builds; writes and removes nothing. The custom prompt comes from
    // "customSystemPrompt" (absent: empty). The personality comes from the personas under
    // "characterPersonas" (a JSON object of character identifier to {"name", "personality"}; anything
    // that does not decode counts as no personas), taking the first that exists of: the persona of
    // `selectedCharacterID` (the empty identifier when none is selected), the persona "companion", the
    // persona with the first identifier in sorted order. Nothing when there is neither a custom prompt
    // nor any persona.
    std::optional<LegacyPrompt> legacyPersonaPrompt() const;

    // Removes every key the repository holds (whoever wrote it), marks the migration from the former
    // identifiers and the move out of the shared default store as done, so that neither runs again
    // over the emptied data, and assigns every setting its default through its setter, the
    // appearance and the gallery's backdrop included, so that every view follows at once.
    void resetToDefaults();

    // Why the settings set last could not be written (the system's words), or nothing while every
    // setting is on disk. Checked once the event loop runs after each change; a later change that
    // reaches the disk writes everything set before it and clears it.
    const std::optional<QString>& saveFailure() const { return m_saveFailure; }

Q_SIGNALS:
    void onboardingCompleteChanged(bool value);
    void showMenuBarIconChanged(bool value);
    void reduceAnimationChanged(bool value);
    void appearanceChanged(AppAppearance value);
    void galleryBackdropChanged(const QString& value);
    void chatShortcutChanged(ShortcutPreset value);
    void pushToTalkShortcutChanged(ShortcutPreset value);
    void selectedCharacterIDChanged(const std::optional<QString>& value);
    void hostedChatEnabledChanged(bool value);
    void privateCloudThinksLongerChanged(bool value);
    void hostedRelayEncryptedChanged(bool value);
    void hostedRelayModelChanged(const QString& value);
    void hostedRelayStateKnownChanged(bool value);
    void chatTextSizeChanged(ChatTextSize value);
    void chatHistoryOpenChanged(bool value);
    void providerNameChanged(const QString& value);
    void baseURLStringChanged(const QString& value);
    void modelChanged(const QString& value);
    void temperatureChanged(double value);
    void maxOutputTokensChanged(qint64 value);
    void voiceOutputEnabledChanged(bool value);
    void voiceIdentifierChanged(const std::optional<QString>& value);
    void microphoneUIDChanged(const std::optional<QString>& value);
    void speakingRateChanged(double value);
    void autoSendTranscriptionChanged(bool value);
    void speakCodeBlocksChanged(bool value);
    void abilitiesEnabledChanged(bool value);
    void memoryEnabledChanged(bool value);
    void webAccessEnabledChanged(bool value);
    void screenAwarenessEnabledChanged(bool value);
    void desktopActionsEnabledChanged(bool value);
    void appLockEnabledChanged(bool value);
    void appLockIdleMinutesChanged(qint64 value);
    void maxContextMessagesChanged(qint64 value);
    void maxExtractedCharactersChanged(qint64 value);
    void retentionChanged(ConversationRetention value);
    void autoSummarizeDroppedFilesChanged(bool value);
    void saveFailureChanged();

private:
    template <typename T, typename Signal>
    void assign(T& field, const T& value, QStringView key, Signal changed);
    // Asks the repository, once the event loop runs, whether what was set reached the disk.
    void saveSoon();
    void save();

    std::shared_ptr<SettingsRepository> m_repository;
    // The settings, in the order they are read at construction.
    bool m_onboardingComplete;
    bool m_showMenuBarIcon;
    bool m_reduceAnimation;
    AppAppearance m_appearance;
    QString m_galleryBackdrop;
    ShortcutPreset m_chatShortcut;
    ShortcutPreset m_pushToTalkShortcut;
    std::optional<QString> m_selectedCharacterID;
    bool m_hostedChatEnabled;
    bool m_privateCloudThinksLonger;
    bool m_hostedRelayEncrypted;
    QString m_hostedRelayModel;
    bool m_hostedRelayStateKnown;
    ChatTextSize m_chatTextSize;
    bool m_chatHistoryOpen;
    QString m_providerName;
    QString m_baseURLString;
    QString m_model;
    double m_temperature;
    qint64 m_maxOutputTokens;
    bool m_voiceOutputEnabled;
    std::optional<QString> m_voiceIdentifier;
    std::optional<QString> m_microphoneUID;
    double m_speakingRate;
    bool m_autoSendTranscription;
    bool m_speakCodeBlocks;
    bool m_abilitiesEnabled;
    bool m_memoryEnabled;
    bool m_webAccessEnabled;
    bool m_screenAwarenessEnabled;
    bool m_desktopActionsEnabled;
    bool m_appLockEnabled;
    qint64 m_appLockIdleMinutes;
    qint64 m_maxContextMessages;
    qint64 m_maxExtractedCharacters;
    ConversationRetention m_retention;
    bool m_autoSummarizeDroppedFiles;
    std::optional<QString> m_saveFailure;
    bool m_saveScheduled = false;
    UnsavedAccount* m_unsaved;
};
