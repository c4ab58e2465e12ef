#include "chat/ChatViewModel.h"

#include "agent/ScreenGlanceService.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "app/TextSealer.h"
#include "chat/ChatHistory.h"
#include "chat/ChatRetryFlow.h"
#include "chat/ChatTurn.h"
#include "chat/ComposerInputs.h"
#include "chat/ConversationDeletion.h"
#include "chat/ConversationOpening.h"
#include "chat/ErrorPresentation.h"
#include "chat/GhostChatFlow.h"
#include "chat/LegacyModuleConversations.h"
#include "chat/MessageStoring.h"
#include "chat/ModelChoiceBanners.h"
#include "chat/PermissionBanner.h"
#include "chat/ReplyAnnouncer.h"
#include "chat/TurnLauncher.h"
#include "chat/WebSearchAllowance.h"
#include "companion/CompanionViewModel.h"
#include "providers/AIRequestRouter.h"
#include "providers/PrivateCloudStatus.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/Log.h"

#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// How long a closing chat waits for its stopped turns' workers to return.
constexpr std::chrono::milliseconds turnWorkerWaitLimit{2000};
}  // namespace

ChatViewModel::ChatViewModel(ConversationRepository& repository, AIRequestRouter& router, SettingsStore& settings,
                             SpeechRecognitionService& speech, TextToSpeechService& tts, DocumentImporting& documents,
                             NotificationService& notifications, CompanionViewModel& companion, Clock& clock,
                             QObject* parent)
    : QObject(parent),
      m_repository(&repository),
      m_router(&router),
      m_settings(&settings),
      m_speech(&speech),
      m_companion(&companion),
      m_clock(&clock),
      m_announcer(std::make_unique<ReplyAnnouncer>(settings, tts, notifications, companion, clock)),
      m_approvals(std::make_unique<ToolApprovalBroker>(clock))
{
    ModelChoiceBanners::Session bannerSession;
    bannerSession.errorBanner = [this]() -> const std::optional<ErrorBanner>& { return m_errorBanner; };
    bannerSession.setErrorBanner = [this](const std::optional<ErrorBanner>& banner) { setErrorBanner(banner); };
    m_modelChoiceBanners = std::make_unique<ModelChoiceBanners>(std::move(bannerSession), router, settings);
    ComposerInputs::Session session;
    session.draft = [this] { return m_draft; };
    session.setDraft = [this](const QString& draft) { setDraft(draft); };
    session.send = [this] { send(); };
    session.sendMessage = [this](const QString& text, const std::optional<ImportedAttachment>& attachment) {
        sendMessage(text, attachment);
    };
    session.sealingRefused = [this](const QString& content, const std::optional<ImportedAttachment>& attachment) {
        return sealingRefused(content, attachment);
    };
    session.pendingAttachment = [this] { return m_pendingAttachment; };
    session.setPendingAttachment = [this](const std::optional<ImportedAttachment>& a) { setPendingAttachment(a); };
    session.setErrorBanner = [this](const std::optional<ErrorBanner>& banner) { setErrorBanner(banner); };
    session.applyError = [this](const std::exception_ptr& error) { applyError(error); };
    session.showScreenGlanceFailure = [this](const std::exception_ptr& error, bool autoSummarize) {
        showScreenGlanceFailure(error, autoSummarize);
    };
    session.stopSpeaking = [this] { m_announcer->stopSpeaking(); };
    m_inputs = std::make_unique<ComposerInputs>(std::move(session), router, settings, speech, companion, documents);
    // The inputs keep the capture's and the glance's state; the controller shows it as its own.
    connect(m_inputs.get(), &ComposerInputs::isRecordingVoiceChanged, this, [this](bool recording) {
        m_isRecordingVoice = recording;
        Q_EMIT isRecordingVoiceChanged(recording);
    });
    connect(m_inputs.get(), &ComposerInputs::isGlancingAtScreenChanged, this, [this](bool glancing) {
        m_isGlancingAtScreen = glancing;
        Q_EMIT isGlancingAtScreenChanged(glancing);
    });
    connect(m_inputs.get(), &ComposerInputs::screenCaptured, this, &ChatViewModel::screenGlanceCaptured);
    connect(m_inputs.get(), &ComposerInputs::consecutiveSilentCapturesChanged, this, [this](int count) {
        m_consecutiveSilentCaptures = count;
        Q_EMIT consecutiveSilentCapturesChanged(count);
    });
    connect(m_approvals.get(), &ToolApprovalBroker::pendingChanged, this, &ChatViewModel::pendingApprovalChanged);
    connect(m_approvals.get(), &ToolApprovalBroker::approvalExpired, this, &ChatViewModel::approvalExpired);
    // The running turn's tool line follows the card: waiting for the user's OK, then running.
    connect(m_approvals.get(), &ToolApprovalBroker::approvalAsked, this, [this](const AIToolCall& call) {
        if (m_responseTurn)
            m_responseTurn->approvalAsked(call);
    });
    connect(m_approvals.get(), &ToolApprovalBroker::approvalAnswered, this,
            [this](const AIToolCall& call, ApprovalAnswer answer) {
                if (m_responseTurn)
                    m_responseTurn->approvalAnswered(call, answer != ApprovalAnswer::declined);
            });
    m_approvals->setContextSource([this] {
        const WebAccessService* service = web();
        return ToolApprovalBroker::Context{m_isWindowInFront, service && service->hasOwnSearchKey()};
    });

    GhostChatFlow::Session ghostSession;
    ghostSession.current = [this] { return m_current; };
    ghostSession.setCurrent = [this](Conversation* conversation) { setCurrent(conversation); };
    ghostSession.refreshMessages = [this] { refreshMessages(); };
    ghostSession.openNewConversation = [this] { openNewConversation(); };
    ghostSession.stopResponding = [this] { stopResponding(); };
    ghostSession.turnsInFlight = [this] { return m_turnsInFlight; };
    ghostSession.pendingAttachment = [this] { return m_pendingAttachment; };
    ghostSession.setPendingAttachment = [this](const std::optional<ImportedAttachment>& a) { setPendingAttachment(a); };
    ghostSession.clearErrorBanner = [this] { setErrorBanner(std::nullopt); };
    ghostSession.applyError = [this](const std::exception_ptr& error) { applyError(error); };
    m_ghosts = std::make_unique<GhostChatFlow>(std::move(ghostSession), repository, notifications, clock);
    connect(m_ghosts.get(), &GhostChatFlow::ghostChanged, this, &ChatViewModel::ghostChanged);
    connect(m_ghosts.get(), &GhostChatFlow::pendingModeOffChanged, this, &ChatViewModel::pendingGhostModeOffChanged);
    connect(m_ghosts.get(), &GhostChatFlow::saveWhenTurnEndsChanged, this, &ChatViewModel::ghostSaveWhenTurnEndsChanged);
    connect(m_ghosts.get(), &GhostChatFlow::pendingDepartureChanged, this, &ChatViewModel::pendingGhostDepartureChanged);
    ChatRetryFlow::Session retrySession;
    retrySession.current = [this] { return m_current.data(); };
    retrySession.messages = [this]() -> const QList<ChatMessage*>& { return m_messages; };
    retrySession.repository = [this]() -> ConversationRepository& { return activeRepository(); };
    retrySession.isResponding = [this] { return m_isResponding; };
    retrySession.refreshMessages = [this] { refreshMessages(); };
    retrySession.errorBanner = [this]() -> const std::optional<ErrorBanner>& { return m_errorBanner; };
    retrySession.setErrorBanner = [this](const std::optional<ErrorBanner>& banner) { setErrorBanner(banner); };
    retrySession.startTurn = [this](ChatMessage* reply, QList<ContextBuilder::HistoryItem> history, ChatMessage* earlier) {
        setIsResponding(true);
        m_companion->setState(CompanionState::thinking);
        startTurn(reply, std::move(history), false, std::nullopt, std::nullopt, earlier);
    };
    m_retries = std::make_unique<ChatRetryFlow>(std::move(retrySession), repository, companion, clock);
    ConversationDeletion::Session deletionSession;
    deletionSession.current = [this] { return m_current.data(); };
    deletionSession.isGhostOpen = [this] { return isGhostOpen(); };
    deletionSession.setCurrent = [this](Conversation* conversation) { setCurrent(conversation); };
    deletionSession.stopResponding = [this] { stopResponding(); };
    deletionSession.discardGhostChat = [this] { discardGhostChat(); };
    deletionSession.afterOpenConversationWent = [this] {
        openMostRecentOrNew();
        setPendingAttachment(std::nullopt);
        refreshMessages();
    };
    deletionSession.applyError = [this](const std::exception_ptr& error) { applyError(error); };
    deletionSession.bannerMessage = [this] { return m_errorBanner ? std::optional(m_errorBanner->message) : std::nullopt; };
    deletionSession.clearBanner = [this] { setErrorBanner(std::nullopt); };
    m_deletion = std::make_unique<ConversationDeletion>(std::move(deletionSession), repository);
    loadInitialConversation();
}

