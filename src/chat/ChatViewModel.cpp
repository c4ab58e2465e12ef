#include "chat/ChatViewModel.h"

#include "agent/ScreenGlanceService.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"
#include "app/SettingsStore.h"
#include "app/TextSealer.h"
#include "app/DocumentError.h"
#include "chat/AttachmentImporting.h"
#include "chat/ChatHistory.h"
#include "chat/ChatTurn.h"
#include "chat/ErrorPresentation.h"
#include "chat/GhostChat.h"
#include "chat/ServiceAttachmentImporting.h"
#include "chat/ServiceReplyNotifying.h"
#include "chat/ServiceReplySpeaking.h"
#include "chat/ServiceVoiceCapturing.h"
#include "chat/HistorySensitiveData.h"
#include "chat/LegacyModuleConversations.h"
#include "chat/WebSearchAllowance.h"
#include "companion/CompanionViewModel.h"
#include "providers/AIRequestRouter.h"
#include "providers/PrivateCloudStatus.h"
#include "providers/TextLimits.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "system/NotificationService.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSet>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

ChatViewModel::ChatViewModel(ConversationRepository& repository, AIRequestRouter& router, SettingsStore& settings,
                             SpeechRecognitionService& speech, TextToSpeechService& tts, DocumentImporting& documents,
                             NotificationService& notifications, CompanionViewModel& companion, Clock& clock,
                             QObject* parent)
    : QObject(parent),
      m_repository(&repository),
      m_router(&router),
      m_settings(&settings),
      m_speech(&speech),
      m_tts(&tts),
      m_documents(&documents),
      m_notifications(&notifications),
      m_companion(&companion),
      m_clock(&clock),
      m_ownVoiceCapturing(std::make_unique<ServiceVoiceCapturing>(speech)),
      m_voiceCapturing(m_ownVoiceCapturing.get()),
      m_ownAttachmentImporting(std::make_unique<ServiceAttachmentImporting>()),
      m_attachmentImporting(m_ownAttachmentImporting.get()),
      m_ownSpeaking(std::make_unique<ServiceReplySpeaking>(tts)),
      m_ownNotifying(std::make_unique<ServiceReplyNotifying>()),
      m_speaking(m_ownSpeaking.get()),
      m_notifying(m_ownNotifying.get()),
      m_approvals(std::make_unique<ToolApprovalBroker>(clock))
{
    connect(m_approvals.get(), &ToolApprovalBroker::pendingChanged, this, &ChatViewModel::pendingApprovalChanged);
    m_approvals->setContextSource([this] {
        const WebAccessService* service = web();
        return ToolApprovalBroker::Context{m_isWindowInFront, service && service->hasOwnSearchKey()};
    });
    loadInitialConversation();
}

ChatViewModel::~ChatViewModel()
{
    // A waiting tool call is declined rather than left to its turn's stop.
    m_approvals.reset();
    m_glanceTask.cancel();
    // A running turn's worker must not outlive what it reports to; its outcome is dropped.
    if (m_responseTurn)
        m_responseTurn->task.cancel();
}

QString ChatViewModel::continuePrompt() { return ChatHistory::continuePrompt(); }

QString ChatViewModel::attachmentOnlyPrompt() { return u"Summarize this document."_s; }

std::optional<QUuid> ChatViewModel::currentConversationID() const
{
    return m_current ? std::optional<QUuid>(m_current->id()) : std::nullopt;
}

bool ChatViewModel::isGhostOpen() const { return m_ghost && m_current && m_current == m_ghost->conversation; }

ConversationRepository& ChatViewModel::activeRepository() const
{
    return isGhostOpen() ? *m_ghost->repository : *m_repository;
}

WebAccessService* ChatViewModel::web() const { return qobject_cast<WebAccessService*>(m_web.data()); }
void ChatViewModel::setWeb(WebAccessService* web) { m_web = web; }
ScreenGlanceService* ChatViewModel::screenGlance() const
{
    return qobject_cast<ScreenGlanceService*>(m_screenGlance.data());
}
void ChatViewModel::setVoiceCapturing(VoiceCapturing* capturing)
{
    m_voiceCapturing = capturing ? capturing : m_ownVoiceCapturing.get();
}

void ChatViewModel::setVoiceBreadcrumbs(std::function<void(const QString&)> write)
{
    m_voiceBreadcrumbs = std::move(write);
}

void ChatViewModel::writeVoiceBreadcrumb(const QString& line) const
{
    if (m_voiceBreadcrumbs)
        m_voiceBreadcrumbs(line);
    else
        Log::app().info(u"Voice: %1", Log::pub(line));
}

ToolRegistry* ChatViewModel::toolRegistry() const { return qobject_cast<ToolRegistry*>(m_tools.data()); }

// MARK: - Tool approvals

