#include "chat/ComposerInputs.h"

#include "agent/ScreenGlancing.h"
#include "app/DocumentError.h"
#include "app/SettingsStore.h"
#include "chat/AttachmentImporting.h"
#include "chat/ErrorPresentation.h"
#include "chat/HistorySensitiveData.h"
#include "chat/ServiceAttachmentImporting.h"
#include "chat/ServiceVoiceCapturing.h"
#include "chat/VoiceCapturing.h"
#include "companion/CompanionViewModel.h"
#include "documents/AttachmentImage.h"
#include "providers/AIRequestRouter.h"
#include "providers/ModelCapabilities.h"
#include "support/Constants.h"
#include "support/TextLimits.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "system/VoiceBreadcrumbs.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The banner of a document the importer refused, as a failed import shows it. Any thread.
ChatViewModel::ErrorBanner refusedDocument(const DocumentError& error)
{
    return ChatViewModel::ErrorBanner{error.message(), error.suggestion(), error.isRetryable(), std::nullopt,
                                      ChatViewModel::ErrorBanner::Retry::lastChatTurn()};
}

// The attachment made of a decoded picture, or the banner that says why there is none: its size
// when that is what was refused, else that it could not be read. Any thread.
std::variant<ImportedAttachment, ChatViewModel::ErrorBanner>
preparedImage(const std::optional<QImage>& picture, const QString& name, const AttachmentImage::Refusal& refusal)
{
    if (picture) {
        if (std::optional<ImportedAttachment> attachment = ImportedAttachment::image(*picture, name))
            return *attachment;
        return ChatBanners::unreadablePastedImage();
    }
    switch (refusal.kind) {
    case AttachmentImage::Refusal::Kind::fileTooLarge:
        return ChatBanners::pictureFileTooLarge(refusal.fileBytes, refusal.limitBytes);
    case AttachmentImage::Refusal::Kind::tooManyPixels:
        return ChatBanners::pictureTooManyPixels(refusal.size, refusal.limitPixels);
    case AttachmentImage::Refusal::Kind::unreadable:
        break;
    }
    return ChatBanners::unreadablePastedImage();
}

}  // namespace

