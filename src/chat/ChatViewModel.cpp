#include "chat/ChatViewModel.h"

#include "agent/AgentReplyRelay.h"
#include "agent/ScreenGlanceService.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "chat/ErrorPresentation.h"
#include "chat/ReplyNotifying.h"
#include "chat/ReplySpeaking.h"
#include "chat/HistorySensitiveData.h"
#include "chat/SourceDomains.h"
#include "chat/ToolActivityLine.h"
#include "chat/WebSearchAllowance.h"
#include "companion/CompanionViewModel.h"
#include "providers/AIRequestRouter.h"
#include "providers/ToolArguments.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "support/Task.h"
#include "system/NotificationService.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Spoken replies through the application's text-to-speech service. The service cannot read text
// aloud yet, so speak() only stops what is playing.
class ServiceReplySpeaking final : public ReplySpeaking {
public:
    explicit ServiceReplySpeaking(TextToSpeechService& tts) : m_tts(&tts) {}
    void speak(const QString&, const std::optional<QString>&, double, bool) override { m_tts->stop(); }
    void stop() override { m_tts->stop(); }
    bool isSpeaking() const override { return m_tts->isSpeaking(); }

private:
    TextToSpeechService* m_tts;
};

// Reply notifications through the application's notification service, which posts none yet.
class ServiceReplyNotifying final : public ReplyNotifying {
public:
    void notifyReply(const QUuid&) override {}
    void notifyGhostReply() override {}
    void notifyProviderFailure(const QString&) override {}
};

// `text` without its last `count` characters as the user sees them (grapheme clusters); empty
// when it has no more than that.
QString droppingLastCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype position = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        position = finder.toPreviousBoundary();
        if (position <= 0)
            return QString();
    }
    return text.left(position);
}

QList<ContextBuilder::HistoryItem> historyOf(const QList<ChatMessage*>& messages, const ChatMessage* skipped,
                                             const ChatMessage* lastIncluded = nullptr)
{
    QList<ContextBuilder::HistoryItem> history;
    for (ChatMessage* message : messages) {
        if (message == skipped)
            continue;
        if (message->statusRaw() == toRaw(MessageStatus::failed))
            continue;
        const QString content = message->content();
        if (!content.isEmpty())
            history.append(ContextBuilder::HistoryItem{message->role(), content, {}});
        if (message == lastIncluded)
            break;
    }
    return history;
}

}  // namespace

// One chat turn: its token (stamped on the proof-ledger entries it records), the reply it fills
// and what the running turn keeps between events. Shared by the controller and the worker's
// callbacks, touched only on the main thread.
struct ChatViewModel::Turn {
    QUuid token = QUuid::createUuid();
    QPointer<ChatMessage> message;
    QUuid messageID;
    bool continuing = false;
    QDateTime start;
    QSet<QUuid> ledgerSnapshot;
    QString replyText;
    Clock::Instant lastWrite{};
    bool cancelled = false;  // stopped by the user
    Task task;
};

struct ChatViewModel::GhostChat {
    std::unique_ptr<PersistenceController> store;
    std::unique_ptr<ConversationRepository> repository;
    Conversation* conversation = nullptr;
};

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
      m_ownSpeaking(std::make_unique<ServiceReplySpeaking>(tts)),
      m_ownNotifying(std::make_unique<ServiceReplyNotifying>()),
      m_speaking(m_ownSpeaking.get()),
      m_notifying(m_ownNotifying.get())
{
    loadInitialConversation();
}

ChatViewModel::~ChatViewModel()
{
    // A running turn's worker must not outlive what it reports to; its outcome is dropped.
    if (m_responseTurn)
        m_responseTurn->task.cancel();
}

QString ChatViewModel::continuePrompt()
{
    return u"Continue your previous answer exactly where it stopped. Do not repeat anything you already wrote, "
           u"do not summarize it, just carry on."_s;
}

QString ChatViewModel::attachmentOnlyPrompt() { return u"Summarize this document."_s; }