void ChatViewModel::installToolRegistryHandlers(ToolRegistry& tools)
{
    m_tools = &tools;
    m_approvals->installApprovalHandlers(tools);
    const QPointer<ChatViewModel> self(this);
    tools.setPermissionAttentionHandler([self](const UserPresentableError& error) {
        if (!self)
            return;
        // The glance's own error keeps its recovery button; any other keeps its texts.
        if (const auto* glanceError = dynamic_cast<const ScreenGlanceError*>(&error)) {
            self->showScreenGlanceFailure(std::make_exception_ptr(*glanceError), false);
            return;
        }
        const ErrorBanner banner{error.message(), error.suggestion(), error.isRetryable(), std::nullopt,
                                 ErrorBanner::Retry::glance(false)};
        self->setErrorBanner(banner);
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
    m_speaking = speaking ? speaking : m_ownSpeaking.get();
}

void ChatViewModel::setReplyNotifying(ReplyNotifying* notifying)
{
    m_notifying = notifying ? notifying : m_ownNotifying.get();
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
    m_speaking->stop();
    ConversationRepository& repository = activeRepository();
    const TextSealer& sealer = repository.context().sealer();

    auto* userMessage = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, content, m_clock->now(),
                                        MessageStatus::delivered,
                                        attachment ? std::optional<QUuid>(attachment->id) : std::nullopt,
                                        attachment ? std::optional<QString>(attachment->filename) : std::nullopt);
    try {
        repository.appendMessage(userMessage, m_current);
    } catch (...) {
        applyError(std::current_exception());
        return;
    }
    if (attachment) {
        // The record the message's attachment id points at, in the same store.
        repository.context().insert(new ImportedDocument(sealer, attachment->id, attachment->filename,
                                                         attachment->fileExtension, attachment->fileSizeBytes,
                                                         attachment->characterCount(), attachment->wasTruncated,
                                                         m_clock->now()));
        try {
            repository.save();
        } catch (...) {
            applyError(std::current_exception());
            return;
        }
    }
    refreshMessages();

    ChatMessage* placeholder = makePlaceholder();
    try {
        repository.appendMessage(placeholder, m_current);
    } catch (...) {
        applyError(std::current_exception());
        return;
    }
    refreshMessages();

    QList<ContextBuilder::HistoryItem> history =
        ChatHistory::forSending(m_messages, userMessage, placeholder, attachment, content);
    setIsResponding(true);
    m_companion->setState(CompanionState::thinking);
    startTurn(placeholder, history, false, std::nullopt, content);
}

ChatMessage* ChatViewModel::makePlaceholder()
{
    ConversationRepository& repository = activeRepository();
    // Created after the user message, so that ordering by time keeps the reply below it.
    QDateTime created = m_clock->now();
    if (!m_messages.isEmpty() && created <= m_messages.last()->createdAt())
        created = m_messages.last()->createdAt().addMSecs(1);
    return new ChatMessage(repository.context().sealer(), QUuid::createUuid(), MessageRole::assistant, QString(),
                           created, MessageStatus::pending);
}

// MARK: - The turn

void ChatViewModel::startTurn(ChatMessage* message, QList<ContextBuilder::HistoryItem> history, bool continuing,
                              std::optional<qint64> maxTokens, std::optional<QString> userText)
{
    ++m_turnsInFlight;
    auto turn = std::make_shared<ChatTurn>(*message, activeRepository(), continuing, m_clock->now(),
                                           proofLedger().snapshot());
    setReplyIndicators({{message->id(), ReplyIndicator::dots(turn->start)}});

    QList<ChatMessage*> prior = m_messages;
    if (!continuing)
        prior.removeAll(message);
    const bool ghost = isGhostOpen();

    TurnRequest request;
    request.rollingSummary = m_current ? m_current->rollingSummary() : std::nullopt;
    std::optional<QString> chatID;
    if (m_current)
        chatID = u"chat:"_s + m_current->id().toString(QUuid::WithoutBraces).toUpper();
    QSet<QUuid> imageDocuments;
    for (const ImportedDocument* document : activeRepository().context().documents()) {
        if (document->fileExtension() == ImportedDocument::imageExtension())
            imageDocuments.insert(document->id());
    }
    request.carrying = HistorySensitiveData::sensitiveDataInMessages(prior, imageDocuments);
    for (const SensitiveData kind : AIRequestRouter::sensitiveDataInHistory(history))
        request.carrying.insert(kind);
    request.history = std::move(history);
    request.maxTokens = maxTokens;
    request.memoryEligible = !ghost;

    // The settings are read here, on the main thread, once for the whole turn.
    ChatTurnRouting::Request routing{std::move(request), m_router->routingSettings(), std::move(userText),
                                     std::move(chatID), turn->token};
    AIRequestRouter* router = m_router;
    // The registry's runner, taken here: the worker never reaches the registry, which may go away
    // while the turn runs.
    ToolRegistry* registry = toolRegistry();
    std::shared_ptr<ToolRegistry::Runner> tools = registry ? registry->runner() : nullptr;
    const QPointer<ChatViewModel> self(this);
    auto work = [router, tools, source = m_turnEventSource, routing = std::move(routing), self,
                 turn](std::stop_token stop) mutable {
        // Events reach the main thread in batches, in order: the worker does not wait for each one
        // to be applied, and at most one batch is on its way. Posted calls run in the order they
        // were posted, so every batch is applied before the turn's end.
        struct Pending {
            std::mutex lock;
            std::vector<AgentLoop::Event> events;
            bool posted = false;
        };
        auto pending = std::make_shared<Pending>();
        const auto applyPending = [self, turn, pending] {
            std::vector<AgentLoop::Event> events;
            {
                const std::lock_guard lock(pending->lock);
                events.swap(pending->events);
                pending->posted = false;
            }
            for (const AgentLoop::Event& event : events) {
                if (self)
                    self->applyTurnEvent(turn, event);
            }
        };
        const ChatTurnRouting::Sink sink{
            [&] { MainThread::call([self, turn] { if (self) self->beginStreaming(turn); }, stop); },
            [&](AgentLoop::Event event) {
                bool post = false;
                {
                    const std::lock_guard lock(pending->lock);
                    pending->events.push_back(std::move(event));
                    post = !std::exchange(pending->posted, true);
                }
                if (post)
                    MainThread::post(applyPending);
            }};
        ChatTurnRouting::run(*router, tools, std::move(routing), source, sink, stop);
    };
    turn->task = Task::start(this, std::move(work), [self, turn](TaskOutcome<void> outcome) {
        if (self)
            self->endTurn(turn, outcome.error());
    });
    setResponseTurn(turn);
}

void ChatViewModel::beginStreaming(const std::shared_ptr<ChatTurn>& turn)
{
    turn->beginStreaming(m_clock->monotonicNow());
}

void ChatViewModel::applyTurnEvent(const std::shared_ptr<ChatTurn>& turn, const AgentLoop::Event& event)
{
    const ChatTurn::Effect effect = turn->apply(event, *m_clock);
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
    const std::exception_ptr error =
        isCancellation(thrown) ? std::make_exception_ptr(ProviderError::cancelled()) : thrown;
    bool cancelled = false;
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        cancelled = providerError.kind() == ProviderError::Kind::cancelled;
    } catch (...) {
    }
    const ErrorPresentation presentation = errorPresentation(error);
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
        if (!m_isWindowInFront)
            m_notifying->notifyProviderFailure(presentation.message);
    }
    windDownTurn(turn);
}

