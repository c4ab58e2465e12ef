#pragma once

#include "agent/AgentLoop.h"
#include "chat/ReplyIndicator.h"
#include "network/ProofLedger.h"
#include "providers/ContextBuilder.h"
#include "providers/PreparedRequest.h"
#include "support/AsyncStream.h"
#include "support/Clock.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AIRequestRouter;
class ChatMessage;
class CompanionViewModel;
class Conversation;
class ConversationRepository;
class DocumentImporting;
class NotificationService;
class PersistenceController;
class ReplyNotifying;
class ReplySpeaking;
class ScreenGlanceService;
class SettingsStore;
class SpeechRecognitionService;
class TextToSpeechService;
class ToolRegistry;
class WebAccessService;
class WebSearchAllowance;

// The chat session controller: the open conversation (stored or Ghost), the composer, the turn
// that carries a message through routing and streaming to a stored, sealed reply, the reply's
// progress indicator, the error banner, voice input and the composer's pending attachment. A
// Ghost chat lives in a private store in memory and is never written to disk unless the user
// keeps it. Main thread only; a turn's routing and streaming run on a worker and hand each event
// back to the main thread.
class ChatViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWindowInFront READ isWindowInFront WRITE setIsWindowInFront NOTIFY isWindowInFrontChanged)
    Q_PROPERTY(bool isRecordingVoice READ isRecordingVoice NOTIFY isRecordingVoiceChanged)
    Q_PROPERTY(bool isResponding READ isResponding NOTIFY isRespondingChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString pendingTextAttachment READ pendingTextAttachment NOTIFY pendingTextAttachmentChanged)

