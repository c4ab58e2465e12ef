// The chat transcript in the view gallery: empty, a conversation of user, assistant and system
// messages, a reply on its way (with the orb, and with the companion's art), a failed reply with
// Retry, a reply whose stored copy is damaged, a reply cut at the length limit, a stopped reply, and
// the provenance lines of every place.

#include "gallery/ViewGallery.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "appstate/AppState.h"
#include "chat/ChatViewModel.h"
#include "companion/CompanionArtStore.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/Encoding.h"
#include "ui/chat/ChatMessageView.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr QSize transcriptSize(760, 620);

// One message to be stored. `extra` sets what the constructor does not take, such as a place or an
// error, and may be left empty.
struct Line {
    MessageRole role;
    QString content;
    MessageStatus status = MessageStatus::delivered;
    std::function<void(ChatMessage&)> extra = {};
};

// Opens a new conversation holding `lines`, the newest last.
void openConversation(AppState& state, const QList<Line>& lines)
{
    ChatViewModel& chat = *state.chatViewModel();
    // Must come before currentConversation() is read, so the lines go into a fresh conversation
    // and not the one of the previous shot.
    chat.newConversation();
    Conversation* conversation = chat.currentConversation();
    ConversationRepository& repository = *state.repository();
    // Spaces the messages 20 seconds apart and keeps them all in the past: three lines fall 60, 40
    // and 20 seconds before now. With no lines the loop is skipped and an empty conversation is
    // opened.
    const QDateTime start = state.clock().now().addSecs(-qint64(lines.size()) * 20);
    int index = 0;
    for (const Line& line : lines) {
        auto* message = new ChatMessage(repository.context().sealer(), QUuid::createUuid(), line.role, line.content,
                                        start.addSecs(20 * index++), line.status);
        // Runs before the message is appended, so the repository receives it complete.
        if (line.extra)
            line.extra(*message);
        repository.appendMessage(message, conversation);
    }
    // The lines went in through the repository, so the conversation is opened again by its id for
    // the view model to take them up.
    chat.openConversation(conversation->id());
}

// Builds a new transcript over whatever conversation the view model has open, so
// openConversation() must be called first. Without an art store the waiting reply shows the orb.
void shoot(ViewGallery& gallery, AppState& state, const QString& name, CompanionArtStore* artStore = nullptr)
{
    ChatTranscriptView transcript(*state.chatViewModel(), ChatTextSize::medium, ChatTranscriptView::panelColumnWidth,
                                  state.clock());
    transcript.setArtStore(artStore);
    transcript.setAutoFillBackground(true);
    transcript.resize(transcriptSize);
    // Comes after the art store and the size are set, so the rows are brought up to date with both
    // before the shot.
    transcript.flushChanges();
    gallery.shot(transcript, name, transcriptSize);
}

// Has a sentence, a fenced block with a language and a list with bold text, so one reply shows
// several kinds of block.
const QString codeReply = uR"(Here is a small function that reads a file line by line:

```python
def read_lines(path):
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, start=1):
            yield number, line.rstrip("\n")
```

- It closes the file when the loop ends.
- It keeps **line numbers** starting at 1.)"_s;