ChatViewModel::~ChatViewModel()
{
    // The Ghost chat's conversation goes with the members below: its end is no news any more.
    disconnect(m_currentDestroyed);
    // A waiting tool call is declined rather than left to its turn's stop.
    m_approvals.reset();
    // A running glance stops; the outcomes of glances and images in preparation are dropped.
    m_inputs.reset();
    // A running turn's worker must not outlive what it reports to; its outcome is dropped, and
    // its held writes and saves do nothing any more.
    if (m_responseTurn) {
        m_responseTurn->cancelled = true;
        m_responseTurn->task.cancel();
    }
    // The workers route and stream through the router, which the owner destroys after the
    // controller: stopped workers return within moments, and are waited for.
    if (!m_turnWorkers.waitUntilReturned(turnWorkerWaitLimit))
        Log::app().error(u"A stopped chat turn was still running when the chat closed");
}

QString ChatViewModel::continuePrompt() { return ChatHistory::continuePrompt(); }

QString ChatViewModel::attachmentOnlyPrompt() { return u"Summarize this document."_s; }

Conversation* ChatViewModel::currentConversation() const { return m_current.data(); }

std::optional<QUuid> ChatViewModel::currentConversationID() const
{
    // One read of the guarded pointer: its test and its use see the same conversation.
    const Conversation* current = m_current.data();
    return current ? std::optional<QUuid>(current->id()) : std::nullopt;
}