ComposerInputs::ComposerInputs(Session session, AIRequestRouter& router, SettingsStore& settings,
                               SpeechRecognitionService& speech, CompanionViewModel& companion,
                               const DocumentImporting& documents, QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_router(&router),
      m_settings(&settings),
      m_companion(&companion),
      m_ownVoiceCapturing(std::make_unique<ServiceVoiceCapturing>(speech)),
      m_voiceCapturing(m_ownVoiceCapturing.get()),
      m_ownAttachmentImporting(std::make_unique<ServiceAttachmentImporting>(documents)),
      m_attachmentImporting(m_ownAttachmentImporting.get())
{
}

ComposerInputs::~ComposerInputs()
{
    m_glanceTask.cancel();
    m_importTask.cancel();
    if (!m_importWorkers.waitUntilReturned(importReturnLimit))
        Log::documents().error(u"A document import did not stop in time");
}

// MARK: - Voice

void ComposerInputs::setVoiceCapturing(VoiceCapturing* capturing)
{
    m_voiceCapturing = capturing ? capturing : m_ownVoiceCapturing.get();
}

void ComposerInputs::setVoiceBreadcrumbs(std::function<void(const QString&)> write)
{
    m_voiceBreadcrumbs = std::move(write);
}

void ComposerInputs::writeVoiceBreadcrumb(const QString& line) const
{
    if (m_voiceBreadcrumbs)
        m_voiceBreadcrumbs(line);
    else if (!Constants::isRunningUnitTests())  // a test host never writes the user's voice log
        ::writeVoiceBreadcrumb(line);
}

void ComposerInputs::beginVoiceInput()
{
    writeVoiceBreadcrumb(u"UI: begin (already="_s + (m_isRecordingVoice ? u"true"_s : u"false"_s) + u')');
    if (m_isRecordingVoice)
        return;
    m_session.stopSpeaking();
    setRecordingVoice(true);
    m_companion->setState(CompanionState::listening);
    const QPointer<ComposerInputs> weak(this);
    m_voiceCapturing->start([weak](std::exception_ptr error) {
        ComposerInputs* const self = weak.data();
        if (!self || !error)
            return;
        self->setRecordingVoice(false);
        self->m_companion->returnToIdle();
        self->m_session.applyError(error);
    });
}

void ComposerInputs::endVoiceInput()
{
    writeVoiceBreadcrumb(u"UI: end (recording="_s + (m_isRecordingVoice ? u"true"_s : u"false"_s) + u')');
    if (!m_isRecordingVoice)
        return;
    setRecordingVoice(false);
    const QPointer<ComposerInputs> self(this);
    m_voiceCapturing->stop([self](const QString& transcript) {
        if (self)
            self->handleTranscript(transcript);
    });
}

void ComposerInputs::cancelVoiceInput()
{
    if (!m_isRecordingVoice)
        return;
    setRecordingVoice(false);
    m_voiceCapturing->cancel();
    m_companion->returnToIdle();
}

void ComposerInputs::handleTranscript(const QString& transcript)
{
    m_companion->returnToIdle();
    const QString text = transcript.trimmed();
    writeVoiceBreadcrumb(u"UI: transcript "_s + QString::number(TextLimits::characterCount(text)) + u" chars"_s);
    if (!text.isEmpty()) {
        setConsecutiveSilentCaptures(0);
        if (m_settings->autoSendTranscription()) {
            // What was typed is replaced: the spoken words go alone.
            m_session.setDraft(text);
            m_session.send();
        } else {
            const QString draft = m_session.draft();
            m_session.setDraft(draft.isEmpty() ? text : draft + u' ' + text);
        }
        return;
    }
    const std::optional<QString> failure = m_voiceCapturing->lastFailureMessage();
    if (failure && !failure->contains(u"no speech"_s, Qt::CaseInsensitive)) {
        m_session.setErrorBanner(ChatBanners::speechRecognitionFailed(*failure));
        return;
    }
    setConsecutiveSilentCaptures(m_consecutiveSilentCaptures + 1);
    if (m_consecutiveSilentCaptures < 2) {
        m_companion->showBubble(u"I didn't hear anything. Start talking after the pop sound."_s, 3s);
        return;
    }
    m_session.setErrorBanner(ChatBanners::silentMicrophone());
}

// MARK: - Clipboard and screen

void ComposerInputs::askAboutClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.trimmed().isEmpty()) {
        m_session.setErrorBanner(ChatBanners::emptyClipboard());
        return;
    }
    m_session.setPendingAttachment(ImportedAttachment::fromText(text, m_settings->maxExtractedCharacters(),
                                                                u"Clipboard text"_s,
                                                                ImportedAttachment::clipboardExtension()));
    m_session.setErrorBanner(std::nullopt);
}

void ComposerInputs::beginScreenGlance(std::shared_ptr<ScreenGlancing> glancer, bool autoSummarize,
                                       std::function<void()> onCaptured)
{
    if (!glancer || m_isGlancingAtScreen) {
        if (onCaptured)
            onCaptured();
        return;
    }
    setIsGlancingAtScreen(true);
    m_companion->setState(CompanionState::thinking);
    m_companion->showBubble(u"Taking a quick look at your screen\u2026"_s, 3s);

    // Runs at most once, on the main thread, whoever calls it first; the capture is reported with it.
    const QPointer<ComposerInputs> self(this);
    auto once = std::make_shared<std::function<void()>>([self, onCaptured = std::move(onCaptured)] {
        if (onCaptured)
            onCaptured();
        if (ComposerInputs* const inputs = self.data())
            Q_EMIT inputs->screenCaptured();
    });
    const auto captured = [once] {
        MainThread::post([once] {
            if (auto callback = std::exchange(*once, nullptr))
                callback();
        });
    };
    m_glanceTask = Task::start(
        this,
        [glancer = std::move(glancer), captured](std::stop_token stop) -> QString {
            return glancer->glance(captured, stop);
        },
        [this, autoSummarize, once](TaskOutcome<QString> outcome) {
            finishScreenGlance(outcome.error(), outcome.error() ? QString() : outcome.value(), autoSummarize, once);
        });
}