// Paints message views directly, for the states the controller only reaches at the end of a turn
// (a verified private-cloud reply offering its hardware check).
class MessageStrip final : public QWidget {
public:
    // Takes the views over and keeps them for as long as the widget lives. It sets no size of its
    // own: the caller must give a height that holds every row.
    explicit MessageStrip(std::vector<std::unique_ptr<ChatMessageView>> views) : m_views(std::move(views))
    {
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        qreal y = ChatTranscriptView::padding;
        // The local hides the widget's width() from here on, which is why the call is written with
        // `this->`.
        const qreal width = this->width() - 2 * ChatTranscriptView::padding;
        for (const auto& view : m_views) {
            painter.save();
            painter.translate(ChatTranscriptView::padding, y);
            ChatMessageView::PaintState state;
            state.now = QDateTime::currentDateTimeUtc();
            // The rectangle is 10,000 tall, far more than a short reply needs, so no part of a row
            // is left out as being out of sight.
            view->paint(painter, width, palette(), QRectF(0, 0, width, 10'000), state);
            painter.restore();
            // Steps by the height at the very width used for painting; another width could wrap
            // the text differently and make rows overlap.
            y += view->heightForWidth(width) + ChatTranscriptView::rowSpacing;
        }
    }

private:
    std::vector<std::unique_ptr<ChatMessageView>> m_views;
};

}  // namespace

GALLERY_VIEW(chatTranscript)
{
    AppState& state = gallery.state();
    // No lines, so this is the transcript's empty state.
    openConversation(state, {});
    shoot(gallery, state, u"transcript-empty"_s);

    openConversation(
        state,
        {
            {MessageRole::system, u"This chat continues from an earlier conversation."_s},
            {MessageRole::user, u"How do I read a file line by line in Python?"_s, MessageStatus::delivered,
             [](ChatMessage& m) { m.setAttachmentName(u"reader-notes.txt"_s); }},
            {MessageRole::assistant, codeReply, MessageStatus::delivered,
             [](ChatMessage& m) {
                 // The message keeps a place as the text of its id. The two replies name different
                 // places, so two kinds of provenance line stand in one conversation.
                 m.setPlaceRaw(ProofLedgerPlace::thisMac(u"llama3.2:3b"_s).id());
                 // One line for each step the tools took, parted by a line break.
                 m.setToolSummary(u"Searched the web for “python read file lines”\nRead docs.python.org"_s);
                 m.setSourceDomains(QStringList{u"docs.python.org"_s, u"realpython.com"_s});
             }},
            {MessageRole::user, u"Thanks! And in one line?"_s},
            {MessageRole::assistant, u"`lines = open(path).read().splitlines()` — but the loop above is kinder to memory."_s,
             MessageStatus::delivered,
             [](ChatMessage& m) { m.setPlaceRaw(ProofLedgerPlace::network(u"studio.local"_s, u"qwen3:8b"_s).id()); }},
        });
    shoot(gallery, state, u"transcript-conversation"_s);

    // A pending reply with no text yet is the waiting state; the tool summary says what it is
    // waiting for.
    openConversation(state, {
                                {MessageRole::user, u"Summarise the attached report."_s},
                                {MessageRole::assistant, QString(), MessageStatus::pending,
                                 [](ChatMessage& m) { m.setToolSummary(u"Reading the report…"_s); }},
                            });
    shoot(gallery, state, u"transcript-streaming"_s);

    // The same wait with the companion's art loaded: the companion thinks in place of the orb.
    CompanionArtStore& artStore = state.artStore();
    // Waits for the art to have at least two frames, but no longer than ten seconds. Events are
    // handled in slices of up to 50 ms, so that work delivered through the event loop can finish
    // meanwhile. If time runs out the shot is still taken, with whatever has loaded.
    QElapsedTimer waited;
    waited.start();
    while ((!artStore.art() || artStore.art()->frameCount() < 2) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The pending conversation is still open from the shot before; only the art store differs.
    shoot(gallery, state, u"transcript-streaming-companion"_s, &artStore);

    // The failed reply has no text, only an error message, so the bubble has nothing but the
    // failure to show.
    openConversation(state, {
                                {MessageRole::user, u"What's the weather like in Lisbon?"_s},
                                {MessageRole::assistant, QString(), MessageStatus::failed,
                                 [](ChatMessage& m) {
                                     m.setErrorMessage(u"The model server stopped answering. Check that it is running."_s);
                                 }},
                            });
    shoot(gallery, state, u"transcript-failed"_s);

    // A reply whose sealed text fails its check: its bubble says so.
    openConversation(state, {{MessageRole::user, u"What's the capital of Portugal?"_s}});
    {
        ChatViewModel& chat = *state.chatViewModel();
        ConversationRepository& repository = *state.repository();
        // Built from its stored fields, because the usual constructor takes plain text and would
        // seal it properly.
        ChatMessage::Stored stored;
        stored.id = QUuid::createUuid();
        stored.roleRaw = toRaw(MessageRole::assistant);
        // The prefix marks the text as sealed, but the 48 equal bytes after it were never made by
        // the sealer, so opening them fails. Without the prefix it would not be taken for sealed
        // text at all.
        stored.sealedContent = QString::fromUtf16(LocalDataVault::stringPrefix) +
                               Base64::encodeToString(QByteArray(48, '\x5a'));
        stored.createdAt = state.clock().now();
        stored.statusRaw = toRaw(MessageStatus::delivered);
        repository.appendMessage(new ChatMessage(repository.context().sealer(), stored), chat.currentConversation());
        // The damaged reply was added after openConversation() had finished, so the conversation
        // is opened once more to show it.
        chat.openConversation(chat.currentConversationID());
    }
    shoot(gallery, state, u"transcript-damaged"_s);

    openConversation(state, {
                                {MessageRole::user, u"Write a long story about a lighthouse keeper."_s},
                                {MessageRole::assistant,
                                 u"The lamp had burned for forty years before Ines first climbed the stairs. "
                                 "She counted them every night — one hundred and twelve — and every night the sea "
                                 "answered with the same slow breath against the rocks below."_s,
                                 MessageStatus::delivered,
                                 [](ChatMessage& m) {
                                     // A reply cut at the limit still counts as delivered; this
                                     // flag alone tells it from a complete one.
                                     m.setHitTokenLimit(true);
                                     m.setPlaceRaw(ProofLedgerPlace::thisMac(u"llama3.2:3b"_s).id());
                                 }},
                            });
    shoot(gallery, state, u"transcript-cut"_s);

    // Three stopped replies: one with part of its text, one stopped before any text came, and one
    // that carries a note in its error message although its status is cancelled, not failed.
    openConversation(state, {
                                {MessageRole::user, u"List every prime below a million."_s},
                                {MessageRole::assistant, u"2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41"_s,
                                 MessageStatus::cancelled,
                                 [](ChatMessage& m) { m.setPlaceRaw(ProofLedgerPlace::thisMac(u"llama3.2:3b"_s).id()); }},
                                {MessageRole::user, u"Never mind."_s},
                                {MessageRole::assistant, QString(), MessageStatus::cancelled},
                                {MessageRole::user, u"Tell me a long story."_s},
                                // Left unfinished by a run that ended before its end was saved.
                                {MessageRole::assistant, u"Once upon a time, a lighthouse keeper counted the ships."_s,
                                 MessageStatus::cancelled,
                                 [](ChatMessage& m) { m.setErrorMessage(ChatMessage::closedBeforeSavedNote()); }},
                            });
    shoot(gallery, state, u"transcript-cancelled"_s);

    // Every place's provenance line; the verified one offers its hardware check.
    std::vector<std::unique_ptr<ChatMessageView>> views;
    // The views are made from plain fields and not from stored messages, so this part needs no
    // conversation and leaves the open one as it was.
    const QList<ProofLedgerPlace> places{
        ProofLedgerPlace::thisMac(u"llama3.2:3b"_s),        ProofLedgerPlace::network(u"studio.local"_s, u"qwen3:8b"_s),
        ProofLedgerPlace::verifiedEnclave(u"gpt-oss:120b"_s), ProofLedgerPlace::zaravelCloud(u"gpt-oss:120b"_s),
        ProofLedgerPlace::yourOwnService(u"api.example.org"_s, u"gpt-4o"_s), ProofLedgerPlace::ollamaCloud(u"gpt-oss:20b"_s),
    };
    for (const ProofLedgerPlace& place : places) {
        ChatMessageView::Fields fields;
        fields.id = QUuid::createUuid();
        fields.role = MessageRole::assistant;
        fields.status = MessageStatus::delivered;
        fields.content = u"A short reply."_s;
        fields.place = place;
        auto view = std::make_unique<ChatMessageView>(fields);
        // Only the verified place gets a ledger entry. The entry holds just the place, with no
        // attestation in it, which is enough for the row to offer its check.
        if (place.kind() == ProofLedgerPlace::Kind::verifiedEnclave) {
            ProofLedger::Entry entry;
            entry.place = place;
            view->setAttestation(entry);
        }
        // The view is empty after the move, so the entry has to be set before it.
        views.push_back(std::move(view));
    }
    MessageStrip strip(std::move(views));
    // The strip paints one row for each place within these 440 pixels. A further place may need
    // more height, as rows below the edge are simply not seen.
    gallery.shot(strip, u"transcript-provenance"_s, {transcriptSize.width(), 440});
}