void ChatViewModel::loadInitialConversation() { openMostRecentOrNew(); }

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
void ChatViewModel::setScreenGlance(ScreenGlanceService* screenGlance) { m_screenGlance = screenGlance; }
void ChatViewModel::installToolRegistryHandlers(ToolRegistry& tools) { m_tools = &tools; }
ToolRegistry* ChatViewModel::toolRegistry() const { return qobject_cast<ToolRegistry*>(m_tools.data()); }

void ChatViewModel::setReplySpeaking(ReplySpeaking* speaking)
{
    m_speaking = speaking ? speaking : m_ownSpeaking.get();
}

void ChatViewModel::setReplyNotifying(ReplyNotifying* notifying)
{
    m_notifying = notifying ? notifying : m_ownNotifying.get();
}

void ChatViewModel::setOnNeedsAttention(std::function<void(const ApprovalRequest&)> callback)
{
    m_onNeedsAttention = std::move(callback);
}

void ChatViewModel::setOnApprovalResolved(std::function<void()> callback)
{
    m_onApprovalResolved = std::move(callback);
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

bool ChatViewModel::canSend() const { return !m_draft.trimmed().isEmpty() && !m_isResponding; }

void ChatViewModel::send()
{
    if (!canSend())
        return;
    const QString text = m_draft.trimmed();
    setDraft(QString());
    sendMessage(text);
}

void ChatViewModel::sendMessage(const QString& text)
{
    if (!m_current)
        return;
    setErrorBanner(std::nullopt);
    m_speaking->stop();
    const QString content = text.isEmpty() ? attachmentOnlyPrompt() : text;
    ConversationRepository& repository = activeRepository();
    const TextSealer& sealer = repository.context().sealer();

    auto* userMessage = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, content, m_clock->now(),
                                        MessageStatus::delivered);
    try {
        repository.appendMessage(userMessage, m_current);
    } catch (...) {
        applyError(std::current_exception());
        return;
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

    const QList<ContextBuilder::HistoryItem> history = historyOf(m_messages, placeholder);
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
    auto turn = std::make_shared<Turn>();
    turn->message = message;
    turn->messageID = message->id();
    turn->continuing = continuing;
    // A continued reply keeps its text even when the turn is stopped before it streams.
    turn->replyText = continuing ? message->content() : QString();

    ++m_turnsInFlight;
    turn->start = m_clock->now();
    setReplyIndicators({{message->id(), ReplyIndicator::dots(turn->start)}});

    QList<ChatMessage*> prior = m_messages;
    if (!continuing)
        prior.removeAll(message);
    const bool ghost = isGhostOpen();
    for (const ProofLedger::Entry& entry : proofLedger().snapshot().entries)
        turn->ledgerSnapshot.insert(entry.id);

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

    AIRequestRouter* router = m_router;
    ToolRegistry* registry = toolRegistry();
    const QPointer<ChatViewModel> self(this);
    auto work = [router, registry, source = m_turnEventSource, request = std::move(request), userText = std::move(userText),
                 chatID = std::move(chatID), self, turn, token = turn->token](std::stop_token stop) mutable {
        if (!request.carrying.empty())
            router->waitForLocalModel(stop);
        throwIfStopRequested(stop);
        request.visionModel = router->visionModelForTurn(request.history, stop);
        if (!request.visionModel) {
            const bool toolsOffered = registry && !router->selectTools(true, request.memoryEligible).isEmpty();
            request.toolsModel = router->toolsModelForTurn(request.history, toolsOffered, stop);
        }
        throwIfStopRequested(stop);
        PreparedRequest prepared = router->route(request, stop);
        throwIfStopRequested(stop);
        AIProvider& provider = router->resolveProvider(prepared.configuration, token);

        const auto deliver = [&](AgentLoop::Event event) {
            MainThread::call(
                [self, turn, event = std::move(event)] {
                    if (self)
                        self->applyTurnEvent(turn, event);
                },
                stop);
        };
        if (source) {
            auto events = source(prepared);
            MainThread::call([self, turn] { if (self) self->beginStreaming(turn); }, stop);
            while (std::optional<AgentLoop::Event> event = events.next(stop))
                deliver(std::move(*event));
        } else if (registry && !prepared.tools.isEmpty()) {
            AgentLoop::Arguments arguments{prepared.messages, prepared.configuration, prepared.tools, 5, false,
                                           userText, chatID, prepared.memoryAllowed};
            auto events = streamAgentReply(*router, provider, registry, std::move(arguments), token);
            MainThread::call([self, turn] { if (self) self->beginStreaming(turn); }, stop);
            while (std::optional<AgentLoop::Event> event = events.next(stop))
                deliver(std::move(*event));
        } else {
            auto events = router->streamReply(provider, prepared.messages, prepared.configuration, token);
            MainThread::call([self, turn] { if (self) self->beginStreaming(turn); }, stop);
            while (std::optional<ReplyEvent> event = events.next(stop)) {
                deliver(event->kind == ReplyEvent::Kind::thinking ? AgentLoop::Event::thinking()
                                                                   : AgentLoop::Event::textPiece(event->text));
            }
        }
    };
    turn->task = Task::start(this, std::move(work), [self, turn](TaskOutcome<void> outcome) {
        if (self)
            self->endTurn(turn, outcome.error());
    });
    setResponseTurn(turn);
}

void ChatViewModel::beginStreaming(const std::shared_ptr<Turn>& turn)
{
    ChatMessage* message = turn->message;
    if (turn->cancelled || !message)
        return;
    message->setStatus(MessageStatus::streaming);
    turn->replyText = turn->continuing ? message->content() : QString();
    turn->lastWrite = m_clock->monotonicNow();
}

void ChatViewModel::applyTurnEvent(const std::shared_ptr<Turn>& turn, const AgentLoop::Event& event)
{
    ChatMessage* message = turn->message;
    if (turn->cancelled || !message)
        return;
    switch (event.kind) {
    case AgentLoop::Event::Kind::text: {
        turn->replyText += event.text;
        if (!event.text.isEmpty())
            applyReplySignal(ReplyIndicator::Signal::text(), turn->messageID);
        const Clock::Instant now = m_clock->monotonicNow();
        if (now - turn->lastWrite >= replyWriteInterval) {
            turn->lastWrite = now;
            message->setContent(turn->replyText);
        }
        break;
    }
    case AgentLoop::Event::Kind::retractText:
        turn->replyText = droppingLastCharacters(turn->replyText, event.retractCount);
        message->setContent(turn->replyText);
        if (turn->replyText.isEmpty())
            applyReplySignal(ReplyIndicator::Signal::emptiedAgain(turn->start), turn->messageID);
        break;
    case AgentLoop::Event::Kind::toolStarted:
        if (message->content() != turn->replyText)
            message->setContent(turn->replyText);
        m_companion->setState(CompanionState::thinking);
        message->appendToolSummaryLine(toolActivityLine(event.call.name, event.call.argumentsJSON, std::nullopt));
        break;
    case AgentLoop::Event::Kind::toolFinished:
        applyToolFinished(*message, event);
        break;
    case AgentLoop::Event::Kind::thinking:
        applyReplySignal(ReplyIndicator::Signal::thinking(), turn->messageID);
        break;
    case AgentLoop::Event::Kind::truncatedByTokenLimit:
        message->setHitTokenLimit(true);
        break;
    }
}

void ChatViewModel::applyToolFinished(ChatMessage& message, const AgentLoop::Event& event)
{
    const AIToolCall& call = event.call;
    const AIToolResult& result = event.result;
    message.replaceLastToolSummaryLine(toolActivityLine(call.name, call.argumentsJSON, result));

    if (call.name == u"search_web"_s && result.isError) {
        // The included searches ran out: say so, unless the user searches with an own key.
        bool ownKey = false;
        int remaining = 0;
        if (m_searchAllowance) {
            ownKey = m_searchAllowance->hasOwnSearchKey();
            remaining = ownKey ? 0 : m_searchAllowance->builtInSearchesRemainingToday();
        } else if (const WebAccessService* service = web()) {
            ownKey = service->hasOwnSearchKey();
            remaining = ownKey ? 0 : service->builtInSearchesRemaining();
        } else {
            return;
        }
        if (ownKey || remaining > 0)
            return;
        setErrorBanner(ErrorBanner{
            u"Today's included searches are used up."_s,
            u"Add your own search key in Settings \u2192 Abilities for unlimited searches; included ones reset tomorrow."_s,
            false, std::nullopt, ErrorBanner::Retry::lastChatTurn()});
        return;
    }
    if ((call.name == u"read_web_page"_s || call.name == u"search_web"_s) && !result.isError) {
        const QStringList hosts =
            SourceDomains::extractURLs(toolStringArgument(u"url"_s, call.argumentsJSON), result.content);
        if (!hosts.isEmpty())
            message.setSourceDomains(SourceDomains::merged(message.sourceDomains(), hosts));
    }
}

void ChatViewModel::endTurn(const std::shared_ptr<Turn>& turn, const std::exception_ptr& error)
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
    if (message->content() != turn->replyText)
        message->setContent(turn->replyText);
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
    try {
        activeRepository().save();
    } catch (...) {
        // The changes stay pending and reach the store with the next successful save.
    }
    windDownTurn(turn);
}

