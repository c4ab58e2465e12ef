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
#include "app/ScreenGlanceError.h"
#include "app/SettingsStore.h"
#include "app/AudioError.h"
#include "app/DocumentError.h"
#include "chat/ApprovalTexts.h"
#include "chat/AttachmentImporting.h"
#include "chat/ErrorPresentation.h"
#include "chat/ReplyNotifying.h"
#include "chat/ReplySpeaking.h"
#include "chat/HistorySensitiveData.h"
#include "chat/LegacyModuleConversations.h"
#include "chat/SourceDomains.h"
#include "chat/ToolActivityLine.h"
#include "chat/VoiceCapturing.h"
#include "chat/WebSearchAllowance.h"
#include "companion/CompanionViewModel.h"
#include "providers/AIRequestRouter.h"
#include "providers/PrivateCloudStatus.h"
#include "providers/ToolArguments.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/Log.h"
#include "support/Constants.h"
#include "support/Encoding.h"
#include "support/MainThread.h"
#include "system/NotificationService.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/TextToSpeechService.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSet>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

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

// Push-to-talk through the application's speech-recognition service. The service records no audio
// on this desktop yet, so a start is answered, as a real start would be, from the event loop: with
// the recogniser being unavailable.
class ServiceVoiceCapturing final : public VoiceCapturing {
public:
    explicit ServiceVoiceCapturing(SpeechRecognitionService& speech) : m_speech(&speech) {}
    void start(std::function<void(std::exception_ptr)> started) override
    {
        MainThread::post([started = std::move(started)] {
            started(std::make_exception_ptr(AudioError::speechRecognizerUnavailable()));
        });
    }
    void stop(std::function<void(QString)> finished) override
    {
        MainThread::post([finished = std::move(finished), transcript = m_speech->transcript()] { finished(transcript); });
    }
    void cancel() override { m_speech->cancel(); }
    std::optional<QString> lastFailureMessage() const override { return std::nullopt; }

private:
    SpeechRecognitionService* m_speech;
};

