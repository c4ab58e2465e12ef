// The composer in the view gallery: empty, with a long message, with attachments, in Ghost mode
// with its explainer card, in a chat where the Ghost toggle only explains, and while recording.
#include "gallery/ViewGallery.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/MessageRole.h"
#include "app/MessageStatus.h"
#include "app/ModelContext.h"
#include "appstate/AppState.h"
#include "chat/VoiceCapturing.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/EventLoop.h"
#include "ui/chat/AttachmentThumbnail.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerVoiceButton.h"
#include "ui/chat/ComposerAttachmentChip.h"
#include "ui/chat/GhostExplainerPinnedOpenKey.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Used both for the provisional layout in shoot() and for the final picture, so the height is
// measured at the width that gets drawn.
constexpr int width = 720;

// A capture that starts at once and never hears anything.
class QuietCapture final : public VoiceCapturing {
public:
    // Calls back before returning, with a null exception pointer, which means no error. The
    // recording picture therefore needs neither a microphone nor a wait.
    void start(std::function<void(std::exception_ptr)> started) override { started(nullptr); }
    void stop(std::function<void(QString)> finished) override { finished(QString()); }
    void cancel() override {}
    std::optional<QString> lastFailureMessage() const override { return std::nullopt; }
};

// The foot of a chat window: room above for the explainer card, the composer padded as the chat
// panel pads it.
struct ComposerHost {
    // The composer draws from the shared chat view model, so callers put the draft, attachment or
    // mode in place before building a host.
    explicit ComposerHost(AppState& state)
    {
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(24, 0, 24, 8);
        // Takes up the height the composer doesn't need, which keeps the composer at the bottom
        // and leaves the extra room above it.
        layout->addStretch(1);
        // Created without a parent; addWidget() hands it to `host`, which deletes it.
        composer = new ChatInputView(*state.chatViewModel(), state.settings());
        layout->addWidget(composer);
    }

    // The picture is as tall as the composer plus `above`.
    void shoot(ViewGallery& gallery, const QString& name, int above = 24)
    {
        // The height of 200 is provisional. Showing the window at its final width and processing
        // events lets the layout settle before the size hint is read.
        host.resize(width, 200);
        host.show();
        QCoreApplication::processEvents();
        // The 8 is the bottom margin set in the constructor. A composer 100 high with the default
        // `above` gives 100 + 8 + 24 = 132.
        gallery.shot(host, name, {width, composer->sizeHint().height() + 8 + above});
    }

    QWidget host;
    ChatInputView* composer = nullptr;
};

// Paints the picture in code and encodes it as JPEG, so the attachment has real image data to
// decode and the gallery needs no image file.
QByteArray photo()
{
    // A new QImage has undefined pixels; the gradient fill below covers all of them.
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 420);
    sky.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
    sky.setColorAt(1, QColor(0xf5, 0xc2, 0x7a));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x2f, 0x6b, 0x3a));
    painter.setPen(Qt::NoPen);
    // The centre lies 60 below the bottom edge and the vertical radius is 180, so only the cap
    // from y = 300 to 420 shows, as a hill.
    painter.drawEllipse(QPointF(200, 480), 360, 180);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

}  // namespace

// The blocks share one chat view model, so each one that changes it undoes the change before the
// next. Only the stored conversation stays behind, and the chat moves off it.
GALLERY_VIEW(composer)
{
    AppState& state = gallery.state();
    ChatViewModel& chat = *state.chatViewModel();
    {
        ComposerHost empty(state);
        empty.shoot(gallery, u"composer-empty"_s);
        // The microphone reached with Tab, with its ring.
        QApplication::setActiveWindow(&empty.host);
        // Keyboard focus needs an active window, and the first shot has already shown this one.
        empty.composer->voiceButton()->setFocus(Qt::TabFocusReason);
        empty.shoot(gallery, u"composer-microphone-focused"_s);
    }
    {
        chat.setDraft(u"Could you look over this plan for the weekend?\nSaturday: farmers' market at nine, then the "
                      u"long walk along the river if the weather holds.\nSunday: lunch with Mira and Tom, and the "
                      u"museum's new photography rooms in the afternoon.\nMonday morning: back to work, but the train "
                      u"leaves early.\nWhat would you move around?\nAnd is there anything I forgot?\nThanks!"_s);
        ComposerHost longText(state);
        longText.shoot(gallery, u"composer-long-text"_s);
        chat.setDraft(QString());
    }
    {
        ImportedAttachment picture;
        picture.id = QUuid::createUuid();
        picture.filename = u"Harbour at dusk, taken from the ferry on the way back.jpg"_s;
        picture.fileExtension = u"image"_s;
        picture.imageData = photo();
        chat.setPendingAttachment(picture);
        ComposerHost attached(state);
        AttachmentThumbnail* thumbnail = attached.composer->attachmentChip()->thumbnail();
        // Decoding finishes through the event loop; a picture taken earlier could lack the
        // thumbnail.
        TestSupport::processEventsUntil([&] { return thumbnail->decoded().has_value(); });
        attached.shoot(gallery, u"composer-attachment-image"_s);

        ImportedAttachment document;
        document.id = QUuid::createUuid();
        document.filename = u"Quarterly report.pdf"_s;
        document.fileExtension = u"pdf"_s;
        document.text = QString(48'000, u'a');
        document.wasTruncated = true;
        chat.setPendingAttachment(document);
        // The same composer is kept, so this also shows a live view going from an image to a
        // document.
        attached.shoot(gallery, u"composer-attachment-document"_s);
        chat.setPendingAttachment(std::nullopt);
    }
    {
        chat.setGhostMode(true);
        ComposerHost ghost(state);
        GhostExplainerPinnedOpenKey::write(ghost.host, true);
        // The explainer card needs more room above the composer than the default 24.
        ghost.shoot(gallery, u"composer-ghost-on"_s, 150);
        chat.setGhostMode(false);
    }
    {
        // A normal chat with a message: the toggle is faded and its card says why.
        const TextSealer& sealer = LocalDataVault::textSealer();
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Earlier"_s, QDateTime::currentDateTimeUtc());
        conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Hi"_s,
                                                 QDateTime::currentDateTimeUtc(), MessageStatus::delivered, std::nullopt,
                                                 std::nullopt, conversation));
        state.repository()->context().insert(conversation);
        // openConversation() receives just an id, so the conversation is put in the store first.
        state.repository()->save();
        chat.openConversation(conversation->id());
        ComposerHost unavailable(state);
        GhostExplainerPinnedOpenKey::write(unavailable.host, true);
        unavailable.shoot(gallery, u"composer-ghost-unavailable"_s, 140);
        chat.newConversation();
    }
    {
        QuietCapture capture;
        // `capture` is a local object, so its pointer is taken back before the block ends.
        chat.setVoiceCapturing(&capture);
        chat.beginVoiceInput();
        ComposerHost recording(state);
        recording.shoot(gallery, u"composer-recording"_s);
        // Cancelled while the capture is still set, so that the recording ends before its source
        // is removed.
        chat.cancelVoiceInput();
        chat.setVoiceCapturing(nullptr);
    }
}