void ChatViewModel::windDownTurn(const std::shared_ptr<ChatTurn>& turn)
{
    refreshMessages();
    linkAttestation(turn);
    finishTurn(turn);
}

void ChatViewModel::replyDelivered(ChatMessage& message, bool ownsCompanion)
{
    if (!ownsCompanion) {
        // A newer turn is running and keeps the companion; the reply is still announced.
    } else if (m_settings->voiceOutputEnabled()) {
        m_companion->setState(CompanionState::speaking);
        m_speaking->speak(message.content(), m_settings->voiceIdentifier(), m_settings->speakingRate(),
                          m_settings->speakCodeBlocks());
        watchSpeechEnd();
    } else {
        m_companion->returnToIdle();
    }
    if (!m_isWindowInFront && m_current) {
        if (ownsCompanion)
            m_companion->flash(CompanionState::notification, 2s);
        if (isGhostOpen())
            m_notifying->notifyGhostReply();
        else
            m_notifying->notifyReply(m_current->id());
    }
}

void ChatViewModel::watchSpeechEnd()
{
    const quint64 generation = ++m_speechWatchGeneration;
    const QPointer<ChatViewModel> self(this);
    m_speechWatch = m_clock->startTimer(
        200ms,
        [self, generation] {
            if (!self || self->m_speechWatchGeneration != generation || self->m_speaking->isSpeaking())
                return;
            // This watch is over: later firings do nothing, and the timer goes once this one returned.
            const quint64 over = ++self->m_speechWatchGeneration;
            if (self->m_companion->state() == CompanionState::speaking)
                self->m_companion->returnToIdle();
            MainThread::post([self, over] {
                if (self && self->m_speechWatchGeneration == over)
                    self->m_speechWatch.reset();
            });
        },
        true);
}

void ChatViewModel::linkAttestation(const std::shared_ptr<ChatTurn>& turn)
{
    ChatMessage* message = turn->message;
    if (!message)
        return;
    const std::optional<ProofLedger::Entry> entry = turn->recordedChatEntry(proofLedger().snapshot());
    if (!entry)
        return;
    message->setPlaceRaw(entry->place.id());
    if (entry->attestation)
        m_attestationRows.insert(message->id(), entry->id);
    // The turn's end has saved already: the place is stored with the reply, not left for a later
    // save that may never come.
    try {
        turn->repository->save();
    } catch (...) {
    }
}

