#pragma once

#include "chat/ChatViewModel.h"
#include "chat/ImportedAttachment.h"
#include "chat/TurnWorkers.h"
#include "support/Task.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AIRequestRouter;
class AttachmentImporting;
class CompanionViewModel;
class DocumentImporting;
class ScreenGlancing;
class SettingsStore;
class SpeechRecognitionService;
class VoiceCapturing;

// The composer's inputs besides typing: push-to-talk voice capture, the screen glance, the
// clipboard's text, and attached documents and images (images are prepared off the main thread).
// Each input ends in the chat session through the session's callbacks: the draft, the pending
// attachment, the error banner or a message sent. It keeps the state of the capture and the glance
// and reports its changes with its signals. Main thread only.
class ComposerInputs final : public QObject {
    Q_OBJECT

public:
    using ErrorBanner = ChatViewModel::ErrorBanner;

    // What the inputs read and change in the chat session. Every callback is set.
    struct Session {
        std::function<QString()> draft;
        std::function<void(const QString&)> setDraft;
        // Sends the draft with the pending attachment, as the composer's Send does.
        std::function<void()> send;
        std::function<void(const QString& text, const std::optional<ImportedAttachment>& attachment)> sendMessage;
        // Whether a message of `content` with `attachment` cannot be sealed; the session then shows why.
        std::function<bool(const QString& content, const std::optional<ImportedAttachment>& attachment)>
            sealingRefused;
        std::function<std::optional<ImportedAttachment>()> pendingAttachment;
        std::function<void(const std::optional<ImportedAttachment>&)> setPendingAttachment;
        std::function<void(const std::optional<ErrorBanner>&)> setErrorBanner;
        // The banner of a failed chat turn, with the companion's error flash.
        std::function<void(const std::exception_ptr&)> applyError;
        // The banner of a failed screen glance, with the companion's error flash.
        std::function<void(const std::exception_ptr&, bool autoSummarize)> showScreenGlanceFailure;
        // Stops a spoken reply.
        std::function<void()> stopSpeaking;
    };

    // `router` names the chat's destination and gives the model server's capabilities; it, the
    // settings, the speech service, the companion and the document importer must outlive the inputs.
    ComposerInputs(Session session, AIRequestRouter& router, SettingsStore& settings,
                   SpeechRecognitionService& speech, CompanionViewModel& companion,
                   const DocumentImporting& documents, QObject* parent = nullptr);
    // A running glance and a running import are stopped (the import's worker is waited for, with a
    // bound, since it uses the importer); their outcomes and those of images in preparation are
    // dropped.
    ~ComposerInputs() override;

    // How long the inputs wait, when they go, for a stopped import to return.
    static constexpr std::chrono::milliseconds importReturnLimit{5000};

    // Push-to-talk. Unset (null), the capture goes through the speech-recognition service. Not owned.
    void setVoiceCapturing(VoiceCapturing* capturing);
    // Where the push-to-talk breadcrumbs go; unset, to the application log.
    void setVoiceBreadcrumbs(std::function<void(const QString& line)> write);
    bool isRecordingVoice() const { return m_isRecordingVoice; }
    // Starts a capture, stopping a spoken reply first; nothing while one runs.
    void beginVoiceInput();
    // Ends the capture; its transcript goes into the draft, or is sent when the setting says so.
    void endVoiceInput();
    // Stops a running capture without sending and drops the transcript; otherwise nothing.
    void cancelVoiceInput();
    // Captures in a row that brought back no words.
    int consecutiveSilentCaptures() const { return m_consecutiveSilentCaptures; }

    // The clipboard's text becomes the pending attachment, cut to maxExtractedCharacters; without
    // text the banner says so.
    void askAboutClipboard();

    // Reads the screen through `glancer` into the pending attachment, or with `autoSummarize` sends
    // it to be summarised; the glance's worker holds `glancer` until its call returns. `onCaptured`
    // runs once: when the picture was taken, when the glance failed, or at once when no glance can
    // start.
    void beginScreenGlance(std::shared_ptr<ScreenGlancing> glancer, bool autoSummarize,
                           std::function<void()> onCaptured);
    bool isGlancingAtScreen() const { return m_isGlancingAtScreen; }

    // Where documents are imported; unset (null), through the document importer. Not owned; it is
    // called on a worker thread and must outlive the inputs.
    void setAttachmentImporting(AttachmentImporting* importing);
    // An image on the clipboard (a local image file first, else encoded image bytes, else a picture
    // this process put there) becomes the pending attachment, decoded under the attachment image
    // caps and prepared off the main thread; false when there is none. Addresses of other computers
    // are never fetched.
    bool pasteImage();
    // A local file becomes the pending attachment once it is ready: an image prepared, a document
    // imported, both off the main thread; a failed import shows its error. False, with the error
    // shown, for an address that is not a local file. A newer file replaces one still importing.
    bool attachDocument(const QUrl& file);
    // A dropped file: attached, and with autoSummarizeDroppedFiles a document is sent to be
    // summarised as soon as it was imported. An image is only attached.
    void attachAndSummarize(const QUrl& file);
    // Whether a document is being imported.
    bool isImportingDocument() const { return m_importTask.isValid() && !m_importTask.isFinished(); }
    // The notices after an image became the pending attachment: where images go, and whether the
    // model can see them (asked of the model server off the main thread).
    void afterImageAttached();

Q_SIGNALS:
    void isRecordingVoiceChanged(bool recording);
    void isGlancingAtScreenChanged(bool glancing);
    // The running glance's picture was taken (or it ended without one): the application's windows,
    // which step aside for the picture, are back.
    void screenCaptured();
    void consecutiveSilentCapturesChanged(int count);

private:
    void setRecordingVoice(bool recording);
    void setIsGlancingAtScreen(bool glancing);
    void setConsecutiveSilentCaptures(int count);
    void writeVoiceBreadcrumb(const QString& line) const;
    void handleTranscript(const QString& transcript);
    void finishScreenGlance(const std::exception_ptr& error, const QString& text, bool autoSummarize,
                            const std::shared_ptr<std::function<void()>>& onCaptured);
    bool attach(const QUrl& file, bool summarize);
    void importDocument(const QString& path, bool summarize);
    void documentImported(TaskOutcome<ImportedAttachment>& outcome, bool summarize);
    // A picture ready to attach, or the banner that says why it cannot be.
    using PreparedImage = std::variant<ImportedAttachment, ChatViewModel::ErrorBanner>;
    void prepareImage(std::function<PreparedImage()> prepare, bool fromFile);
    void imagePrepared(const PreparedImage& prepared, bool fromFile);

    Session m_session;
    AIRequestRouter* m_router;
    SettingsStore* m_settings;
    CompanionViewModel* m_companion;
    std::unique_ptr<VoiceCapturing> m_ownVoiceCapturing;
    VoiceCapturing* m_voiceCapturing;
    std::unique_ptr<AttachmentImporting> m_ownAttachmentImporting;
    AttachmentImporting* m_attachmentImporting;
    std::function<void(const QString&)> m_voiceBreadcrumbs;
    bool m_isRecordingVoice = false;
    bool m_isGlancingAtScreen = false;
    int m_consecutiveSilentCaptures = 0;
    Task m_glanceTask;
    Task m_importTask;
    quint64 m_importGeneration = 0;
    // The import workers that have not returned; they use the importer.
    TurnWorkers m_importWorkers;
};