void ChatViewModel::failTurn(const std::shared_ptr<Turn>& turn, const std::exception_ptr& thrown)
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
            activeRepository().save();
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

void ChatViewModel::windDownTurn(const std::shared_ptr<Turn>& turn)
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

void ChatViewModel::linkAttestation(const std::shared_ptr<Turn>& turn)
{
    ChatMessage* message = turn->message;
    if (!message)
        return;
    // Only what this turn recorded: a turn that overlaps another never takes the other's entry.
    const ProofLedger::Snapshot snapshot = proofLedger().snapshot();
    for (const ProofLedger::Entry& entry : snapshot.entries) {
        if (turn->ledgerSnapshot.contains(entry.id) || entry.turn != turn->token)
            continue;
        if (entry.purpose != u"chat"_s || entry.place.kind() == ProofLedgerPlace::Kind::enclaveRefused)
            continue;
        message->setPlaceRaw(entry.place.id());
        if (entry.attestation)
            m_attestationRows.insert(message->id(), entry.id);
        return;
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

void ChatViewModel::finishTurn(const std::shared_ptr<Turn>& turn)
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
        setIsResponding(false);
        setResponseTurn(nullptr);
    }
    --m_turnsInFlight;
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

bool ChatViewModel::isCurrentOrIdle(const std::shared_ptr<Turn>& turn) const
{
    return !m_responseTurn || m_responseTurn == turn;
}

ProofLedger& ChatViewModel::proofLedger() const { return m_router->proofLedger(); }

void ChatViewModel::stopResponding()
{
    if (m_responseTurn) {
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
    QList<ContextBuilder::HistoryItem> history = historyOf(m_messages, nullptr, message);
    history.append(ContextBuilder::HistoryItem{MessageRole::user, continuePrompt(), {}});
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
    const QList<ContextBuilder::HistoryItem> history = historyOf(before, failed);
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
    m_speaking->stop();
    setRecordingVoice(true);
}

void ChatViewModel::endVoiceInput() { setRecordingVoice(false); }

void ChatViewModel::cancelVoiceInput()
{
    if (!m_isRecordingVoice)
        return;
    m_speech->cancel();
    setRecordingVoice(false);
}

void ChatViewModel::askAboutClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.isEmpty()) {
        setErrorBanner(ErrorBanner{u"The clipboard has no text."_s, std::nullopt, false, std::nullopt,
                                   ErrorBanner::Retry::lastChatTurn()});
        return;
    }
    setPendingTextAttachment(text.left(qsizetype(std::max<qint64>(0, m_settings->maxExtractedCharacters()))));
}