std::optional<ProofLedger::Entry> ChatViewModel::attestationEntry(const QUuid& messageID) const
{
    const auto row = m_attestationRows.constFind(messageID);
    if (row == m_attestationRows.constEnd())
        return std::nullopt;
    for (const ProofLedger::Entry& entry : proofLedger().snapshot().entries) {
        if (entry.id == *row && entry.attestation)
            return entry;
    }
    return std::nullopt;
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
    if (m_turnsInFlight == 0) {
        m_retiredGhosts.clear();
        runDeferredGhostSave();
    }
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

void ChatViewModel::stopResponding()
{
    // A card still waiting is declined before the turn is cancelled.
    if (m_approvals->isWaiting())
        m_approvals->resolve(ApprovalAnswer::declined);
    if (m_responseTurn) {
        // The text streamed so far is in the message at once (a keep may copy it right away).
        if (ChatMessage* message = m_responseTurn->message; message && !m_responseTurn->replyText.isEmpty()
            && message->content() != m_responseTurn->replyText)
            message->setContent(m_responseTurn->replyText);
        m_responseTurn->cancelled = true;
        m_responseTurn->task.cancel();
        setResponseTurn(nullptr);
    }
    setIsResponding(false);
    m_companion->returnToIdle();
}

void ChatViewModel::continueReply(ChatMessage* message)
{
    if (m_isResponding || !message)
        return;
    if (message->hitTokenLimit() != true)
        return;
    message->setHitTokenLimit(std::nullopt);
    QList<ContextBuilder::HistoryItem> history = ChatHistory::forContinuing(m_messages, message);
    setErrorBanner(std::nullopt);
    setIsResponding(true);
    m_companion->setState(CompanionState::thinking);
    startTurn(message, std::move(history), true, m_router->continueTokenBudget(), std::nullopt);
}

void ChatViewModel::retryLastTurn()
{
    if (m_isResponding)
        return;
    ChatMessage* failed = m_messages.isEmpty() ? nullptr : m_messages.last();
    if (!failed || failed->role() != MessageRole::assistant || failed->status() != MessageStatus::failed) {
        setErrorBanner(std::nullopt);
        return;
    }
    const bool hasUserMessage = std::any_of(m_messages.cbegin(), m_messages.cend() - 1,
                                            [](const ChatMessage* m) { return m->role() == MessageRole::user; });
    if (!hasUserMessage) {
        setErrorBanner(std::nullopt);
        return;
    }
    const QList<ChatMessage*> before = m_messages;
    if (Conversation* owner = failed->conversation())
        owner->removeMessage(failed);
    const QList<ContextBuilder::HistoryItem> history = ChatHistory::historyOf(before, failed);
    setErrorBanner(std::nullopt);
    if (!m_current)
        return;
    ChatMessage* placeholder = makePlaceholder();
    try {
        activeRepository().appendMessage(placeholder, m_current);
    } catch (...) {
        // The placeholder is linked and the turn still fills it; the next successful save stores it.
    }
    refreshMessages();
    setIsResponding(true);
    m_companion->setState(CompanionState::thinking);
    startTurn(placeholder, history, false, std::nullopt, std::nullopt);
}

void ChatViewModel::restartLocalModelAndRetry(bool succeeded, const std::optional<QString>& failureMessage)
{
    if (succeeded) {
        setErrorBanner(std::nullopt);
        retryLastTurn();
        return;
    }
    setErrorBanner(failedRestartBanner(failureMessage));
}

// MARK: - Error banner

void ChatViewModel::setErrorBanner(const std::optional<ErrorBanner>& banner)
{
    if (m_errorBanner == banner)
        return;
    m_errorBanner = banner;
    Q_EMIT errorBannerChanged();
}

void ChatViewModel::applyError(const std::exception_ptr& error)
{
    setErrorBanner(chatTurnBanner(error, m_router->chatSource(), m_settings->baseURLString()));
    m_companion->flash(CompanionState::error, 2s);
}

void ChatViewModel::showScreenGlanceFailure(const std::exception_ptr& error, bool autoSummarize)
{
    setErrorBanner(screenGlanceBanner(error, autoSummarize));
    m_companion->flash(CompanionState::error, 2s);
}

// MARK: - Voice, clipboard, screen

void ChatViewModel::beginVoiceInput()
{
    writeVoiceBreadcrumb(u"UI: begin (already="_s + (m_isRecordingVoice ? u"true"_s : u"false"_s) + u')');
    if (m_isRecordingVoice)
        return;
    m_speaking->stop();
    setRecordingVoice(true);
    m_companion->setState(CompanionState::listening);
    const QPointer<ChatViewModel> self(this);
    m_voiceCapturing->start([self](std::exception_ptr error) {
        if (!self || !error)
            return;
        self->setRecordingVoice(false);
        self->m_companion->returnToIdle();
        self->applyError(error);
    });
}

void ChatViewModel::endVoiceInput()
{
    writeVoiceBreadcrumb(u"UI: end (recording="_s + (m_isRecordingVoice ? u"true"_s : u"false"_s) + u')');
    if (!m_isRecordingVoice)
        return;
    setRecordingVoice(false);
    const QPointer<ChatViewModel> self(this);
    m_voiceCapturing->stop([self](const QString& transcript) {
        if (self)
            self->handleTranscript(transcript);
    });
}

void ChatViewModel::cancelVoiceInput()
{
    if (!m_isRecordingVoice)
        return;
    setRecordingVoice(false);
    m_voiceCapturing->cancel();
    m_companion->returnToIdle();
}

void ChatViewModel::handleTranscript(const QString& transcript)
{
    m_companion->returnToIdle();
    const QString text = transcript.trimmed();
    writeVoiceBreadcrumb(u"UI: transcript "_s + QString::number(TextLimits::characterCount(text)) + u" chars"_s);
    if (!text.isEmpty()) {
        setConsecutiveSilentCaptures(0);
        if (m_settings->autoSendTranscription()) {
            // What was typed is replaced: the spoken words go alone.
            setDraft(text);
            send();
        } else {
            setDraft(m_draft.isEmpty() ? text : m_draft + u' ' + text);
        }
        return;
    }
    const std::optional<QString> failure = m_voiceCapturing->lastFailureMessage();
    if (failure && !failure->contains(u"no speech"_s, Qt::CaseInsensitive)) {
        setErrorBanner(ChatBanners::speechRecognitionFailed(*failure));
        return;
    }
    setConsecutiveSilentCaptures(m_consecutiveSilentCaptures + 1);
    if (m_consecutiveSilentCaptures < 2) {
        m_companion->showBubble(u"I didn't hear anything. Start talking after the pop sound."_s, 3s);
        return;
    }
    setErrorBanner(ChatBanners::silentMicrophone());
}

void ChatViewModel::askAboutClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.trimmed().isEmpty()) {
        setErrorBanner(ChatBanners::emptyClipboard());
        return;
    }
    setPendingAttachment(ImportedAttachment::fromText(text, m_settings->maxExtractedCharacters(), u"Clipboard text"_s,
                                                      ImportedAttachment::clipboardExtension()));
    setErrorBanner(std::nullopt);
}

