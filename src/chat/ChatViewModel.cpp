#include "chat/ChatViewModel.h"

#include "agent/ScreenGlanceService.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "app/SettingsStore.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Log.h"
#include "voice/SpeechRecognitionService.h"
#include "voice/TextToSpeechService.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;

struct ChatViewModel::GhostChat {
    std::unique_ptr<PersistenceController> store;
    std::unique_ptr<ConversationRepository> repository;
    Conversation* conversation = nullptr;
};

ChatViewModel::ChatViewModel(ConversationRepository& repository, AIRequestRouter& router, SettingsStore& settings,
                             SpeechRecognitionService& speech, TextToSpeechService& tts, DocumentImporting& documents,
                             NotificationService& notifications, CompanionViewModel& companion, QObject* parent)
    : QObject(parent),
      m_repository(&repository),
      m_router(&router),
      m_settings(&settings),
      m_speech(&speech),
      m_tts(&tts),
      m_documents(&documents),
      m_notifications(&notifications),
      m_companion(&companion)
{
    loadInitialConversation();
}

ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::loadInitialConversation() { openMostRecentOrNew(); }

bool ChatViewModel::isGhostOpen() const { return m_ghost && m_current == m_ghost->conversation; }

WebAccessService* ChatViewModel::web() const { return qobject_cast<WebAccessService*>(m_web.data()); }
void ChatViewModel::setWeb(WebAccessService* web) { m_web = web; }
ScreenGlanceService* ChatViewModel::screenGlance() const
{
    return qobject_cast<ScreenGlanceService*>(m_screenGlance.data());
}
void ChatViewModel::setScreenGlance(ScreenGlanceService* screenGlance) { m_screenGlance = screenGlance; }
void ChatViewModel::installToolRegistryHandlers(ToolRegistry& tools) { m_tools = &tools; }
ToolRegistry* ChatViewModel::toolRegistry() const { return qobject_cast<ToolRegistry*>(m_tools.data()); }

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

void ChatViewModel::beginVoiceInput()
{
    m_tts->stop();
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
        setErrorBanner(u"The clipboard has no text."_s);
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
        setErrorBanner(QString());
        Log::app().info(u"Kept the Ghost chat as a saved conversation");
        return copy->id();
    } catch (const PersistenceError& error) {
        setErrorBanner(error.message());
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

void ChatViewModel::stopResponding()
{
    if (!m_isResponding)
        return;
    m_isResponding = false;
    Q_EMIT isRespondingChanged(false);
}

void ChatViewModel::setCurrent(Conversation* conversation)
{
    if (m_current == conversation)
        return;
    m_current = conversation;
    Q_EMIT currentConversationChanged();
}

void ChatViewModel::setRecordingVoice(bool recording)
{
    if (m_isRecordingVoice == recording)
        return;
    m_isRecordingVoice = recording;
    Q_EMIT isRecordingVoiceChanged(recording);
}

void ChatViewModel::setErrorBanner(const QString& text)
{
    if (m_errorBanner == text)
        return;
    m_errorBanner = text;
    Q_EMIT errorBannerChanged(text);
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
    } catch (const PersistenceError& error) {
        setErrorBanner(error.message());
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