public:
    // The failure shown above the composer.
    struct ErrorBanner {
        // An extra button that removes the cause.
        enum class Recovery { openScreenRecordingSettings, relaunchForScreenRecording, restartLocalModel };

        // What the banner's Retry does.
        struct Retry {
            enum class Kind { glance, lastChatTurn };
            Kind kind = Kind::lastChatTurn;
            bool autoSummarize = false;  // glance

            static Retry glance(bool autoSummarize) { return {Kind::glance, autoSummarize}; }
            static Retry lastChatTurn() { return {Kind::lastChatTurn, false}; }
            friend bool operator==(const Retry&, const Retry&) = default;
        };

        QString message;
        std::optional<QString> suggestion;
        bool retryable = false;
        std::optional<Recovery> recovery;
        Retry retry = Retry::lastChatTurn();

        friend bool operator==(const ErrorBanner&, const ErrorBanner&) = default;
    };

    // A tool call that waits for the user's approval.
    struct ApprovalRequest {
        QString verb;  // the action to approve
    };

    // Opens the most recent conversation of `repository`, or a new one (loadInitialConversation).
    // `clock` gives the turn's start, the write throttle and the timers; it must outlive the controller.
    ChatViewModel(ConversationRepository& repository, AIRequestRouter& router, SettingsStore& settings,
                  SpeechRecognitionService& speech, TextToSpeechService& tts, DocumentImporting& documents,
                  NotificationService& notifications, CompanionViewModel& companion, Clock& clock = Clock::system(),
                  QObject* parent = nullptr);
    ~ChatViewModel() override;

    // The shortest time between two timed writes of a streaming reply's text.
    static constexpr std::chrono::milliseconds replyWriteInterval{80};
    // The user item that asks the model to carry on a reply cut off by the token limit.
    static QString continuePrompt();
    // The user message of an attachment sent without text.
    static QString attachmentOnlyPrompt();

    // Opens the most recent conversation, or inserts and saves a new one when there is none.
    void loadInitialConversation();

    // The open conversation; null while hidden by the app lock.
    Conversation* currentConversation() const { return m_current; }
    std::optional<QUuid> currentConversationID() const;
    // Whether the open conversation is the Ghost chat.
    bool isGhostOpen() const;
    // The repository of the open conversation: the Ghost chat's own for the Ghost chat, else the main one.
    ConversationRepository& activeRepository() const;
    // The open conversation's messages, oldest first, as of the controller's last change.
    const QList<ChatMessage*>& messages() const { return m_messages; }

    WebAccessService* web() const;
    void setWeb(WebAccessService* web);
    ScreenGlanceService* screenGlance() const;
    void setScreenGlance(ScreenGlanceService* screenGlance);
    // Approvals of the registry's tools are asked on this controller's approval card; turns that
    // offer tools run through the registry.
    void installToolRegistryHandlers(ToolRegistry& tools);
    ToolRegistry* toolRegistry() const;

    // Where spoken replies, reply notifications and the included-search allowance come from. Unset,
    // the controller speaks and posts through its own services and asks the web-access service.
    // Not owned.
    void setReplySpeaking(ReplySpeaking* speaking);
    void setReplyNotifying(ReplyNotifying* notifying);
    void setWebSearchAllowance(WebSearchAllowance* allowance) { m_searchAllowance = allowance; }

    // Test seam: every turn reads its events from `source`, given the prepared request, instead of
    // the router's relays. Called on the turn's worker.
    using TurnEventSource = std::function<AsyncStream<AgentLoop::Event>::Consumer(const PreparedRequest&)>;
    void setTurnEventSourceForTesting(TurnEventSource source) { m_turnEventSource = std::move(source); }

    // Run when a tool call waits for the user's approval, and when such a wait ended.
    const std::function<void(const ApprovalRequest&)>& onNeedsAttention() const { return m_onNeedsAttention; }
    void setOnNeedsAttention(std::function<void(const ApprovalRequest&)> callback);
    const std::function<void()>& onApprovalResolved() const { return m_onApprovalResolved; }
    void setOnApprovalResolved(std::function<void()> callback);

    // Whether the main window is in front, so that replies know whether to notify.
    bool isWindowInFront() const { return m_isWindowInFront; }
    void setIsWindowInFront(bool inFront);

    // The composer.
    QString draft() const { return m_draft; }
    void setDraft(const QString& draft);
    // The trimmed draft is not empty and no reply is being produced.
    bool canSend() const;
    // Sends the trimmed draft (clearing it first); nothing when canSend() is false.
    void send();
    // Stores `text` as the user's message and an empty pending reply, and starts the turn that
    // fills it. Every failure ends in the error banner. Nothing when no conversation is open.
    void sendMessage(const QString& text);

    // Reply production.
    bool isResponding() const { return m_isResponding; }
    // The progress of the reply in production, by message identifier; replaced when a turn starts.
    const QHash<QUuid, ReplyIndicator>& replyIndicators() const { return m_replyIndicators; }
    // Turns started and not yet wound down (a stopped turn may still be ending while another runs).
    int turnsInFlight() const { return m_turnsInFlight; }
    // Whether a turn task is held as the running one.
    bool hasResponseTask() const { return m_responseTurn != nullptr; }
    // Stop: cancels the running turn; it winds down by itself and ends "cancelled".
    void stopResponding();
    // Continue on a reply cut off by the token limit; nothing while responding or when not cut off.
    void continueReply(ChatMessage* message);
    // Replaces a failed last reply with a new one and runs its turn again; the banner's Retry.
    void retryLastTurn();
    // The outcome of the local runtime restart that a banner's recovery asked for.
    void restartLocalModelAndRetry(bool succeeded, const std::optional<QString>& failureMessage);
    // The proof-ledger entry whose verified attestation the reply carries, while the ledger holds it.
    std::optional<ProofLedger::Entry> attestationEntry(const QUuid& messageID) const;

    // The error banner.
    const std::optional<ErrorBanner>& errorBanner() const { return m_errorBanner; }
    // Stores the banner; observers hear of it only when it differs. Nothing dismisses it.
    void setErrorBanner(const std::optional<ErrorBanner>& banner);
    // Shows the banner of a failed chat turn for `error` and flashes the companion's error state.
    void applyError(const std::exception_ptr& error);
    // Shows the banner of a failed screen glance and flashes the companion's error state.
    void showScreenGlanceFailure(const std::exception_ptr& error, bool autoSummarize);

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

Q_SIGNALS:
    void currentConversationChanged();
    void messagesChanged();
    void draftChanged(const QString& draft);
    void isWindowInFrontChanged(bool inFront);
    void isRecordingVoiceChanged(bool recording);
    void isRespondingChanged(bool responding);
    void replyIndicatorsChanged();
    void responseTaskChanged();
    void errorBannerChanged();
    void pendingTextAttachmentChanged(const QString& text);