void ChatViewModel::beginScreenGlance(bool autoSummarize, std::function<void()> onCaptured)
{
    ScreenGlancing* glancer = m_screenGlance ? m_screenGlancing : nullptr;
    if (!glancer || m_isGlancingAtScreen) {
        if (onCaptured)
            onCaptured();
        return;
    }
    setIsGlancingAtScreen(true);
    m_companion->setState(CompanionState::thinking);
    m_companion->showBubble(u"Taking a quick look at your screen\u2026"_s, 3s);

    // Runs at most once, on the main thread, whoever calls it first.
    auto once = std::make_shared<std::function<void()>>(std::move(onCaptured));
    const auto captured = [once] {
        MainThread::post([once] {
            if (auto callback = std::exchange(*once, nullptr))
                callback();
        });
    };
    const QPointer<QObject> service = m_screenGlance;
    m_glanceTask = Task::start(
        this,
        [glancer, service, captured](std::stop_token stop) -> QString {
            if (!service)
                throw CancelledError();
            return glancer->glance(captured, stop);
        },
        [this, autoSummarize, once](TaskOutcome<QString> outcome) {
            finishScreenGlance(outcome.error(), outcome.error() ? QString() : outcome.value(), autoSummarize, once);
        });
}

void ChatViewModel::finishScreenGlance(const std::exception_ptr& error, const QString& text, bool autoSummarize,
                                       const std::shared_ptr<std::function<void()>>& onCaptured)
{
    if (auto callback = std::exchange(*onCaptured, nullptr))
        callback();
    m_companion->showBubble(QString(), 0ms);
    if (error) {
        m_companion->returnToIdle();
        showScreenGlanceFailure(error, autoSummarize);
        setIsGlancingAtScreen(false);
        return;
    }
    const ImportedAttachment screen = ImportedAttachment::fromText(
        text, m_settings->maxExtractedCharacters(), QString::fromUtf16(HistorySensitiveData::screenAttachmentName),
        ImportedAttachment::screenExtension());
    setErrorBanner(std::nullopt);
    if (autoSummarize) {
        // Sent at once; whatever the composer holds stays there.
        m_companion->returnToIdle();
        sendMessage(u"Summarize what's on my screen."_s, screen);
    } else {
        setPendingAttachment(screen);
        m_companion->returnToIdle();
        m_companion->showBubble(u"Got it. Ask me anything about what you're looking at."_s, 3s);
    }
    setIsGlancingAtScreen(false);
}

// MARK: - Attachments

void ChatViewModel::setAttachmentImporting(AttachmentImporting* importing)
{
    m_attachmentImporting = importing ? importing : m_ownAttachmentImporting.get();
}

bool ChatViewModel::pasteImage()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return false;
    std::optional<QString> file;
    for (const QUrl& url : mime->urls()) {
        // Only a file on this computer: an address elsewhere is never fetched.
        if (url.isLocalFile() && ImportedAttachment::isImageFile(url.toLocalFile())) {
            file = url.toLocalFile();
            break;
        }
    }
    QImage image;
    if (!file) {
        if (!mime->hasImage())
            return false;
        image = qvariant_cast<QImage>(mime->imageData());
        if (image.isNull())
            return false;
    }
    Task::start(
        this,
        [file, image](std::stop_token) -> std::optional<ImportedAttachment> {
            return ImportedAttachment::image(file ? QImage(*file) : image, u"Pasted image"_s);
        },
        [this](TaskOutcome<std::optional<ImportedAttachment>> outcome) {
            imagePrepared(outcome.succeeded() ? outcome.value() : std::nullopt, false);
        });
    return true;
}

bool ChatViewModel::attachDocument(const QUrl& file)
{
    if (!file.isLocalFile()) {
        applyError(std::make_exception_ptr(DocumentError::unreadable()));
        return false;
    }
    const QString path = file.toLocalFile();
    if (ImportedAttachment::isImageFile(path)) {
        Task::start(
            this,
            [path](std::stop_token) -> std::optional<ImportedAttachment> {
                return ImportedAttachment::image(QImage(path), QFileInfo(path).fileName());
            },
            [this](TaskOutcome<std::optional<ImportedAttachment>> outcome) {
                imagePrepared(outcome.succeeded() ? outcome.value() : std::nullopt, true);
            });
        return true;
    }
    ImportedAttachment attachment;
    try {
        attachment = m_attachmentImporting->importDocument(path, m_settings->maxExtractedCharacters());
    } catch (...) {
        applyError(std::current_exception());
        return false;
    }
    setPendingAttachment(attachment);
    setErrorBanner(std::nullopt);
    if (attachment.wasTruncated) {
        m_companion->showBubble(u"\u201c"_s + attachment.filename + u"\u201d was truncated to fit the size limit."_s,
                                3s);
    }
    return true;
}