void ChatViewModel::beginScreenGlance(bool autoSummarize, std::function<void()> completion)
{
    Q_UNUSED(autoSummarize);
    if (completion)
        completion();
}

// MARK: - Conversations and the Ghost chat

void ChatViewModel::newConversation()
{
    leaveGhostChat();
    openFreshConversation();
}

void ChatViewModel::newGhostChat()
{
    leaveGhostChat();
    if (m_ghost && !ghostHasMessages())
        m_ghost.reset();
    if (m_ghost) {
        // A Ghost chat with messages is waiting to be kept or dropped; it is reopened, not replaced.
        setCurrent(m_ghost->conversation);
        return;
    }
    auto ghost = std::make_unique<GhostChat>();
    ghost->store = std::make_unique<PersistenceController>(true, m_repository->context().sealer());
    ghost->repository = std::make_unique<ConversationRepository>(ghost->store->mainContext());
    auto* conversation = new Conversation(m_repository->context().sealer(), QUuid::createUuid(),
                                          Conversation::newConversationTitle(), QDateTime::currentDateTimeUtc());
    ghost->store->mainContext().insert(conversation);
    ghost->conversation = conversation;
    m_ghost = std::move(ghost);
    setCurrent(conversation);
}

void ChatViewModel::openConversation(const std::optional<QUuid>& id)
{
    if (!id)
        return;
    Conversation* conversation = m_repository->conversation(*id);
    if (!conversation)
        return;
    leaveGhostChat();
    setCurrent(conversation);
}