// Documents through the application's document importer, which extracts no text yet: every
// document is refused as a type it cannot read.
class ServiceAttachmentImporting final : public AttachmentImporting {
public:
    ImportedAttachment importDocument(const QString& path, qint64) override
    {
        const QString extension = QFileInfo(path).suffix().toLower();
        throw DocumentError::unsupportedType(extension.isEmpty() ? u"unknown"_s : extension);
    }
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
    // The store that holds the reply. A Ghost chat's store outlives every turn that writes into it.
    ConversationRepository* repository = nullptr;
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
      m_ownVoiceCapturing(std::make_unique<ServiceVoiceCapturing>(speech)),
      m_voiceCapturing(m_ownVoiceCapturing.get()),
      m_ownAttachmentImporting(std::make_unique<ServiceAttachmentImporting>()),
      m_attachmentImporting(m_ownAttachmentImporting.get()),
      m_ownSpeaking(std::make_unique<ServiceReplySpeaking>(tts)),
      m_ownNotifying(std::make_unique<ServiceReplyNotifying>()),
      m_speaking(m_ownSpeaking.get()),
      m_notifying(m_ownNotifying.get())
{
    loadInitialConversation();
}

ChatViewModel::~ChatViewModel()
{
    // A waiting tool call is declined rather than left to its turn's stop.
    m_approvalWaiterWatch.reset();
    if (auto continuation = std::exchange(m_approvalContinuation, nullptr))
        continuation(ApprovalAnswer::declined);
    m_glanceTask.cancel();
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
    const QPointer<ChatViewModel> self(this);
    tools.setApprovalHandler([self](const AIToolCall& call, const AITool& tool, MainThread::Reply<ApprovalAnswer> reply) {
        if (!self) {
            reply.resolve(ApprovalAnswer::declined);
            return;
        }
        // Asked without the chat-wide yes: any yes runs this one call.
        self->requestApproval(
            call, tool, false,
            [reply](ApprovalAnswer answer) {
                reply.resolve(answer == ApprovalAnswer::declined ? ApprovalAnswer::declined : ApprovalAnswer::allowedOnce);
            },
            reply.waiterGone());
    });
    tools.setChatWideApprovalHandler(
        [self](const AIToolCall& call, const AITool& tool, MainThread::Reply<ApprovalAnswer> reply) {
            if (!self) {
                reply.resolve(ApprovalAnswer::declined);
                return;
            }
            self->requestApproval(
                call, tool, true, [reply](ApprovalAnswer answer) { reply.resolve(answer); }, reply.waiterGone());
        });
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
    if (tool.risk.isSafe()) {
        answer(ApprovalAnswer::allowedOnce);
        return;
    }
    if (m_approvalContinuation || waiterGone.stop_requested()) {
        // One card at a time: the waiting request keeps it.
        answer(ApprovalAnswer::declined);
        return;
    }
    const WebAccessService* service = web();
    ApprovalRequest request;
    request.verb = tool.risk.verb();
    request.id = QUuid::createUuid();
    request.call = call;
    request.detail = approvalTexts(call, *m_clock);
    request.footnote = approvalFootnote(call.name, service && service->hasOwnSearchKey());
    request.offersChatWideYes = offersChatWideYes;

    if (!m_isWindowInFront && m_onNeedsAttention)
        m_onNeedsAttention(request);

    const QPointer<ChatViewModel> self(this);
    const QUuid id = request.id;
    m_approvalTimers[id] = m_clock->startTimer(approvalWaitLimit, [self, id] {
        if (self)
            self->approvalTimedOut(id);
    });

    m_approvalContinuation = std::move(answer);
    if (waiterGone.stop_possible()) {
        // The turn stopped waiting (the user pressed Stop): the card goes. Fires on the stopping thread.
        m_approvalWaiterWatch = std::make_unique<std::stop_callback<std::function<void()>>>(
            waiterGone, std::function<void()>([self, id] {
                MainThread::post([self, id] {
                    if (self && self->m_pendingApproval && self->m_pendingApproval->id == id)
                        self->resolveApproval(ApprovalAnswer::declined);
                });
            }));
    }
    Log::app().info(u"Waiting for the user's approval of %1", Log::pub(call.name));
    setPendingApproval(std::move(request));
}

void ChatViewModel::approvalTimedOut(const QUuid& requestID)
{
    // A stale timer (its request answered, a later one waiting) leaves the later one alone.
    if (m_pendingApproval && m_pendingApproval->id == requestID) {
        Log::app().info(u"An approval went unanswered and was declined");
        resolveApproval(ApprovalAnswer::declined);
    }
}

void ChatViewModel::resolveApproval(ApprovalAnswer answer)
{
    if (!m_approvalContinuation) {
        setPendingApproval(std::nullopt);
        return;
    }
    ApprovalAnswer effective = answer;
    if (effective == ApprovalAnswer::allowedForChat && !(m_pendingApproval && m_pendingApproval->offersChatWideYes))
        effective = ApprovalAnswer::allowedOnce;
    const std::function<void(ApprovalAnswer)> continuation = std::exchange(m_approvalContinuation, nullptr);
    const std::optional<QUuid> id = m_pendingApproval ? std::optional<QUuid>(m_pendingApproval->id) : std::nullopt;
    m_approvalWaiterWatch.reset();
    setPendingApproval(std::nullopt);
    if (id) {
        // The request's timer goes once it has returned (it may be the one calling).
        const QPointer<ChatViewModel> self(this);
        MainThread::post([self, id] {
            if (self)
                self->m_approvalTimers.erase(*id);
        });
    }
    if (m_onApprovalResolved)
        m_onApprovalResolved();
    continuation(effective);
}

void ChatViewModel::setPendingApproval(std::optional<ApprovalRequest> request)
{
    if (m_pendingApproval == request)
        return;
    m_pendingApproval = std::move(request);
    Q_EMIT pendingApprovalChanged();
}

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

bool ChatViewModel::canSend() const
{
    return (!m_draft.trimmed().isEmpty() || m_pendingAttachment) && !m_isResponding;
}

void ChatViewModel::send()
{
    if (!canSend())
        return;
    const QString text = m_draft.trimmed();
    setDraft(QString());
    const std::optional<ImportedAttachment> attachment = m_pendingAttachment;
    setPendingAttachment(std::nullopt);
    sendMessage(text, attachment);
}

void ChatViewModel::sendMessage(const QString& text, const std::optional<ImportedAttachment>& attachment)
{
    if (!m_current)
        return;
    setErrorBanner(std::nullopt);
    m_speaking->stop();
    const QString content = text.isEmpty() ? attachmentOnlyPrompt() : text;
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
                                                         attachment->text.size(), attachment->wasTruncated,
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

    QList<ContextBuilder::HistoryItem> history = historyOf(m_messages, placeholder);
    // Only the message being sent carries the attachment's text and image; it is the last item.
    if (attachment && !history.isEmpty() && m_messages.size() >= 2 && m_messages.at(m_messages.size() - 2) == userMessage) {
        ContextBuilder::HistoryItem& item = history.last();
        item.content = attachment->promptText() + u"\n\nUser request: "_s + content;
        if (attachment->imageData)
            item.images = {u"data:image/jpeg;base64,"_s + Base64::encodeToString(*attachment->imageData)};
    }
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
    turn->repository = &activeRepository();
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
    // The reply's own store: the chat open now may be another one (a Ghost chat started meanwhile).
    try {
        turn->repository->save();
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
        // The turn's end has saved already: the place is stored with the reply, not left for a
        // later save that may never come.
        try {
            turn->repository->save();
        } catch (...) {
        }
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
        // A card the ended turn left waiting has nobody to answer to.
        if (m_approvalContinuation)
            resolveApproval(ApprovalAnswer::declined);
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

bool ChatViewModel::isCurrentOrIdle(const std::shared_ptr<Turn>& turn) const
{
    return !m_responseTurn || m_responseTurn == turn;
}

ProofLedger& ChatViewModel::proofLedger() const { return m_router->proofLedger(); }

void ChatViewModel::stopResponding()
{
    // A card still waiting is declined before the turn is cancelled.
    if (m_approvalContinuation)
        resolveApproval(ApprovalAnswer::declined);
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
    writeVoiceBreadcrumb(u"UI: transcript "_s + QString::number(text.size()) + u" chars"_s);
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
        setErrorBanner(ErrorBanner{u"Speech recognition failed: "_s + *failure,
                                   u"Check the microphone choice in Settings \u2192 Voice, and that both voice "
                                   u"permissions are allowed."_s,
                                   false, std::nullopt, ErrorBanner::Retry::lastChatTurn()});
        return;
    }
    setConsecutiveSilentCaptures(m_consecutiveSilentCaptures + 1);
    if (m_consecutiveSilentCaptures < 2) {
        m_companion->showBubble(u"I didn't hear anything. Start talking after the pop sound."_s, 3s);
        return;
    }
    setErrorBanner(ErrorBanner{
        u"The microphone is sending no audio."_s,
        u"Pick a different microphone in Settings \u2192 Voice (on desktop Macs the default input is often not a real "
        u"mic), or unplug/reconnect the one you're using, then try again."_s,
        false, std::nullopt, ErrorBanner::Retry::lastChatTurn()});
}

void ChatViewModel::askAboutClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.trimmed().isEmpty()) {
        setErrorBanner(ErrorBanner{u"The clipboard has no text."_s,
                                   u"Copy some text first, then choose Ask About Clipboard again."_s, false,
                                   std::nullopt, ErrorBanner::Retry::lastChatTurn()});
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
    sendMessage(attachmentOnlyPrompt(), attachment);
    setPendingAttachment(std::nullopt);
}

void ChatViewModel::imagePrepared(const std::optional<ImportedAttachment>& attachment, bool fromFile)
{
    if (!attachment) {
        if (fromFile) {
            applyError(std::make_exception_ptr(DocumentError::extractionFailed()));
        } else {
            setErrorBanner(ErrorBanner{u"That image couldn't be read."_s,
                                       u"Try saving it as a PNG or JPEG and attaching the file."_s, false, std::nullopt,
                                       ErrorBanner::Retry::lastChatTurn()});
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
        setErrorBanner(ErrorBanner{
            u"Images go only to a model on this Mac or your network."_s,
            u"This image will be sent to one that can see images, or "_s + QString::fromUtf16(Constants::displayName)
                + u" will say so when you send. It does not go to the cloud, and once a picture has been in a chat "
                  u"the rest of that chat stays here too."_s,
            false, std::nullopt, ErrorBanner::Retry::lastChatTurn()});
    }
    // Whether the configured model can see images asks the model server: off the main thread.
    AIRequestRouter* router = m_router;
    Task::start(
        this,
        [router](std::stop_token stop) -> bool {
            const std::optional<bool> vision = router->supportsVision(stop);
            if (!vision || *vision)
                return true;
            return router->visionFallbackModel(stop).has_value();
        },
        [this](TaskOutcome<bool> outcome) {
            if (!outcome.succeeded() || outcome.value())
                return;
            setErrorBanner(ErrorBanner{
                AIRequestRouter::modelDisplayName(m_settings->model()) + u" can't see images."_s,
                u"Switch to a model that can see images in Settings \u2192 AI (on capable Macs, On this Mac offers one "
                u"to download), or remove the image."_s,
                false, std::nullopt, ErrorBanner::Retry::lastChatTurn()});
        });
}

// MARK: - Quick actions

QList<ChatViewModel::QuickAction> ChatViewModel::allQuickActions()
{
    return {QuickAction::summarize, QuickAction::explain, QuickAction::rewrite, QuickAction::draftReply,
            QuickAction::extractActions};
}

QString ChatViewModel::rawValue(QuickAction action)
{
    switch (action) {
    case QuickAction::summarize:
        return u"Summarize"_s;
    case QuickAction::explain:
        return u"Explain"_s;
    case QuickAction::rewrite:
        return u"Rewrite"_s;
    case QuickAction::draftReply:
        return u"Draft a reply"_s;
    case QuickAction::extractActions:
        return u"Extract action items"_s;
    }
    return u"Summarize"_s;
}

std::optional<ChatViewModel::QuickAction> ChatViewModel::quickActionFromRawValue(const QString& raw)
{
    for (const QuickAction action : allQuickActions()) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

QString ChatViewModel::prompt(QuickAction action)
{
    switch (action) {
    case QuickAction::summarize:
        return u"Summarize this concisely."_s;
    case QuickAction::explain:
        return u"Explain this in plain language."_s;
    case QuickAction::rewrite:
        return u"Rewrite this to be clearer and more polished, keeping the original meaning."_s;
    case QuickAction::draftReply:
        return u"Draft a thoughtful reply to this."_s;
    case QuickAction::extractActions:
        return u"Extract the action items from this as a checklist."_s;
    }
    return QString();
}

void ChatViewModel::runQuickAction(QuickAction action)
{
    if (!m_pendingAttachment)
        return;
    const ImportedAttachment attachment = *m_pendingAttachment;
    setPendingAttachment(std::nullopt);
    sendMessage(prompt(action), attachment);
}

// MARK: - Conversations

namespace {

// Titles of the conversations that earlier versions kept for their built-in pages. This build has
// never had such pages, so no title counts; the cleanup still records its (empty) result once.
const QSet<QString>& legacyModuleTitles()
{
    static const QSet<QString> titles;
    return titles;
}

}  // namespace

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
    const QSet<QUuid> legacy = legacyModuleConversationIDs();
    QList<ConversationSummary> rows;
    for (Conversation* conversation : m_repository->allConversations()) {
        if (conversation->personaPreset() || legacy.contains(conversation->id()))
            continue;
        const QString title = conversation->title();
        if (title == Conversation::newConversationTitle() && conversation->messages().isEmpty())
            continue;
        rows.append(ConversationSummary{conversation->id(), title, conversation->updatedAt()});
    }
    return rows;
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
    SettingsRepository& defaults = m_settings->repository();
    if (defaults.contains(QString::fromUtf16(LegacyModuleConversations::settingsKey)))
        return;
    // Sealed titles do not open while the data is locked; the cleanup runs again after unlocking.
    if (LocalDataVault::isDataLocked())
        return;
    QList<QUuid> found;
    for (const Conversation* conversation : m_repository->allConversations()) {
        if (legacyModuleTitles().contains(conversation->title()))
            found.append(conversation->id());
    }
    LegacyModuleConversations::storeLegacyModuleConversationIDs(found, defaults);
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
    auto ghost = std::make_unique<GhostChat>();
    try {
        const TextSealer& sealer = m_repository->context().sealer();
        ghost->store = std::make_unique<PersistenceController>(true, sealer);
        Clock* clock = m_clock;
        ghost->repository =
            std::make_unique<ConversationRepository>(ghost->store->mainContext(), [clock] { return clock->now(); });
        auto* conversation =
            new Conversation(sealer, QUuid::createUuid(), Conversation::newConversationTitle(), m_clock->now());
        ghost->store->mainContext().insert(conversation);
        ghost->conversation = conversation;
        ghost->repository->save();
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
        withdrawUnsavedGhostCopy(source.id(), documents);
        applyError(std::current_exception());
        Log::persistence().error(u"Could not keep the Ghost chat: %1", QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void ChatViewModel::withdrawUnsavedGhostCopy(const QUuid& conversationID, const QList<ImportedDocument*>& documents)
{
    ModelContext& context = m_repository->context();
    if (Conversation* copy = context.conversation(conversationID))
        context.remove(copy);
    QSet<QUuid> ghostDocuments;
    for (const ImportedDocument* document : documents)
        ghostDocuments.insert(document->id());
    const QList<ImportedDocument*> stored = context.documents();
    for (ImportedDocument* document : stored) {
        if (ghostDocuments.contains(document->id()))
            context.remove(document);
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