bool ChatViewModel::isGhostOpen() const { return m_ghosts->isOpen(); }

ConversationRepository& ChatViewModel::activeRepository() const
{
    return isGhostOpen() ? *m_ghosts->repository() : *m_repository;
}

WebAccessService* ChatViewModel::web() const { return qobject_cast<WebAccessService*>(m_web.data()); }
void ChatViewModel::setWeb(WebAccessService* web) { m_web = web; }
ScreenGlanceService* ChatViewModel::screenGlance() const
{
    return qobject_cast<ScreenGlanceService*>(m_screenGlance.data());
}
void ChatViewModel::setVoiceCapturing(VoiceCapturing* capturing) { m_inputs->setVoiceCapturing(capturing); }

void ChatViewModel::setVoiceBreadcrumbs(std::function<void(const QString&)> write)
{
    m_inputs->setVoiceBreadcrumbs(std::move(write));
}

ToolRegistry* ChatViewModel::toolRegistry() const { return qobject_cast<ToolRegistry*>(m_tools.data()); }

// MARK: - Tool approvals

void ChatViewModel::installToolRegistryHandlers(ToolRegistry& tools)
{
    m_tools = &tools;
    m_approvals->installApprovalHandlers(tools);
    const QPointer<ChatViewModel> weak(this);
    tools.setPermissionAttentionHandler([weak](const UserPresentableError& error) {
        ChatViewModel* const self = weak.data();
        if (!self)
            return;
        self->setErrorBanner(PermissionBanner::of(error));
        self->m_companion->flash(CompanionState::error, 2s);
    });
}

void ChatViewModel::requestApproval(const AIToolCall& call, const AITool& tool, bool offersChatWideYes,
                                    std::function<void(ApprovalAnswer)> answer, std::stop_token waiterGone)
{
    m_approvals->request(call, tool, offersChatWideYes, std::move(answer), std::move(waiterGone));
}

void ChatViewModel::resolveApproval(ApprovalAnswer answer) { m_approvals->resolve(answer); }

const std::optional<ChatViewModel::ApprovalRequest>& ChatViewModel::pendingApproval() const
{
    return m_approvals->pending();
}

void ChatViewModel::setReplySpeaking(ReplySpeaking* speaking)
{
    m_announcer->setSpeaking(speaking);
}

void ChatViewModel::setReplyNotifying(ReplyNotifying* notifying)
{
    m_announcer->setNotifying(notifying);
}

const std::function<void(const ChatViewModel::ApprovalRequest&)>& ChatViewModel::onNeedsAttention() const
{
    return m_approvals->onNeedsAttention();
}

void ChatViewModel::setOnNeedsAttention(std::function<void(const ApprovalRequest&)> callback)
{
    m_approvals->setOnNeedsAttention(std::move(callback));
}

const std::function<void()>& ChatViewModel::onApprovalResolved() const { return m_approvals->onApprovalResolved(); }

void ChatViewModel::setOnApprovalResolved(std::function<void()> callback)
{
    m_approvals->setOnApprovalResolved(std::move(callback));
}

void ChatViewModel::setIsWindowInFront(bool inFront)
{
    if (m_isWindowInFront == inFront)
        return;
    m_isWindowInFront = inFront;
    Q_EMIT isWindowInFrontChanged(inFront);
}

// MARK: - Composer and sending

void ChatViewModel::setDraft(const QString& draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged(draft);
}

bool ChatViewModel::canSend() const
{
    return (!m_draft.trimmed().isEmpty() || m_pendingAttachment) && !m_isResponding;
}

void ChatViewModel::send()
{
    if (!canSend())
        return;
    const QString text = m_draft.trimmed();
    const std::optional<ImportedAttachment> attachment = m_pendingAttachment;
    // Refused before the composer is cleared: the draft and the attachment stay for a retry.
    if (sealingRefused(text.isEmpty() ? attachmentOnlyPrompt() : text, attachment))
        return;
    setDraft(QString());
    setPendingAttachment(std::nullopt);
    sendMessage(text, attachment);
}

bool ChatViewModel::sealingRefused(const QString& content, const std::optional<ImportedAttachment>& attachment)
{
    // While the app lock is on the local data is closed by design; the refusal is for a data key
    // that cannot be read (a damaged or missing keychain entry).
    if (LocalDataVault::isDataLocked())
        return false;
    const TextSealer& sealer = activeRepository().context().sealer();
    if (sealer.seal(content) && (!attachment || sealer.seal(attachment->filename)))
        return false;
    Log::persistence().error(u"A message could not be sealed; nothing was stored or sent");
    setErrorBanner(ChatBanners::messageNotSealed());
    m_companion->flash(CompanionState::error, 2s);
    return true;
}