void ComposerInputs::finishScreenGlance(const std::exception_ptr& error, const QString& text, bool autoSummarize,
                                        const std::shared_ptr<std::function<void()>>& onCaptured)
{
    if (auto callback = std::exchange(*onCaptured, nullptr))
        callback();
    m_companion->showBubble(QString(), 0ms);
    if (error) {
        m_companion->returnToIdle();
        m_session.showScreenGlanceFailure(error, autoSummarize);
        setIsGlancingAtScreen(false);
        return;
    }
    const ImportedAttachment screen = ImportedAttachment::fromText(
        text, m_settings->maxExtractedCharacters(), QString::fromUtf16(HistorySensitiveData::screenAttachmentName),
        ImportedAttachment::screenExtension());
    m_session.setErrorBanner(std::nullopt);
    if (autoSummarize) {
        // Sent at once; whatever the composer holds stays there.
        m_companion->returnToIdle();
        m_session.sendMessage(u"Summarize what's on my screen."_s, screen);
    } else {
        m_session.setPendingAttachment(screen);
        m_companion->returnToIdle();
        m_companion->showBubble(u"Got it. Ask me anything about what you're looking at."_s, 3s);
    }
    setIsGlancingAtScreen(false);
}

// MARK: - Attachments

void ComposerInputs::setAttachmentImporting(AttachmentImporting* importing)
{
    m_attachmentImporting = importing ? importing : m_ownAttachmentImporting.get();
}

bool ComposerInputs::pasteImage()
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
    // Encoded picture bytes, as the program that copied them offers them, go through the attachment
    // decoder with its caps, as a picture file does. Only a picture that this process put on the
    // clipboard itself comes already decoded and is taken as it is.
    QByteArray bytes;
    QImage image;
    if (!file) {
        const QStringList formats = mime->formats();
        QString format = formats.contains(u"image/png"_s) ? u"image/png"_s : QString();
        for (qsizetype i = 0; format.isEmpty() && i < formats.size(); ++i) {
            if (formats[i].startsWith(u"image/"_s))
                format = formats[i];
        }
        if (!format.isEmpty())
            bytes = mime->data(format);
        if (bytes.isEmpty()) {
            if (!mime->hasImage())
                return false;
            image = qvariant_cast<QImage>(mime->imageData());
            if (image.isNull())
                return false;
        }
    }
    prepareImage(
        [file, bytes, image]() -> PreparedImage {
            AttachmentImage::Refusal refusal;
            const std::optional<QImage> picture = file              ? AttachmentImage::decodeFile(*file, &refusal)
                                                  : !bytes.isEmpty() ? AttachmentImage::decodeData(bytes, &refusal)
                                                                     : std::optional<QImage>(image);
            // A picture file keeps its name, as one chosen or dropped does; only picture data
            // without a file is named for where it came from.
            return preparedImage(picture, file ? QFileInfo(*file).fileName() : u"Pasted image"_s, refusal);
        },
        false);
    return true;
}

bool ComposerInputs::attachDocument(const QUrl& file) { return attach(file, false); }

void ComposerInputs::attachAndSummarize(const QUrl& file) { attach(file, true); }

bool ComposerInputs::attach(const QUrl& file, bool summarize)
{
    if (!file.isLocalFile()) {
        m_session.applyError(std::make_exception_ptr(DocumentError::unreadable()));
        return false;
    }
    const QString path = file.toLocalFile();
    if (ImportedAttachment::isImageFile(path)) {
        // The picture is decoded under a pixel cap: a file that claims a huge picture is refused.
        prepareImage(
            [path]() -> PreparedImage {
                // A folder named like a picture is told as the folder it is, as any other folder.
                if (QFileInfo(path).isDir())
                    return refusedDocument(DocumentError::folder());
                AttachmentImage::Refusal refusal;
                const std::optional<QImage> image = AttachmentImage::decodeFile(path, &refusal);
                return preparedImage(image, QFileInfo(path).fileName(), refusal);
            },
            true);
        return true;
    }
    importDocument(path, summarize);
    return true;
}

void ComposerInputs::importDocument(const QString& path, bool summarize)
{
    // Reading and extracting a large document takes too long for the main thread. A newer file
    // replaces one still being imported.
    m_importTask.cancel();
    const quint64 generation = ++m_importGeneration;
    m_importTask = Task::start(
        this,
        [importing = m_attachmentImporting, path, limit = m_settings->maxExtractedCharacters(),
         pass = m_importWorkers.enter()](std::stop_token stop) mutable {
            const TurnWorkers::Pass held = std::move(pass);
            return importing->importDocument(path, limit, stop);
        },
        [this, generation, summarize](TaskOutcome<ImportedAttachment> outcome) {
            if (generation == m_importGeneration)
                documentImported(outcome, summarize);
        });
}