void ChatViewModel::attachAndSummarize(const QUrl& file)
{
    const bool image = ImportedAttachment::isImageFile(file.toLocalFile());
    if (!attachDocument(file) || image || !m_settings->autoSummarizeDroppedFiles())
        return;
    const std::optional<ImportedAttachment> attachment = m_pendingAttachment;
    if (sealingRefused(attachmentOnlyPrompt(), attachment))
        return;  // the document stays attached
    sendMessage(attachmentOnlyPrompt(), attachment);
    setPendingAttachment(std::nullopt);
}

void ChatViewModel::imagePrepared(const std::optional<ImportedAttachment>& attachment, bool fromFile)
{
    if (!attachment) {
        if (fromFile) {
            applyError(std::make_exception_ptr(DocumentError::extractionFailed()));
        } else {
            setErrorBanner(ChatBanners::unreadablePastedImage());
        }
        return;
    }
    setPendingAttachment(attachment);
    setErrorBanner(std::nullopt);
    afterImageAttached();
}

void ChatViewModel::afterImageAttached()
{
    const ChatSource::Kind source = m_router->chatSource().kind;
    if (source == ChatSource::Kind::zaravelCloud || source == ChatSource::Kind::customCloud
        || source == ChatSource::Kind::ollamaCloud) {
        setErrorBanner(ChatBanners::imagesStayLocal());
    }
    // Whether the configured model can see images asks the model server: off the main thread.
    AIRequestRouter* router = m_router;
    Task::start(
        this,
        [router, settings = m_router->routingSettings()](std::stop_token stop) -> bool {
            const std::optional<bool> vision = router->supportsVision(settings, stop);
            if (!vision || *vision)
                return true;
            return router->visionFallbackModel(settings, stop).has_value();
        },
        [this](TaskOutcome<bool> outcome) {
            if (!outcome.succeeded() || outcome.value())
                return;
            setErrorBanner(ChatBanners::modelCannotSeeImages(AIRequestRouter::modelDisplayName(m_settings->model())));
        });
}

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
    refreshMessages();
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
    if (!m_current || !m_current->messages().isEmpty())
        openNewConversation();
    refreshMessages();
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

void ChatViewModel::deleteConversation(const QUuid& id)
{
    if (currentConversationID() == id) {
        stopResponding();
        if (isGhostOpen()) {
            // The Ghost chat was never stored: dropping it is all there is to delete.
            discardGhostChat();
        } else {
            Conversation* open = m_current;
            setCurrent(nullptr);
            m_repository->context().remove(open);
            try {
                m_repository->save();
            } catch (...) {
                applyError(std::current_exception());
            }
        }
        openMostRecentOrNew();
        setPendingAttachment(std::nullopt);
        refreshMessages();
        return;
    }
    Conversation* conversation = m_repository->conversation(id);
    if (!conversation)
        return;
    m_repository->context().remove(conversation);
    try {
        m_repository->save();
    } catch (...) {
        // The deletion stays pending and is written with the next successful save.
        applyError(std::current_exception());
    }
}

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
    setPendingGhostModeOff(std::nullopt);
    setGhostSaveWhenTurnEnds(std::nullopt);
    const std::optional<QUuid> remembered = currentConversationID();
    setCurrent(nullptr);
    setPendingAttachment(std::nullopt);
    setLockedConversationID(remembered);
}

void ChatViewModel::restoreAfterAppLock()
{
    const std::optional<QUuid> remembered = m_lockedConversationID;
    setLockedConversationID(std::nullopt);
    bool opened = false;
    if (remembered) {
        if (m_ghost && m_ghost->conversation && m_ghost->conversation->id() == *remembered) {
            setCurrent(m_ghost->conversation);
            opened = true;
        } else if (Conversation* stored = m_repository->conversation(*remembered)) {
            setCurrent(stored);
            opened = true;
        }
    }
    if (!opened)
        openMostRecentOrNew();
    cleanUpLegacyModuleConversations();
    refreshMessages();
}

// MARK: - The Ghost chat

bool ChatViewModel::ghostHasMessages() const
{
    return m_ghost && m_ghost->conversation && !m_ghost->conversation->messages().isEmpty();
}

Conversation* ChatViewModel::ghostConversation() const { return m_ghost ? m_ghost->conversation : nullptr; }

bool ChatViewModel::canStartGhostChat() const
{
    return isGhostOpen() || !m_current || m_current->messages().isEmpty();
}

ChatViewModel::GhostExplainer ChatViewModel::ghostExplainer() const
{
    GhostExplainer explainer;
    explainer.title = u"Ghost mode"_s;
    explainer.body = u"Like a private window in a browser. Nothing from a Ghost chat is saved on this Mac, and leaving "
                     u"one asks whether to drop or keep it. It still runs on the same model as your other chats."_s;
    if (!isGhostOpen() && m_current && !m_current->messages().isEmpty())
        explainer.stateLine = u"Start a new chat to use Ghost mode."_s;
    else if (!isGhostOpen())
        explainer.stateLine = u"Ghost mode is off. Click to start a Ghost chat."_s;
    else if (m_ghostSaveWhenTurnEnds)
        explainer.stateLine = u"Ghost mode is on. This chat is saved as a normal one when the reply finishes."_s;
    else if (ghostHasMessages())
        explainer.stateLine = u"Ghost mode is on. Click to save this chat as a normal one."_s;
    else
        explainer.stateLine = u"Ghost mode is on. Click to turn it off."_s;
    return explainer;
}