void ChatViewModel::sendMessage(const QString& text, const std::optional<ImportedAttachment>& attachment)
{
    if (!m_current)
        return;
    const QString content = text.isEmpty() ? attachmentOnlyPrompt() : text;
    // A message that cannot be sealed is never stored with empty text, and no turn starts.
    if (sealingRefused(content, attachment))
        return;
    setErrorBanner(std::nullopt);
    m_announcer->stopSpeaking();
    ConversationRepository& repository = activeRepository();
    MessageStoring::SentTurn sent;
    try {
        sent = MessageStoring::appendUserTurn(repository, m_current, content, attachment, m_messages, m_clock->now());
    } catch (const PersistenceError& error) {
        // Not sent: nothing of it stays in the conversation, and the message is back in the box.
        returnToComposer(text, attachment);
        setErrorBanner(ChatBanners::messageNotSaved(error));
        m_companion->flash(CompanionState::error, 2s);
        return;
    } catch (...) {
        returnToComposer(text, attachment);
        applyError(std::current_exception());
        return;
    }
    ChatMessage* userMessage = sent.message;
    ChatMessage* placeholder = sent.reply;
    refreshMessages();

    QList<ContextBuilder::HistoryItem> history =
        ChatHistory::forSending(m_messages, userMessage, placeholder, attachment, content);
    setIsResponding(true);
    m_companion->setState(CompanionState::thinking);
    startTurn(placeholder, history, false, std::nullopt, content);
}

void ChatViewModel::returnToComposer(const QString& text, const std::optional<ImportedAttachment>& attachment)
{
    // Whatever was typed meanwhile stays, after the returned text.
    if (!text.isEmpty())
        setDraft(m_draft.trimmed().isEmpty() ? text : text + u"\n\n"_s + m_draft);
    if (attachment && !m_pendingAttachment)
        setPendingAttachment(attachment);
}

// MARK: - The turn

void ChatViewModel::startTurn(ChatMessage* message, QList<ContextBuilder::HistoryItem> history, bool continuing,
                              std::optional<qint64> maxTokens, std::optional<QString> userText, ChatMessage* replacing)
{
    ++m_turnsInFlight;
    auto turn = std::make_shared<ChatTurn>(*message, activeRepository(), continuing, m_clock->now(),
                                           proofLedger().snapshot());
    turn->replacing = replacing;
    setReplyIndicators({{message->id(), ReplyIndicator::dots(turn->start)}});

    const TurnLauncher::Chat chat{m_current, ChatRetryFlow::answeredIn(m_messages, replacing),
                                  activeRepository().context().documents(), isGhostOpen()};
    // The settings are read here, on the main thread, once for the whole turn.
    ChatTurnRouting::Request routing{TurnLauncher::request(chat, message, continuing, std::move(history), maxTokens),
                                     m_router->routingSettings(), std::move(userText),
                                     TurnLauncher::chatID(m_current), turn->token};
    // The registry's runner, taken here: the worker never reaches the registry, which may go away
    // while the turn runs.
    ToolRegistry* registry = toolRegistry();
    std::shared_ptr<ToolRegistry::Runner> tools = registry ? registry->runner() : nullptr;
    const QPointer<ChatViewModel> self(this);
    TurnLauncher::Hooks hooks{[self, turn] { if (self) self->beginStreaming(turn); },
                              [self, turn](const AgentLoop::Event& event) { if (self) self->applyTurnEvent(turn, event); },
                              [self, turn](const std::exception_ptr& error) { if (self) self->endTurn(turn, error); }};
    turn->task = TurnLauncher::launch(this, *m_router, std::move(tools), m_turnEventSource, std::move(routing),
                                      m_turnWorkers.enter(), std::move(hooks));
    setResponseTurn(turn);
}

void ChatViewModel::beginStreaming(const std::shared_ptr<ChatTurn>& turn)
{
    turn->beginStreaming(m_clock->monotonicNow());
}

void ChatViewModel::applyTurnEvent(const std::shared_ptr<ChatTurn>& turn, const AgentLoop::Event& event)
{
    const ChatTurn::Effect effect = turn->apply(event, *m_clock);
    m_retries->turnProgressed(*turn);
    if (effect.indicator)
        applyReplySignal(*effect.indicator, turn->messageID);
    if (effect.toolStarted)
        m_companion->setState(CompanionState::thinking);
    if (effect.webSearchFailed && includedSearchesUsedUp())
        setErrorBanner(ChatBanners::searchesUsedUp());
}

bool ChatViewModel::includedSearchesUsedUp() const
{
    // Never for a user who searches with an own key.
    if (m_searchAllowance) {
        return !m_searchAllowance->hasOwnSearchKey() && m_searchAllowance->builtInSearchesRemainingToday() <= 0;
    }
    if (const WebAccessService* service = web())
        return !service->hasOwnSearchKey() && service->builtInSearchesRemaining() <= 0;
    return false;
}