bool ChatViewModel::ghostHasMessages() const
{
    return m_ghost && m_ghost->conversation && !m_ghost->conversation->messages().isEmpty();
}

Conversation* ChatViewModel::ghostConversation() const { return m_ghost ? m_ghost->conversation : nullptr; }

void ChatViewModel::endGhostChat()
{
    if (!m_ghost)
        return;
    const bool wasOpen = isGhostOpen();
    if (wasOpen) {
        stopResponding();
        setCurrent(nullptr);
    }
    // A copy whose save failed must not be written by a later save once the chat is dropped.
    if (Conversation* pendingCopy = m_repository->conversation(m_ghost->conversation->id()))
        m_repository->context().remove(pendingCopy);
    m_ghost.reset();
    if (wasOpen)
        openFreshConversation();
}

std::optional<QUuid> ChatViewModel::saveGhostChatAsNormal()
{
    if (!m_ghost || !m_ghost->conversation)
        return std::nullopt;
    const Conversation& source = *m_ghost->conversation;
    try {
        // A copy whose save failed before is still pending in the store's context: saving again
        // writes it; a second copy would give the store two records of one conversation.
        Conversation* copy = m_repository->conversation(source.id());
        if (copy)
            m_repository->save();
        else
            copy = m_repository->copyIntoStore(source, m_ghost->store->mainContext().documents());
        const bool wasOpen = isGhostOpen();
        m_ghost.reset();
        if (wasOpen)
            setCurrent(copy);
        setErrorBanner(std::nullopt);
        Log::app().info(u"Kept the Ghost chat as a saved conversation");
        return copy->id();
    } catch (const PersistenceError& error) {
        applyError(std::current_exception());
        Log::persistence().error(u"Could not keep the Ghost chat: %1", error.message());
        return std::nullopt;
    }
}

void ChatViewModel::hideForAppLock()
{
    stopResponding();
    if (m_current)
        m_hiddenByLock = Remembered{m_current->id(), isGhostOpen()};
    setCurrent(nullptr);
    setPendingTextAttachment(QString());
}

void ChatViewModel::restoreAfterAppLock()
{
    const std::optional<Remembered> remembered = std::exchange(m_hiddenByLock, std::nullopt);
    if (remembered) {
        if (remembered->ghost && m_ghost && m_ghost->conversation && m_ghost->conversation->id() == remembered->id) {
            setCurrent(m_ghost->conversation);
            return;
        }
        if (Conversation* stored = m_repository->conversation(remembered->id)) {
            setCurrent(stored);
            return;
        }
    }
    openMostRecentOrNew();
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

void ChatViewModel::setResponseTurn(std::shared_ptr<Turn> turn)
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

void ChatViewModel::setPendingTextAttachment(const QString& text)
{
    if (m_pendingTextAttachment == text)
        return;
    m_pendingTextAttachment = text;
    Q_EMIT pendingTextAttachmentChanged(text);
}

void ChatViewModel::openFreshConversation()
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
                                          Conversation::newConversationTitle(), QDateTime::currentDateTimeUtc());
    m_repository->context().insert(conversation);
    try {
        m_repository->save();
    } catch (...) {
        applyError(std::current_exception());
    }
    return conversation;
}

void ChatViewModel::leaveGhostChat()
{
    if (m_ghost && !ghostHasMessages()) {
        if (isGhostOpen())
            setCurrent(nullptr);
        m_ghost.reset();
    }
}