void ChatViewModel::setGhostMode(bool on)
{
    const bool ghost = isGhostOpen();
    if (!ghost && m_current && !m_current->messages().isEmpty())
        return;  // a Ghost chat starts only from an empty chat
    if (on == ghost)
        return;
    if (!on) {
        if (ghostHasMessages()) {
            setPendingGhostModeOff(GhostModeOffQuestion{QUuid::createUuid(), m_ghost->conversation->id()});
            return;
        }
        endGhostChat();
        return;
    }
    // What was attached to the empty chat goes along into the Ghost chat.
    const std::optional<ImportedAttachment> carried = m_pendingAttachment;
    const QPointer<ChatViewModel> self(this);
    leaveGhostChatThen([self] {
        if (self)
            self->startGhostChat();
    });
    if (isGhostOpen() && !m_pendingAttachment)
        setPendingAttachment(carried);
}

void ChatViewModel::newGhostChat()
{
    const QPointer<ChatViewModel> self(this);
    leaveGhostChatThen([self] {
        if (self)
            self->startGhostChat();
    });
}

void ChatViewModel::startGhostChat()
{
    stopResponding();
    // A Ghost chat whose keep failed is still waiting to be kept or dropped; a new one would lose it.
    if (ghostHasMessages())
        return;
    std::unique_ptr<GhostChat> ghost;
    try {
        ghost = GhostChat::start(m_repository->context().sealer(), *m_clock);
    } catch (...) {
        applyError(std::current_exception());
        return;
    }
    if (m_ghost) {
        if (isGhostOpen())
            setCurrent(nullptr);
        retireGhostChat(std::move(m_ghost));
    }
    m_ghost = std::move(ghost);
    Q_EMIT ghostChanged();
    setCurrent(m_ghost->conversation);
    setPendingAttachment(std::nullopt);
    setErrorBanner(std::nullopt);
    refreshMessages();
}

void ChatViewModel::keepGhostChat(const GhostModeOffQuestion& answered)
{
    // A copy: `answered` may be the pending question, which is cleared now.
    const GhostModeOffQuestion question = answered;
    setPendingGhostModeOff(std::nullopt);
    if (!isGhostOpen() || m_ghost->conversation->id() != question.chatID)
        return;
    if (m_turnsInFlight > 0) {
        // Kept once the reply has finished, with its whole text.
        setGhostSaveWhenTurnEnds(question);
        return;
    }
    saveGhostChatAsNormal();
}

void ChatViewModel::stayInGhostMode()
{
    setPendingGhostModeOff(std::nullopt);
    setGhostSaveWhenTurnEnds(std::nullopt);
}

void ChatViewModel::dismissGhostModeOff() { setPendingGhostModeOff(std::nullopt); }

void ChatViewModel::runDeferredGhostSave()
{
    const std::optional<GhostModeOffQuestion> question = m_ghostSaveWhenTurnEnds;
    if (!question)
        return;
    setGhostSaveWhenTurnEnds(std::nullopt);
    if (!isGhostOpen())
        return;
    if (m_ghost->conversation->id() == question->chatID)
        saveGhostChatAsNormal();
}