void ChatViewModel::endTurn(const std::shared_ptr<ChatTurn>& turn, const std::exception_ptr& error)
{
    // A turn the user stopped ends "cancelled" with its text so far, whatever its worker ended with.
    if (error && !turn->cancelled) {
        failTurn(turn, error);
        return;
    }
    // A retry stopped before its reply had words gives the earlier reply back.
    if (turn->cancelled)
        m_retries->withdraw(*turn);
    ChatMessage* message = turn->message;
    if (!message) {
        windDownTurn(turn);
        return;
    }
    turn->flushText();
    if (turn->cancelled) {
        message->setStatus(MessageStatus::cancelled);
        if (isCurrentOrIdle(turn))
            m_companion->returnToIdle();
    } else if (!turn->replyText.isEmpty()) {
        message->setStatus(MessageStatus::delivered);
        replyDelivered(*message, isCurrentOrIdle(turn));
    } else {
        failTurn(turn, std::make_exception_ptr(ProviderError::emptyResponse()));
        return;
    }
    // The reply's own store: the chat open now may be another one (a Ghost chat started meanwhile).
    try {
        turn->repository->save();
    } catch (...) {
        // The changes stay pending and reach the store with the next successful save.
    }
    windDownTurn(turn);
}

void ChatViewModel::failTurn(const std::shared_ptr<ChatTurn>& turn, const std::exception_ptr& thrown)
{
    // A cancellation at any depth is a cancellation, never a failure shown to the user.
    const std::exception_ptr error = isCancellation(thrown) ? std::make_exception_ptr(ProviderError::cancelled())
                                                            : turnFailure(thrown, turn->textArrived);
    bool cancelled = false;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        cancelled = providerError.kind() == ProviderError::Kind::cancelled;
    } catch (...) {
    }
    const ErrorPresentation presentation = errorPresentation(error, m_router->chatSource());
    // A retry that ended before its reply had words leaves the earlier reply as it was, and its
    // own reply goes.
    m_retries->withdraw(*turn);
    // Every piece of text that arrived stays with the reply, also the one still held for its write.
    turn->flushText();
    if (ChatMessage* message = turn->message) {
        message->setStatus(cancelled ? MessageStatus::cancelled : MessageStatus::failed);
        message->setErrorMessage(presentation.message);
        try {
            turn->repository->save();
        } catch (...) {
        }
    }
    if (cancelled) {
        if (isCurrentOrIdle(turn))
            m_companion->returnToIdle();
    } else {
        applyError(error);
        m_announcer->failed(presentation.message, m_isWindowInFront);
    }
    windDownTurn(turn);
}

void ChatViewModel::windDownTurn(const std::shared_ptr<ChatTurn>& turn)
{
    refreshMessages();
    // After the turn's end has saved: the reply's place is saved with it.
    m_attestations.link(*turn, proofLedger().snapshot());
    finishTurn(turn);
}

void ChatViewModel::replyDelivered(ChatMessage& message, bool ownsCompanion)
{
    const ReplyAnnouncer::OpenChat open{m_isWindowInFront, currentConversationID(), isGhostOpen()};
    m_announcer->delivered(message.content(), ownsCompanion, open);
}

std::optional<ProofLedger::Entry> ChatViewModel::attestationEntry(const QUuid& messageID) const
{
    return m_attestations.entry(messageID, proofLedger().snapshot());
}

void ChatViewModel::finishTurn(const std::shared_ptr<ChatTurn>& turn)
{
    ReplyIndicator::Signal last = ReplyIndicator::Signal::finished();
    if (const ChatMessage* message = turn->message) {
        if (message->status() == MessageStatus::failed)
            last = ReplyIndicator::Signal::failed();
        else if (message->status() == MessageStatus::cancelled)
            last = ReplyIndicator::Signal::cancelled();
    } else if (turn->cancelled) {
        last = ReplyIndicator::Signal::cancelled();
    }
    applyReplySignal(last, turn->messageID);
    // Only the running turn (or the last one, once stopped) resets the reply state: a stopped turn
    // that ends late leaves a newer one running.
    if (isCurrentOrIdle(turn)) {
        // A card the ended turn left waiting has nobody to answer to.
        if (m_approvals->isWaiting())
            m_approvals->resolve(ApprovalAnswer::declined);
        setIsResponding(false);
        setResponseTurn(nullptr);
    }
    --m_turnsInFlight;
    if (m_turnsInFlight == 0)
        m_ghosts->turnsEnded();
}

void ChatViewModel::applyReplySignal(const ReplyIndicator::Signal& signal, const QUuid& messageID)
{
    const auto found = m_replyIndicators.find(messageID);
    if (found == m_replyIndicators.end())
        return;
    const ReplyIndicator next = found->next(signal);
    if (next == *found)
        return;
    *found = next;
    Q_EMIT replyIndicatorsChanged();
}

bool ChatViewModel::isCurrentOrIdle(const std::shared_ptr<ChatTurn>& turn) const
{
    return !m_responseTurn || m_responseTurn == turn;
}

ProofLedger& ChatViewModel::proofLedger() const { return m_router->proofLedger(); }

std::optional<QString> ChatViewModel::streamingText(const QUuid& messageID) const
{
    if (!m_responseTurn || m_responseTurn->messageID != messageID || !m_responseTurn->message)
        return std::nullopt;
    return m_responseTurn->writtenText;
}