void ComposerInputs::documentImported(TaskOutcome<ImportedAttachment>& outcome, bool summarize)
{
    if (outcome.wasCancelled())
        return;
    if (!outcome.succeeded()) {
        m_session.applyError(outcome.error());
        return;
    }
    const ImportedAttachment attachment = outcome.value();
    m_session.setPendingAttachment(attachment);
    m_session.setErrorBanner(std::nullopt);
    if (attachment.wasTruncated) {
        m_companion->showBubble(u"\u201c"_s + attachment.filename + u"\u201d was truncated to fit the size limit."_s,
                                3s);
    }
    if (!summarize || !m_settings->autoSummarizeDroppedFiles())
        return;
    const QString prompt = ChatViewModel::attachmentOnlyPrompt();
    if (m_session.sealingRefused(prompt, attachment))
        return;  // the document stays attached
    m_session.sendMessage(prompt, attachment);
    m_session.setPendingAttachment(std::nullopt);
}

void ComposerInputs::prepareImage(std::function<PreparedImage()> prepare, bool fromFile)
{
    // Decoding and scaling a large picture takes too long for the main thread.
    Task::start(
        this, [prepare = std::move(prepare)](std::stop_token) { return prepare(); },
        [this, fromFile](TaskOutcome<PreparedImage> outcome) {
            imagePrepared(outcome.succeeded() ? outcome.value() : PreparedImage(ChatBanners::unreadablePastedImage()),
                          fromFile);
        });
}

void ComposerInputs::imagePrepared(const PreparedImage& prepared, bool fromFile)
{
    if (const auto* refused = std::get_if<ChatViewModel::ErrorBanner>(&prepared)) {
        // A picture that is not attached says why, pasted or attached: its size when that is the
        // cause, else that it could not be read (the sentence about text extraction is the
        // documents' and would tell the user nothing about a picture). An attached file's failure
        // flashes the companion, as a failed document import does.
        m_session.setErrorBanner(*refused);
        if (fromFile)
            m_companion->flash(CompanionState::error, 2s);
        return;
    }
    const ImportedAttachment& attachment = std::get<ImportedAttachment>(prepared);
    m_session.setPendingAttachment(attachment);
    m_session.setErrorBanner(std::nullopt);
    afterImageAttached();
}

void ComposerInputs::afterImageAttached()
{
    const ChatSource::Kind source = m_router->chatSource().kind;
    if (source == ChatSource::Kind::zaravelCloud || source == ChatSource::Kind::customCloud
        || source == ChatSource::Kind::ollamaCloud) {
        m_session.setErrorBanner(ChatBanners::imagesStayLocal());
    }
    // Whether the configured model can see images asks the model server, off the main thread. The
    // worker holds only the shared capability answers and the server and model taken here: the
    // router, the settings and the keychain may go away while it asks.
    const AIRequestRouter::RoutingSettings settings = m_router->routingSettings();
    Task::start(
        this,
        [capabilities = m_router->capabilities(), baseURL = settings.baseURLString,
         model = settings.model](std::stop_token stop) -> bool {
            const std::optional<bool> vision = capabilities->supportsVision(baseURL, model, stop);
            if (!vision || *vision)
                return true;
            return capabilities->visionFallbackModel(baseURL, model, stop).has_value();
        },
        [this](TaskOutcome<bool> outcome) {
            if (!outcome.succeeded() || outcome.value())
                return;
            m_session.setErrorBanner(
                ChatBanners::modelCannotSeeImages(AIRequestRouter::modelDisplayName(m_settings->model())));
        });
}

// MARK: - Observable state

void ComposerInputs::setRecordingVoice(bool recording)
{
    if (m_isRecordingVoice == recording)
        return;
    m_isRecordingVoice = recording;
    Q_EMIT isRecordingVoiceChanged(recording);
}

void ComposerInputs::setIsGlancingAtScreen(bool glancing)
{
    if (m_isGlancingAtScreen == glancing)
        return;
    m_isGlancingAtScreen = glancing;
    Q_EMIT isGlancingAtScreenChanged(glancing);
}

void ComposerInputs::setConsecutiveSilentCaptures(int count)
{
    if (m_consecutiveSilentCaptures == count)
        return;
    m_consecutiveSilentCaptures = count;
    Q_EMIT consecutiveSilentCapturesChanged(count);
}
