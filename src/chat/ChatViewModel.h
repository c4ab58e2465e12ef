#pragma once

#include "agent/AgentLoop.h"
#include "agent/ScreenGlancing.h"
#include "agent/ToolRegistry.h"
#include "app/PersistenceError.h"
#include "chat/ChatTurn.h"
#include "chat/ChatTurnRouting.h"
#include "chat/ConversationSidebar.h"
#include "chat/ImportedAttachment.h"
#include "chat/QuickActions.h"
#include "chat/ReplyAttestations.h"
#include "chat/ReplyIndicator.h"
#include "chat/ToolApprovalBroker.h"
#include "chat/TurnWorkers.h"
#include "network/ProofLedger.h"
#include "providers/ContextBuilder.h"
#include "providers/PreparedRequest.h"
#include "support/AsyncStream.h"
#include "support/Clock.h"
#include "support/Task.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class AIRequestRouter;
class AttachmentImporting;
class ChatMessage;
class CompanionViewModel;
class ChatRetryFlow;
class ComposerInputs;
class Conversation;
class ConversationDeletion;
class ConversationRepository;
class GhostChatFlow;
class DocumentImporting;
class ImportedDocument;
class ModelChoiceBanners;
class NotificationService;
class PersistenceController;
class ReplyAnnouncer;
class ReplyNotifying;
class ReplySpeaking;
class ScreenGlanceService;
class SettingsStore;
class SpeechRecognitionService;
class TextToSpeechService;
class VoiceCapturing;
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
    Q_PROPERTY(bool isGlancingAtScreen READ isGlancingAtScreen NOTIFY isGlancingAtScreenChanged)
    Q_PROPERTY(int consecutiveSilentCaptures READ consecutiveSilentCaptures NOTIFY consecutiveSilentCapturesChanged)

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
            // The same case; for glance also the same autoSummarize.
            friend bool operator==(const Retry& a, const Retry& b)
            {
                return a.kind == b.kind && (a.kind != Kind::glance || a.autoSummarize == b.autoSummarize);
            }
        };

        QString message;
        std::optional<QString> suggestion;
        bool retryable = false;
        std::optional<Recovery> recovery;
        Retry retry = Retry::lastChatTurn();

        friend bool operator==(const ErrorBanner&, const ErrorBanner&) = default;
    };

    using ApprovalAnswer = ToolRegistry::ApprovalAnswer;

    // A tool call that waits for the user's approval, as the approval card shows it.
    using ApprovalRequest = ToolApprovalBroker::Request;

    // The question raised by turning Ghost mode off while the Ghost chat holds messages.
    struct GhostModeOffQuestion {
        QUuid id;
        QUuid chatID;  // the Ghost chat's conversation when the question was asked
        friend bool operator==(const GhostModeOffQuestion&, const GhostModeOffQuestion&) = default;
    };

    // The question raised by leaving a Ghost chat that holds messages; `then` is the move that waits
    // for the answer (opening another chat, a new chat, a new Ghost chat).
    struct GhostDeparture {
        QUuid id;
        std::function<void()> then;
    };

    // One row of the conversation sidebar.
    using ConversationSummary = ConversationSidebar::Row;

    // A fixed instruction sent with the pending attachment.
    using QuickAction = QuickActions::Action;
    static QList<QuickAction> allQuickActions() { return QuickActions::all(); }
    // The title shown in the menu.
    static QString rawValue(QuickAction action) { return QuickActions::rawValue(action); }
    static std::optional<QuickAction> quickActionFromRawValue(const QString& raw)
    {
        return QuickActions::fromRawValue(raw);
    }
    // The message sent.
    static QString prompt(QuickAction action) { return QuickActions::prompt(action); }

    // The Ghost button's hover card.
    struct GhostExplainer {
        QString title;
        QString body;
        QString stateLine;
        friend bool operator==(const GhostExplainer&, const GhostExplainer&) = default;
    };

    // Opens the most recent conversation of `repository`, or a new one (loadInitialConversation).
    // `clock` gives the turn's start, the write throttle and the timers; it must outlive the controller.
    ChatViewModel(ConversationRepository& repository, AIRequestRouter& router, SettingsStore& settings,
                  SpeechRecognitionService& speech, TextToSpeechService& tts, DocumentImporting& documents,
                  NotificationService& notifications, CompanionViewModel& companion, Clock& clock = Clock::system(),
                  QObject* parent = nullptr);
    ~ChatViewModel() override;

    // How long a tool call waits for the user's answer before it counts as declined.
    static constexpr std::chrono::seconds approvalWaitLimit = ToolApprovalBroker::approvalWaitLimit;
    // The shortest time between two timed writes of a streaming reply's text.
    static constexpr std::chrono::milliseconds replyWriteInterval = ChatTurn::replyWriteInterval;
    // The user item that asks the model to carry on a reply cut off by the token limit.
    static QString continuePrompt();
    // The user message of an attachment sent without text.
    static QString attachmentOnlyPrompt();

    // Start-up: reopens the most recent conversation only when it is empty, else opens a new one;
    // then deletes the other empty conversations and runs the one-time legacy cleanup.
    void loadInitialConversation();

    // The open conversation; null while hidden by the app lock.
    Conversation* currentConversation() const;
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
    // The screen reader of the glance: the screen-glance service, or any object that glances. Held
    // weakly; a running glance holds it until its call returns.
    template <typename Glance>
        requires(std::derived_from<Glance, QObject> && std::derived_from<Glance, ScreenGlancing>)
    void setScreenGlance(const std::shared_ptr<Glance>& glance)
    {
        m_screenGlance = glance.get();
        m_screenGlancing = glance;
    }
    // Push-to-talk capture. Unset, the controller captures through its speech-recognition service.
    // Not owned.
    void setVoiceCapturing(VoiceCapturing* capturing);
    // Where the push-to-talk breadcrumbs go ("UI: begin (already=…)", "UI: end (recording=…)",
    // "UI: transcript N chars"; no words of the transcript). Unset, they go to the application log.
    void setVoiceBreadcrumbs(std::function<void(const QString& line)> write);
    // Approvals of the registry's tools are asked on this controller's approval card; turns that
    // offer tools run through the registry. The handlers hold the controller weakly and decline
    // once it is gone.
    void installToolRegistryHandlers(ToolRegistry& tools);
    ToolRegistry* toolRegistry() const;

    // Tool approvals. At most one request waits; `answer` is called exactly once, on the main
    // thread: at once with allowedOnce for a safe tool and with declined while another request
    // waits; otherwise when the user answers, the turn stops waiting (`waiterGone`), the reply is
    // stopped or ends, or approvalWaitLimit passes on the controller's clock.
    void requestApproval(const AIToolCall& call, const AITool& tool, bool offersChatWideYes,
                         std::function<void(ApprovalAnswer)> answer, std::stop_token waiterGone = {});
    // Answers the waiting request. allowedForChat counts as allowedOnce unless the request offered
    // it. With nothing waiting it only clears pendingApproval.
    void resolveApproval(ApprovalAnswer answer);
    const std::optional<ApprovalRequest>& pendingApproval() const;

    // Where spoken replies, reply notifications and the included-search allowance come from. Unset,
    // the controller speaks and posts through its own services and asks the web-access service.
    // Not owned.
    void setReplySpeaking(ReplySpeaking* speaking);
    void setReplyNotifying(ReplyNotifying* notifying);
    void setWebSearchAllowance(WebSearchAllowance* allowance) { m_searchAllowance = allowance; }

    // Test seam: every turn reads its events from `source`, given the prepared request, instead of
    // the router's relays. Called on the turn's worker.
    using TurnEventSource = ChatTurnRouting::EventSource;
    void setTurnEventSourceForTesting(TurnEventSource source) { m_turnEventSource = std::move(source); }

    // Run when a tool call waits for the user's approval, and when such a wait ended.
    const std::function<void(const ApprovalRequest&)>& onNeedsAttention() const;
    void setOnNeedsAttention(std::function<void(const ApprovalRequest&)> callback);
    const std::function<void()>& onApprovalResolved() const;
    void setOnApprovalResolved(std::function<void()> callback);

    // Whether the main window is in front, so that replies know whether to notify.
    bool isWindowInFront() const { return m_isWindowInFront; }
    void setIsWindowInFront(bool inFront);

    // The composer.
    QString draft() const { return m_draft; }
    void setDraft(const QString& draft);
    // The trimmed draft is not empty or an attachment is pending, and no reply is being produced.
    bool canSend() const;
    // Sends the trimmed draft with the pending attachment (clearing both first); nothing when
    // canSend() is false. A message that cannot be sealed leaves both in the composer.
    void send();
    // Stores `text` (with its attachment, recorded as a document of the same store) as the user's
    // message and an empty pending reply, and starts the turn that fills it. Every failure ends in
    // the error banner. Nothing when no conversation is open, and nothing stored or sent when the
    // message cannot be sealed while the local data is not locked.
    void sendMessage(const QString& text, const std::optional<ImportedAttachment>& attachment = std::nullopt);

    // Reply production.
    bool isResponding() const { return m_isResponding; }
    // The progress of the reply in production, by message identifier; replaced when a turn starts.
    const QHash<QUuid, ReplyIndicator>& replyIndicators() const { return m_replyIndicators; }
    // The text of the running turn's reply as last written into it, without opening the sealed
    // record; nothing for any other message and before the turn's first write.
    std::optional<QString> streamingText(const QUuid& messageID) const;
    // Turns started and not yet wound down (a stopped turn may still be ending while another runs).
    int turnsInFlight() const { return m_turnsInFlight; }
    // Whether a turn task is held as the running one.
    bool hasResponseTask() const { return m_responseTurn != nullptr; }
    // Stop: cancels the running turn; it winds down by itself and ends "cancelled".
    void stopResponding();
    // The application quits and no turn will wind down: the running reply is marked cancelled at
    // once with the text it has received, for the quit's save of the store; then as stopResponding.
    void stopRespondingForQuit();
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
    // The push-to-talk service whose state the composer's listening row shows.
    SpeechRecognitionService& speech() const { return *m_speech; }
    // Push-to-talk: starts a capture, stopping a spoken reply first; nothing while one runs.
    void beginVoiceInput();
    // Ends the capture; its transcript goes into the composer, or is sent when the setting says so.
    void endVoiceInput();
    // Stops a running capture without sending and drops the transcript; otherwise nothing.
    void cancelVoiceInput();
    // Captures in a row that brought back no words.
    int consecutiveSilentCaptures() const { return m_consecutiveSilentCaptures; }

    // The document, image, clipboard or screen text waiting to go with the next message.
    const std::optional<ImportedAttachment>& pendingAttachment() const { return m_pendingAttachment; }
    void setPendingAttachment(const std::optional<ImportedAttachment>& attachment);

    // The clipboard's text becomes the pending attachment, cut to the setting
    // maxExtractedCharacters; without text on the clipboard the error banner says so.
    void askAboutClipboard();

    // Reads the text on the screen into the pending attachment, or, with `autoSummarize`, sends it
    // at once to be summarised. `onCaptured` runs once: when the picture was taken, when the
    // glance failed, or at once when no glance can start (no reader, or one already running).
    void beginScreenGlance(bool autoSummarize, std::function<void()> onCaptured = {});
    bool isGlancingAtScreen() const { return m_isGlancingAtScreen; }

    // Sends the action's prompt with the pending attachment (taking it); nothing without one.
    void runQuickAction(QuickAction action);

    // Attachments. Where documents are imported; unset, through the controller's document
    // importer. Not owned.
    void setAttachmentImporting(AttachmentImporting* importing);
    // An image on the clipboard (a local image file first, else image data) becomes the pending
    // attachment, prepared off the main thread; false, with nothing changed, when there is none.
    // Addresses of other computers on the clipboard are never fetched.
    bool pasteImage();
    // A local file becomes the pending attachment once it is ready: an image prepared and a document
    // imported off the main thread; a failed import shows its error in the banner. False, with the
    // error shown, for an address that is not a local file.
    bool attachDocument(const QUrl& file);
    // A dropped file: attached, and with the setting autoSummarizeDroppedFiles a document is sent to
    // be summarised as soon as it was imported. A dropped image is only attached.
    void attachAndSummarize(const QUrl& file);
    // The notices after an image became the pending attachment: where images go, and whether the
    // model can see them.
    void afterImageAttached();

    // Conversations. New Chat: leaves the Ghost chat first, then stops the reply and opens the most
    // recent conversation when it is empty, else a new one.
    void newConversation();
    // Opens the stored conversation with `id` after leaving the Ghost chat; nothing when it is not
    // found. A running reply goes on writing into its own message.
    void openConversation(const std::optional<QUuid>& id);
    // The sidebar rows, newest first: no persona chats, no legacy chats, no empty "New Conversation".
    QList<ConversationSummary> conversationSummaries() const;
    // Deletes a conversation; deleting the open one opens the most recent remaining one (or a new
    // one), and deleting the open Ghost chat drops it. The deletion is written first: one that
    // cannot be written leaves the conversation listed (and open, when it was), and the error banner
    // says it was not deleted and why.
    void deleteConversation(const QUuid& id);
    // The ids the sidebar hides: conversations of pages that earlier versions kept in the chat list.
    QSet<QUuid> legacyModuleConversationIDs() const;
    // Records the legacy conversations once; waits while the local data is locked.
    void cleanUpLegacyModuleConversations();
    // Titles the chats made while the data was locked; a failed save shows its banner.
    void nameUntitledConversations();

    // The chat-mode menu's private-cloud choice. Off always turns it off. On changes nothing while
    // the relay does not seal replies end to end or chat goes to a service the user added;
    // otherwise a remembered refused proof is forgotten (with the verified attestation of the
    // private-cloud model, so the next turn verifies the server afresh) and the private cloud is
    // turned on.
    void setPrivateCloudMode(bool on);
    // Drops the cached verified attestation of a private-cloud model (given its name); set by the
    // application state once the private cloud's attestation service exists.
    void setForgetVerifiedAttestation(std::function<void(const QString& model)> forget)
    {
        m_forgetVerifiedAttestation = std::move(forget);
    }

    // The open conversation is the Ghost chat.
    bool isGhost() const { return isGhostOpen(); }
    // A Ghost chat exists and holds at least one message.
    bool ghostHasMessages() const;
    // The Ghost chat's conversation; null when there is none.
    Conversation* ghostConversation() const;
    // The Ghost button is enabled: the Ghost chat is open, or no chat or an empty one is open.
    bool canStartGhostChat() const;
    GhostExplainer ghostExplainer() const;
    // The Ghost toggle. On starts a Ghost chat from an empty chat, carrying the pending attachment;
    // off drops an empty Ghost chat, or asks whether to keep one that holds messages.
    void setGhostMode(bool on);
    // New Ghost Chat: leaves the Ghost chat first, then starts a new one in a private in-memory store.
    void newGhostChat();
    // "Save This Chat": keeps the Ghost chat the question was about, at once or, while a reply
    // runs, when the last running turn ends.
    void keepGhostChat(const GhostModeOffQuestion& question);
    // "Stay in Ghost Mode": no question and no deferred keep remain.
    void stayInGhostMode();
    // The Ghost-off alert closed without an answer.
    void dismissGhostModeOff();
    // Copies the Ghost chat into the conversation store and opens the copy; the copy's identifier.
    // Replies still pending or streaming are kept as cancelled. Nothing when there is no Ghost chat
    // or the copy could not be saved: the Ghost chat then stays with its messages and the error
    // banner says why.
    std::optional<QUuid> saveGhostChatAsNormal();
    // Drops the Ghost chat; when it was open, a normal chat opens (the most recent one when empty).
    void endGhostChat();
    // Drops the Ghost chat; when it was open, no conversation is open afterwards.
    void discardGhostChat();
    // Runs `then` at once after dropping an empty Ghost chat; holds it behind a departure question
    // while the Ghost chat has messages (and drops it while the Ghost-off question is open).
    void leaveGhostChatThen(std::function<void()> then);
    // The departure question's answers.
    void dropGhostChatAndDepart(const GhostDeparture& departure);
    // Keeps the Ghost chat and makes the move; when the keep fails, the Ghost chat stays open with its
    // words and unsent words, and the banner says why.
    void keepGhostChatAndDepart(const GhostDeparture& departure);
    void cancelGhostDeparture();
    const std::optional<GhostModeOffQuestion>& pendingGhostModeOff() const;
    const std::optional<GhostModeOffQuestion>& ghostSaveWhenTurnEnds() const;
    const std::optional<GhostDeparture>& pendingGhostDeparture() const;
    // Dropped Ghost chats whose stores stay alive until the turns that write into them end.
    qsizetype retiredGhostCount() const;

    // Stops the reply, remembers the open conversation and empties the chat from memory.
    void hideForAppLock();
    // Reopens the remembered conversation (the Ghost chat included), else the most recent one, else
    // a new one.
    void restoreAfterAppLock();
    const std::optional<QUuid>& lockedConversationID() const { return m_lockedConversationID; }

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
    void pendingAttachmentChanged();
    void isGlancingAtScreenChanged(bool glancing);
    // The running screen glance took its picture (or ended without one): the windows that stepped
    // aside for it are back.
    void screenGlanceCaptured();
    void consecutiveSilentCapturesChanged(int count);
    void pendingApprovalChanged();
    // The approval card went because nobody answered it in time: the request was declined.
    void approvalExpired(const ChatViewModel::ApprovalRequest& request);
    void ghostChanged();
    void pendingGhostModeOffChanged();
    void ghostSaveWhenTurnEndsChanged();
    void pendingGhostDepartureChanged();
    void lockedConversationIDChanged();
    // A new chat was opened on request (the command, its key or the sidebar): the one to type in.
    void newConversationStarted();