void ChatViewModel::stopResponding()
{
    // A card still waiting is declined before the turn is cancelled.
    if (m_approvals->isWaiting())
        m_approvals->resolve(ApprovalAnswer::declined);
    if (m_responseTurn) {
        // A retry stopped before its reply had words gives the earlier reply back at once (a quit
        // saves the store right after).
        m_retries->withdraw(*m_responseTurn);
        // The text streamed so far is in the message at once (a keep may copy it right away).
        if (ChatMessage* message = m_responseTurn->message; message && !m_responseTurn->replyText.isEmpty()
            && message->content() != m_responseTurn->replyText)
            message->setContent(m_responseTurn->replyText);
        // A call whose card had not come up yet was never allowed either.
        m_responseTurn->settleWaitingLine();
        m_responseTurn->cancelled = true;
        m_responseTurn->task.cancel();
        setResponseTurn(nullptr);
    }
    setIsResponding(false);
    m_companion->returnToIdle();
}

void ChatViewModel::stopRespondingForQuit()
{
    if (m_responseTurn)
        m_responseTurn->stopForQuit();
    stopResponding();
}

void ChatViewModel::continueReply(ChatMessage* message)
{
    if (m_isResponding || !message)
        return;
    if (message->hitTokenLimit() != true)
        return;
    // A reply whose stored text does not open (damaged) is not continued: the continuation would
    // be written over the bytes that are all that is left of it.
    if (message->openedContent().failure)
        return;
    message->setHitTokenLimit(std::nullopt);
    QList<ContextBuilder::HistoryItem> history = ChatHistory::forContinuing(m_messages, message);
    setErrorBanner(std::nullopt);
    setIsResponding(true);
    m_companion->setState(CompanionState::thinking);
    startTurn(message, std::move(history), true, m_router->continueTokenBudget(), std::nullopt);
}

void ChatViewModel::retryLastTurn() { m_retries->retryLastTurn(); }

void ChatViewModel::restartLocalModelAndRetry(bool succeeded, const std::optional<QString>& failureMessage)
{
    m_retries->restartLocalModelAndRetry(succeeded, failureMessage);
    // The local model still does not answer.
    if (!succeeded)
        m_modelChoiceBanners->bannerSaysModelDidNotAnswer();
}

// MARK: - Error banner

void ChatViewModel::setErrorBanner(const std::optional<ErrorBanner>& banner)
{
    if (m_errorBanner == banner)
        return;
    m_errorBanner = banner;
    m_modelChoiceBanners->bannerReplaced();
    Q_EMIT errorBannerChanged();
}

void ChatViewModel::applyError(const std::exception_ptr& error)
{
    setErrorBanner(chatTurnBanner(error, m_router->chatSource(), m_settings->baseURLString()));
    m_modelChoiceBanners->bannerShownFor(error);
    m_companion->flash(CompanionState::error, 2s);
}

void ChatViewModel::showScreenGlanceFailure(const std::exception_ptr& error, bool autoSummarize)
{
    setErrorBanner(screenGlanceBanner(error, autoSummarize));
    m_companion->flash(CompanionState::error, 2s);
}

// MARK: - Composer inputs

void ChatViewModel::beginVoiceInput() { m_inputs->beginVoiceInput(); }

void ChatViewModel::endVoiceInput() { m_inputs->endVoiceInput(); }

void ChatViewModel::cancelVoiceInput() { m_inputs->cancelVoiceInput(); }

void ChatViewModel::askAboutClipboard() { m_inputs->askAboutClipboard(); }

void ChatViewModel::beginScreenGlance(bool autoSummarize, std::function<void()> onCaptured)
{
    // A new look answers for itself: the banner of the last one's failure goes as it starts (as its
    // Retry does), so a failure that comes again is shown, and said, again.
    if (!m_isGlancingAtScreen && !m_screenGlancing.expired() && m_errorBanner
        && m_errorBanner->retry.kind == ErrorBanner::Retry::Kind::glance)
        setErrorBanner(std::nullopt);
    m_inputs->beginScreenGlance(m_screenGlancing.lock(), autoSummarize, std::move(onCaptured));
}

void ChatViewModel::setAttachmentImporting(AttachmentImporting* importing)
{
    m_inputs->setAttachmentImporting(importing);
}

bool ChatViewModel::pasteImage() { return m_inputs->pasteImage(); }

bool ChatViewModel::attachDocument(const QUrl& file) { return m_inputs->attachDocument(file); }

void ChatViewModel::attachAndSummarize(const QUrl& file) { m_inputs->attachAndSummarize(file); }

void ChatViewModel::afterImageAttached() { m_inputs->afterImageAttached(); }

// MARK: - Quick actions

void ChatViewModel::runQuickAction(QuickAction action)
{
    if (!m_pendingAttachment || sealingRefused(prompt(action), m_pendingAttachment))
        return;
    const ImportedAttachment attachment = *m_pendingAttachment;
    setPendingAttachment(std::nullopt);
    sendMessage(prompt(action), attachment);
}

// MARK: - Conversations

void ChatViewModel::loadInitialConversation()
{
    openNewConversation();
    try {
        m_repository->removeEmptyConversations(currentConversationID());
    } catch (const std::exception&) {
        Log::persistence().error(u"Could not remove the empty conversations at start-up");
    }
    cleanUpLegacyModuleConversations();
    nameUntitledConversations();
    refreshMessages();
}