std::optional<QUuid> ChatViewModel::saveGhostChatAsNormal()
{
    if (!m_ghost || !m_ghost->conversation)
        return std::nullopt;
    stopResponding();
    const Conversation& source = *m_ghost->conversation;
    for (ChatMessage* message : source.messages()) {
        if (message->status() == MessageStatus::pending || message->status() == MessageStatus::streaming)
            message->setStatus(MessageStatus::cancelled);
    }
    const QList<ImportedDocument*> documents = m_ghost->store->mainContext().documents();
    try {
        // A record of this conversation already in the store's context is saved, not copied a
        // second time (a failed keep withdraws its copy, below).
        Conversation* copy = m_repository->conversation(source.id());
        if (copy)
            m_repository->save();
        else
            copy = m_repository->copyIntoStore(source, documents);
        setCurrent(copy);
        retireGhostChat(std::move(m_ghost));
        setErrorBanner(std::nullopt);
        Log::app().info(u"Kept the Ghost chat as a saved conversation");
        return copy->id();
    } catch (const std::exception& error) {
        // The unsaved copy leaves the main store's context: it would be a stale snapshot of a Ghost
        // chat that stays open and may still grow, the sidebar would list it, and a later save would
        // write it (or its documents) even after the Ghost chat was dropped. A later keep copies afresh.
        GhostChat::withdrawUnsavedCopy(*m_repository, source.id(), documents);
        applyError(std::current_exception());
        Log::persistence().error(u"Could not keep the Ghost chat: %1", QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void ChatViewModel::endGhostChat()
{
    if (!m_ghost)
        return;
    const bool wasOpen = isGhostOpen();
    discardGhostChat();
    if (wasOpen) {
        openNewConversation();
        refreshMessages();
    }
}

void ChatViewModel::discardGhostChat()
{
    if (!m_ghost)
        return;
    if (isGhostOpen()) {
        stopResponding();
        setCurrent(nullptr);
    }
    // A copy whose save failed must not be written by a later save once the chat is dropped.
    if (Conversation* pendingCopy = m_repository->conversation(m_ghost->conversation->id()))
        m_repository->context().remove(pendingCopy);
    retireGhostChat(std::move(m_ghost));
}

void ChatViewModel::retireGhostChat(std::unique_ptr<GhostChat> ghost)
{
    Q_EMIT ghostChanged();
    setPendingGhostModeOff(std::nullopt);
    setGhostSaveWhenTurnEnds(std::nullopt);
    // Turns still winding down write into the Ghost chat's messages: its store lives until they end.
    if (m_turnsInFlight > 0)
        m_retiredGhosts.push_back(std::move(ghost));
    else
        ghost.reset();
    m_notifications->removeDeliveredNotifications({u"reply-ghost"_s});
}

void ChatViewModel::leaveGhostChatThen(std::function<void()> then)
{
    if (ghostHasMessages()) {
        if (m_pendingGhostModeOff)
            return;
        setPendingGhostDeparture(GhostDeparture{QUuid::createUuid(), std::move(then)});
        return;
    }
    discardGhostChat();
    if (then)
        then();
}

void ChatViewModel::dropGhostChatAndDepart(const GhostDeparture& answered)
{
    // A copy: `answered` may be the pending question, which is cleared now.
    const GhostDeparture departure = answered;
    setPendingGhostDeparture(std::nullopt);
    discardGhostChat();
    if (departure.then)
        departure.then();
}

void ChatViewModel::keepGhostChatAndDepart(const GhostDeparture& answered)
{
    // A copy: `answered` may be the pending question, which is cleared now.
    const GhostDeparture departure = answered;
    setPendingGhostDeparture(std::nullopt);
    saveGhostChatAsNormal();
    if (departure.then)
        departure.then();
}

void ChatViewModel::cancelGhostDeparture() { setPendingGhostDeparture(std::nullopt); }

void ChatViewModel::setPendingGhostModeOff(std::optional<GhostModeOffQuestion> question)
{
    if (m_pendingGhostModeOff == question)
        return;
    m_pendingGhostModeOff = question;
    Q_EMIT pendingGhostModeOffChanged();
}

void ChatViewModel::setGhostSaveWhenTurnEnds(std::optional<GhostModeOffQuestion> question)
{
    if (m_ghostSaveWhenTurnEnds == question)
        return;
    m_ghostSaveWhenTurnEnds = question;
    Q_EMIT ghostSaveWhenTurnEndsChanged();
}

void ChatViewModel::setPendingGhostDeparture(std::optional<GhostDeparture> departure)
{
    const auto idOf = [](const std::optional<GhostDeparture>& d) { return d ? std::optional<QUuid>(d->id) : std::nullopt; };
    const bool changed = idOf(m_pendingGhostDeparture) != idOf(departure);
    m_pendingGhostDeparture = std::move(departure);
    if (changed)
        Q_EMIT pendingGhostDepartureChanged();
}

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
    m_current = conversation;
    Q_EMIT currentConversationChanged();
    refreshMessages();
}

void ChatViewModel::refreshMessages()
{
    QList<ChatMessage*> messages = m_current ? m_current->orderedMessages() : QList<ChatMessage*>();
    if (messages == m_messages)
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

void ChatViewModel::setRecordingVoice(bool recording)
{
    if (m_isRecordingVoice == recording)
        return;
    m_isRecordingVoice = recording;
    Q_EMIT isRecordingVoiceChanged(recording);
}

void ChatViewModel::setPendingAttachment(const std::optional<ImportedAttachment>& attachment)
{
    if (m_pendingAttachment == attachment)
        return;
    m_pendingAttachment = attachment;
    Q_EMIT pendingAttachmentChanged();
}

void ChatViewModel::setIsGlancingAtScreen(bool glancing)
{
    if (m_isGlancingAtScreen == glancing)
        return;
    m_isGlancingAtScreen = glancing;
    Q_EMIT isGlancingAtScreenChanged(glancing);
}

void ChatViewModel::setConsecutiveSilentCaptures(int count)
{
    if (m_consecutiveSilentCaptures == count)
        return;
    m_consecutiveSilentCaptures = count;
    Q_EMIT consecutiveSilentCapturesChanged(count);
}

void ChatViewModel::openNewConversation()
{
    Conversation* recent = m_repository->mostRecentConversation();
    setCurrent(recent && recent->messages().isEmpty() ? recent : insertNewConversation());
}

void ChatViewModel::openMostRecentOrNew()
{
    Conversation* recent = m_repository->mostRecentConversation();
    setCurrent(recent ? recent : insertNewConversation());
}

Conversation* ChatViewModel::insertNewConversation()
{
    auto* conversation = new Conversation(m_repository->context().sealer(), QUuid::createUuid(),
                                          Conversation::newConversationTitle(), m_clock->now());
    m_repository->context().insert(conversation);
    try {
        m_repository->save();
    } catch (...) {
        // Reported, and the chat stays usable: the next successful save writes it.
        applyError(std::current_exception());
    }
    return conversation;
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