private:
    void setCurrent(Conversation* conversation);
    // The open Ghost chat is left: the composer's words are held by it, its attachment is dropped,
    // and the composer is empty.
    void holdGhostComposer();
    // The open conversation was deleted under the controller (every chat deleted, a retention
    // prune): nothing is open until the next one is, and no message of it is shown.
    void currentConversationDestroyed();
    void refreshMessages();
    void setIsResponding(bool responding);
    void setReplyIndicators(QHash<QUuid, ReplyIndicator> indicators);
    void setResponseTurn(std::shared_ptr<ChatTurn> turn);
    // Whether a message of `content` with `attachment` cannot be sealed though the local data is not
    // locked (the data key cannot be read); then the banner says so and nothing may be stored.
    bool sealingRefused(const QString& content, const std::optional<ImportedAttachment>& attachment);
    // Opens the most recent stored conversation when it is empty, else a new one.
    void openNewConversation();
    // The most recent stored conversation, else a new one. A new chat that cannot be saved is shown
    // with the failure and stays open, unsaved, so that the next successful save writes it.
    void openMostRecentOrNew();
    void startNewConversation();
    void setLockedConversationID(std::optional<QUuid> id);
    // A message that could not be saved goes back into the composer: its text and attachment.
    void returnToComposer(const QString& text, const std::optional<ImportedAttachment>& attachment);

    // The turn: started on the main thread, routed and streamed on a worker, every event applied
    // here, wound down here. A retry's turn names in `replacing` the earlier reply that its reply
    // replaces once it has words (the retry flow follows it).
    void startTurn(ChatMessage* message, QList<ContextBuilder::HistoryItem> history, bool continuing,
                   std::optional<qint64> maxTokens, std::optional<QString> userText,
                   ChatMessage* replacing = nullptr);
    void beginStreaming(const std::shared_ptr<ChatTurn>& turn);
    void applyTurnEvent(const std::shared_ptr<ChatTurn>& turn, const AgentLoop::Event& event);
    // A web search failed and the user has no own key: whether today's included searches are gone.
    bool includedSearchesUsedUp() const;
    void endTurn(const std::shared_ptr<ChatTurn>& turn, const std::exception_ptr& error);
    void failTurn(const std::shared_ptr<ChatTurn>& turn, const std::exception_ptr& error);
    void windDownTurn(const std::shared_ptr<ChatTurn>& turn);
    // Speaks and announces a delivered reply; the companion is left alone unless `ownsCompanion`.
    void replyDelivered(ChatMessage& message, bool ownsCompanion);
    void finishTurn(const std::shared_ptr<ChatTurn>& turn);
    void applyReplySignal(const ReplyIndicator::Signal& signal, const QUuid& messageID);
    // Whether no turn, or `turn` itself, is the running one: only then may it reset the reply state.
    bool isCurrentOrIdle(const std::shared_ptr<ChatTurn>& turn) const;
    ProofLedger& proofLedger() const;

    ConversationRepository* m_repository;
    AIRequestRouter* m_router;
    SettingsStore* m_settings;
    SpeechRecognitionService* m_speech;
    CompanionViewModel* m_companion;
    Clock* m_clock;
    QPointer<QObject> m_web;
    QPointer<QObject> m_screenGlance;
    std::weak_ptr<ScreenGlancing> m_screenGlancing;  // the same object as m_screenGlance
    QPointer<QObject> m_tools;
    // Speaks and announces replies.
    std::unique_ptr<ReplyAnnouncer> m_announcer;
    // Voice, screen, clipboard and attachments; it keeps the state the three mirrors below show.
    std::unique_ptr<ComposerInputs> m_inputs;
    WebSearchAllowance* m_searchAllowance = nullptr;
    TurnEventSource m_turnEventSource;

    std::function<void(const QString&)> m_forgetVerifiedAttestation;
    std::unique_ptr<ToolApprovalBroker> m_approvals;

    // The Ghost chat, the questions about leaving it and the stores of dropped ones.
    std::unique_ptr<GhostChatFlow> m_ghosts;
    // Held weakly: the repository deletes conversations (Delete All Chats, retention) while one is
    // open, and the controller must never read one that is gone.
    QPointer<Conversation> m_current;
    QMetaObject::Connection m_currentDestroyed;
    QList<ChatMessage*> m_messages;
    // The conversation to reopen once the app lock is lifted.
    std::optional<QUuid> m_lockedConversationID;

    QString m_draft;
    bool m_isWindowInFront = false;
    bool m_isRecordingVoice = false;
    bool m_isResponding = false;
    QHash<QUuid, ReplyIndicator> m_replyIndicators;
    std::shared_ptr<ChatTurn> m_responseTurn;
    int m_turnsInFlight = 0;
    // The turns' workers still running (a stopped turn's worker may still be winding down).
    TurnWorkers m_turnWorkers;
    // The proof-ledger entries the replies were answered under.
    ReplyAttestations m_attestations;
    std::optional<ErrorBanner> m_errorBanner;
    // Which banners a choice of model dismisses.
    std::unique_ptr<ModelChoiceBanners> m_modelChoiceBanners;
    // Deleting a conversation: written first, shown gone only once written.
    std::unique_ptr<ConversationDeletion> m_deletion;
    std::optional<ImportedAttachment> m_pendingAttachment;
    int m_consecutiveSilentCaptures = 0;
    bool m_isGlancingAtScreen = false;
    // Retry of a failed reply, and the save retry with its banner: the save retry saves the store
    // again while its last save failed; gone first, before what it reports to.
    std::unique_ptr<ChatRetryFlow> m_retries;
};