void ChatViewModel::nameUntitledConversations()
{
    try {
        m_repository->nameUntitledConversations();
    } catch (...) {
        // The titles stay set in memory and are written with the next successful save.
        applyError(std::current_exception());
    }
}

void ChatViewModel::newConversation()
{
    const QPointer<ChatViewModel> self(this);
    leaveGhostChatThen([self] {
        if (self)
            self->startNewConversation();
    });
}

void ChatViewModel::startNewConversation()
{
    stopResponding();
    // Cleared first, so that a new chat that cannot be saved leaves its error in view.
    setPendingAttachment(std::nullopt);
    setErrorBanner(std::nullopt);
    // A conversation the store no longer holds is not reused; a deleted one (every chat was just
    // deleted) left nothing open.
    const Conversation* current = m_current.data();
    const bool gone = current && !isGhostOpen() && !m_repository->conversation(current->id());
    if (!current || gone || !current->messages().isEmpty())
        openNewConversation();
    refreshMessages();
    Q_EMIT newConversationStarted();
}

void ChatViewModel::openConversation(const std::optional<QUuid>& id)
{
    if (!id)
        return;
    Conversation* found = m_repository->conversation(*id);
    if (!found)
        return;
    const QPointer<ChatViewModel> self(this);
    const QPointer<Conversation> target(found);
    leaveGhostChatThen([self, target] {
        if (self && target)
            self->setCurrent(target);
    });
}

QList<ChatViewModel::ConversationSummary> ChatViewModel::conversationSummaries() const
{
    return ConversationSidebar::rows(*m_repository, m_settings->repository());
}

void ChatViewModel::deleteConversation(const QUuid& id) { m_deletion->deleteConversation(id); }

QSet<QUuid> ChatViewModel::legacyModuleConversationIDs() const
{
    return LegacyModuleConversations::legacyModuleConversationIDs(m_settings->repository());
}

void ChatViewModel::cleanUpLegacyModuleConversations()
{
    LegacyModuleConversations::cleanUpLegacyModuleConversations(*m_repository, m_settings->repository());
}

void ChatViewModel::hideForAppLock()
{
    stopResponding();
    // Neither the Ghost-off question nor a deferred keep outlasts the lock.
    m_ghosts->stayInGhostMode();
    const std::optional<QUuid> remembered = currentConversationID();
    setCurrent(nullptr);
    setPendingAttachment(std::nullopt);
    setLockedConversationID(remembered);
}

void ChatViewModel::restoreAfterAppLock()
{
    const std::optional<QUuid> remembered = m_lockedConversationID;
    setLockedConversationID(std::nullopt);
    // Chats made while locked have a blank title: they are named before the list shows them.
    nameUntitledConversations();
    if (Conversation* found = ConversationOpening::remembered(*m_repository, m_ghosts->conversation(), remembered))
        setCurrent(found);
    else
        openMostRecentOrNew();
    cleanUpLegacyModuleConversations();
    refreshMessages();
}

// MARK: - The Ghost chat

bool ChatViewModel::ghostHasMessages() const { return m_ghosts->hasMessages(); }

Conversation* ChatViewModel::ghostConversation() const { return m_ghosts->conversation(); }

bool ChatViewModel::canStartGhostChat() const { return m_ghosts->canStart(); }

ChatViewModel::GhostExplainer ChatViewModel::ghostExplainer() const { return m_ghosts->explainer(); }

void ChatViewModel::setGhostMode(bool on) { m_ghosts->setMode(on); }

void ChatViewModel::newGhostChat() { m_ghosts->startNew(); }

void ChatViewModel::keepGhostChat(const GhostModeOffQuestion& question) { m_ghosts->keep(question); }

void ChatViewModel::stayInGhostMode() { m_ghosts->stayInGhostMode(); }

void ChatViewModel::dismissGhostModeOff() { m_ghosts->dismissModeOff(); }

std::optional<QUuid> ChatViewModel::saveGhostChatAsNormal() { return m_ghosts->saveAsNormal(); }

void ChatViewModel::endGhostChat() { m_ghosts->end(); }

void ChatViewModel::discardGhostChat() { m_ghosts->discard(); }

void ChatViewModel::leaveGhostChatThen(std::function<void()> then) { m_ghosts->leaveThen(std::move(then)); }

void ChatViewModel::dropGhostChatAndDepart(const GhostDeparture& departure) { m_ghosts->dropAndDepart(departure); }

void ChatViewModel::keepGhostChatAndDepart(const GhostDeparture& departure)
{
    // The Ghost chat is kept and left at once: its unsent words go with it, never into the chat
    // opened next.
    const bool wasOpen = isGhostOpen();
    const std::optional<ImportedAttachment> attachment = wasOpen ? m_pendingAttachment : std::nullopt;
    if (wasOpen)
        holdGhostComposer();
    // A keep that failed leaves the Ghost chat open: what was in its composer comes back.
    if (!m_ghosts->keepAndDepart(departure) && isGhostOpen())
        returnToComposer(m_ghosts->takeHeldDraft(), attachment);
}