private:
    struct GhostChat;
    struct Turn;

    void setCurrent(Conversation* conversation);
    void refreshMessages();
    void setIsResponding(bool responding);
    void setReplyIndicators(QHash<QUuid, ReplyIndicator> indicators);
    void setResponseTurn(std::shared_ptr<Turn> turn);
    void setRecordingVoice(bool recording);
    void setPendingTextAttachment(const QString& text);
    // Opens the most recent stored conversation when it is empty, else a new one.
    void openFreshConversation();
    // The most recent stored conversation, else a new one.
    void openMostRecentOrNew();
    Conversation* insertNewConversation();
    // Leaves an open Ghost chat before another chat opens: an empty one is dropped, one with
    // messages is kept in memory.
    void leaveGhostChat();
    // A new empty pending assistant reply, dated after the last message shown; not yet appended.
    ChatMessage* makePlaceholder();

    // The turn: started on the main thread, routed and streamed on a worker, every event applied
    // here, wound down here.
    void startTurn(ChatMessage* message, QList<ContextBuilder::HistoryItem> history, bool continuing,
                   std::optional<qint64> maxTokens, std::optional<QString> userText);
    void beginStreaming(const std::shared_ptr<Turn>& turn);
    void applyTurnEvent(const std::shared_ptr<Turn>& turn, const AgentLoop::Event& event);
    void applyToolFinished(ChatMessage& message, const AgentLoop::Event& event);
    void endTurn(const std::shared_ptr<Turn>& turn, const std::exception_ptr& error);
    void failTurn(const std::shared_ptr<Turn>& turn, const std::exception_ptr& error);
    void windDownTurn(const std::shared_ptr<Turn>& turn);
    // Speaks and announces a delivered reply; the companion is left alone unless `ownsCompanion`.
    void replyDelivered(ChatMessage& message, bool ownsCompanion);
    void linkAttestation(const std::shared_ptr<Turn>& turn);
    void finishTurn(const std::shared_ptr<Turn>& turn);
    void applyReplySignal(const ReplyIndicator::Signal& signal, const QUuid& messageID);
    // Whether no turn, or `turn` itself, is the running one: only then may it reset the reply state.
    bool isCurrentOrIdle(const std::shared_ptr<Turn>& turn) const;
    void watchSpeechEnd();
    ProofLedger& proofLedger() const;

    ConversationRepository* m_repository;
    AIRequestRouter* m_router;
    SettingsStore* m_settings;
    SpeechRecognitionService* m_speech;
    TextToSpeechService* m_tts;
    DocumentImporting* m_documents;
    NotificationService* m_notifications;
    CompanionViewModel* m_companion;
    Clock* m_clock;
    QPointer<QObject> m_web;
    QPointer<QObject> m_screenGlance;
    QPointer<QObject> m_tools;
    std::unique_ptr<ReplySpeaking> m_ownSpeaking;
    std::unique_ptr<ReplyNotifying> m_ownNotifying;
    ReplySpeaking* m_speaking;
    ReplyNotifying* m_notifying;
    WebSearchAllowance* m_searchAllowance = nullptr;
    TurnEventSource m_turnEventSource;

    std::function<void(const ApprovalRequest&)> m_onNeedsAttention;
    std::function<void()> m_onApprovalResolved;

    std::unique_ptr<GhostChat> m_ghost;
    Conversation* m_current = nullptr;
    QList<ChatMessage*> m_messages;
    // The conversation that was open when the app lock hid the chat.
    struct Remembered {
        QUuid id;
        bool ghost = false;
    };
    std::optional<Remembered> m_hiddenByLock;

    QString m_draft;
    bool m_isWindowInFront = false;
    bool m_isRecordingVoice = false;
    bool m_isResponding = false;
    QHash<QUuid, ReplyIndicator> m_replyIndicators;
    std::shared_ptr<Turn> m_responseTurn;
    int m_turnsInFlight = 0;
    QHash<QUuid, QUuid> m_attestationRows;
    std::unique_ptr<Clock::Timer> m_speechWatch;
    quint64 m_speechWatchGeneration = 0;
    std::optional<ErrorBanner> m_errorBanner;
    QString m_pendingTextAttachment;
};
