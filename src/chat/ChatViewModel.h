#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <optional>

class AIRequestRouter;
class CompanionViewModel;
class Conversation;
class ConversationRepository;
class DocumentImporting;
class NotificationService;
class PersistenceController;
class ScreenGlanceService;
class SettingsStore;
class SpeechRecognitionService;
class TextToSpeechService;
class ToolRegistry;
class WebAccessService;

// The chat session controller: the open conversation (stored or Ghost), voice input, the composer's
// pending attachment and the error banner. A Ghost chat lives in a private store in memory and is
// never written to disk unless the user keeps it. Main thread only.
class ChatViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWindowInFront READ isWindowInFront WRITE setIsWindowInFront NOTIFY isWindowInFrontChanged)
    Q_PROPERTY(bool isRecordingVoice READ isRecordingVoice NOTIFY isRecordingVoiceChanged)
    Q_PROPERTY(bool isResponding READ isResponding NOTIFY isRespondingChanged)
    Q_PROPERTY(QString errorBanner READ errorBanner NOTIFY errorBannerChanged)
    Q_PROPERTY(QString pendingTextAttachment READ pendingTextAttachment NOTIFY pendingTextAttachmentChanged)

public:
    // A tool call that waits for the user's approval.
    struct ApprovalRequest {
        QString verb;  // the action to approve
    };

    // Opens the most recent conversation of `repository`, or a new one (loadInitialConversation).
    ChatViewModel(ConversationRepository& repository, AIRequestRouter& router, SettingsStore& settings,
                  SpeechRecognitionService& speech, TextToSpeechService& tts, DocumentImporting& documents,
                  NotificationService& notifications, CompanionViewModel& companion, QObject* parent = nullptr);
    ~ChatViewModel() override;

    // Opens the most recent conversation, or inserts and saves a new one when there is none.
    void loadInitialConversation();

    // The open conversation; null while hidden by the app lock.
    Conversation* currentConversation() const { return m_current; }
    // Whether the open conversation is the Ghost chat.
    bool isGhostOpen() const;

    WebAccessService* web() const;
    void setWeb(WebAccessService* web);
    ScreenGlanceService* screenGlance() const;
    void setScreenGlance(ScreenGlanceService* screenGlance);
    // Approvals of the registry's tools are asked on this controller's approval card.
    void installToolRegistryHandlers(ToolRegistry& tools);
    ToolRegistry* toolRegistry() const;

    // Run when a tool call waits for the user's approval, and when such a wait ended.
    const std::function<void(const ApprovalRequest&)>& onNeedsAttention() const { return m_onNeedsAttention; }
    void setOnNeedsAttention(std::function<void(const ApprovalRequest&)> callback);
    const std::function<void()>& onApprovalResolved() const { return m_onApprovalResolved; }
    void setOnApprovalResolved(std::function<void()> callback);

    // Whether the main window is in front, so that replies know whether to notify.
    bool isWindowInFront() const { return m_isWindowInFront; }
    void setIsWindowInFront(bool inFront);

    bool isRecordingVoice() const { return m_isRecordingVoice; }
    // Starts voice capture, stopping speech output first.
    void beginVoiceInput();
    // Ends voice capture.
    void endVoiceInput();
    // Stops a running capture without sending and drops the transcript; otherwise nothing.
    void cancelVoiceInput();

    // The clipboard's text becomes the pending text attachment, cut to the setting
    // maxExtractedCharacters; without text on the clipboard the error banner says so.
    void askAboutClipboard();
    QString pendingTextAttachment() const { return m_pendingTextAttachment; }

    // Reads the screen when a screen-glance service is linked and can capture; the completion runs
    // once the glance started, or at once when none can start. No screen can be captured yet, so
    // the completion always runs at once.
    void beginScreenGlance(bool autoSummarize, std::function<void()> completion = {});

    // Opens a new conversation (the most recent one when it is empty). A Ghost chat that holds
    // messages stays in memory until it is kept or dropped.
    void newConversation();
    // Starts a new Ghost chat in a private in-memory store; an empty Ghost chat is replaced.
    void newGhostChat();
    // Opens the stored conversation with `id`; nothing when it is not found.
    void openConversation(const std::optional<QUuid>& id);

    // A Ghost chat exists and holds at least one message.
    bool ghostHasMessages() const;
    // The Ghost chat's conversation; null when there is none.
    Conversation* ghostConversation() const;
    // Drops the Ghost chat; when it was open, a stored conversation is opened.
    void endGhostChat();
    // Copies the Ghost chat into the conversation store and opens the copy; the copy's identifier.
    // Nothing when there is no Ghost chat or the copy could not be saved: the Ghost chat then stays
    // open and the error banner says why.
    std::optional<QUuid> saveGhostChatAsNormal();

    // Stops the reply, remembers the open conversation and empties the chat from memory.
    void hideForAppLock();
    // Reopens the remembered conversation, else the most recent one, else a new one.
    void restoreAfterAppLock();
    // Stops the reply in progress.
    void stopResponding();
    bool isResponding() const { return m_isResponding; }

    QString errorBanner() const { return m_errorBanner; }

Q_SIGNALS:
    void currentConversationChanged();
    void isWindowInFrontChanged(bool inFront);
    void isRecordingVoiceChanged(bool recording);
    void isRespondingChanged(bool responding);
    void errorBannerChanged(const QString& text);
    void pendingTextAttachmentChanged(const QString& text);

private:
    struct GhostChat;

    void setCurrent(Conversation* conversation);
    void setRecordingVoice(bool recording);
    void setErrorBanner(const QString& text);
    void setPendingTextAttachment(const QString& text);
    // Opens the most recent stored conversation when it is empty, else a new one.
    void openFreshConversation();
    // The most recent stored conversation, else a new one.
    void openMostRecentOrNew();
    Conversation* insertNewConversation();
    // Leaves an open Ghost chat before another chat opens: an empty one is dropped, one with
    // messages is kept in memory.
    void leaveGhostChat();

    ConversationRepository* m_repository;
    AIRequestRouter* m_router;
    SettingsStore* m_settings;
    SpeechRecognitionService* m_speech;
    TextToSpeechService* m_tts;
    DocumentImporting* m_documents;
    NotificationService* m_notifications;
    CompanionViewModel* m_companion;
    QPointer<QObject> m_web;
    QPointer<QObject> m_screenGlance;
    QPointer<QObject> m_tools;

    std::function<void(const ApprovalRequest&)> m_onNeedsAttention;
    std::function<void()> m_onApprovalResolved;

    std::unique_ptr<GhostChat> m_ghost;
    Conversation* m_current = nullptr;
    // The conversation that was open when the app lock hid the chat.
    struct Remembered {
        QUuid id;
        bool ghost = false;
    };
    std::optional<Remembered> m_hiddenByLock;

    bool m_isWindowInFront = false;
    bool m_isRecordingVoice = false;
    bool m_isResponding = false;
    QString m_errorBanner;
    QString m_pendingTextAttachment;
};