void ChatViewModel::cancelGhostDeparture() { m_ghosts->cancelDeparture(); }

const std::optional<ChatViewModel::GhostModeOffQuestion>& ChatViewModel::pendingGhostModeOff() const
{
    return m_ghosts->pendingModeOff();
}

const std::optional<ChatViewModel::GhostModeOffQuestion>& ChatViewModel::ghostSaveWhenTurnEnds() const
{
    return m_ghosts->saveWhenTurnEnds();
}

const std::optional<ChatViewModel::GhostDeparture>& ChatViewModel::pendingGhostDeparture() const
{
    return m_ghosts->pendingDeparture();
}

qsizetype ChatViewModel::retiredGhostCount() const { return m_ghosts->retiredCount(); }

void ChatViewModel::setLockedConversationID(std::optional<QUuid> id)
{
    if (m_lockedConversationID == id)
        return;
    m_lockedConversationID = id;
    Q_EMIT lockedConversationIDChanged();
}

// MARK: - Observable setters

void ChatViewModel::setCurrent(Conversation* conversation)
{
    if (m_current == conversation) {
        refreshMessages();
        return;
    }
    // The Ghost chat's unsent words go with it: held while another chat is open, back when it
    // opens again, gone when it goes; its pending attachment is dropped. Both stay in the composer
    // when it is kept and its saved copy opens in its place. Opening a Ghost chat from a saved one
    // carries the composer's words along, as before.
    const Conversation* ghost = m_ghosts->conversation();
    const bool wasGhost = ghost && m_current == ghost;
    const bool becomesGhost = ghost && conversation == ghost;
    const bool keptCopy = ghost && conversation && conversation->id() == ghost->id();
    if (wasGhost && !keptCopy)
        holdGhostComposer();
    disconnect(m_currentDestroyed);
    m_currentDestroyed = {};
    m_current = conversation;
    if (conversation)
        m_currentDestroyed =
            connect(conversation, &QObject::destroyed, this, &ChatViewModel::currentConversationDestroyed);
    if (becomesGhost)
        returnToComposer(m_ghosts->takeHeldDraft(), std::nullopt);
    Q_EMIT currentConversationChanged();
    refreshMessages();
}

void ChatViewModel::holdGhostComposer()
{
    setPendingAttachment(std::nullopt);
    if (m_draft.isEmpty())
        return;
    m_ghosts->holdDraft(m_draft);
    setDraft(QString());
}

void ChatViewModel::currentConversationDestroyed()
{
    // The weak pointer is already empty; the messages shown were deleted just before it.
    m_currentDestroyed = {};
    m_messages.clear();
    Q_EMIT currentConversationChanged();
    Q_EMIT messagesChanged();
}

void ChatViewModel::refreshMessages()
{
    QList<ChatMessage*> messages = m_current ? m_current->orderedMessages() : QList<ChatMessage*>();
    // Compared element by element: QList's own == hands an empty list's null data to memcmp.
    if (std::ranges::equal(messages, m_messages))
        return;
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

void ChatViewModel::setIsResponding(bool responding)
{
    if (m_isResponding == responding)
        return;
    m_isResponding = responding;
    Q_EMIT isRespondingChanged(responding);
}

void ChatViewModel::setReplyIndicators(QHash<QUuid, ReplyIndicator> indicators)
{
    if (m_replyIndicators == indicators)
        return;
    m_replyIndicators = std::move(indicators);
    Q_EMIT replyIndicatorsChanged();
}

void ChatViewModel::setResponseTurn(std::shared_ptr<ChatTurn> turn)
{
    if (m_responseTurn == turn)
        return;
    m_responseTurn = std::move(turn);
    Q_EMIT responseTaskChanged();
}

void ChatViewModel::setPendingAttachment(const std::optional<ImportedAttachment>& attachment)
{
    if (m_pendingAttachment == attachment)
        return;
    m_pendingAttachment = attachment;
    Q_EMIT pendingAttachmentChanged();
}

void ChatViewModel::openNewConversation()
{
    const auto saveFailed = [this](const std::exception_ptr& error) { applyError(error); };
    setCurrent(ConversationOpening::emptyOrNew(*m_repository, m_clock->now(), saveFailed));
}

void ChatViewModel::openMostRecentOrNew()
{
    const auto saveFailed = [this](const std::exception_ptr& error) { applyError(error); };
    setCurrent(ConversationOpening::mostRecentOrNew(*m_repository, m_clock->now(), saveFailed));
}

void ChatViewModel::setPrivateCloudMode(bool on)
{
    if (!on) {
        m_settings->setHostedChatEnabled(false);
        return;
    }
    const PrivateCloudStatus status = m_router->privateCloudStatus();
    if (status.kind == PrivateCloudStatus::Kind::relayNotSealed || status.kind == PrivateCloudStatus::Kind::ownServiceAdded)
        return;
    if (m_router->lastEnclaveRefusal()) {
        if (m_forgetVerifiedAttestation)
            m_forgetVerifiedAttestation(m_router->privateCloudModel());
        m_router->setLastEnclaveRefusal(std::nullopt);
    }
    m_settings->setHostedChatEnabled(true);
}
