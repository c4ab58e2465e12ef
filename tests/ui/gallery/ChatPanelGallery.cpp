// The chat panel in the view gallery: the greeting, a conversation with the sidebar docked, the
// drawer over a narrow window, a short window, the composer area with receipts, an approval card
// and the banner, the companion's bubble and a file dragged over the window.
#include "gallery/ViewGallery.h"

#include "agent/MemoryStore.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "chat/ChatViewModel.h"
#include "companion/CompanionViewModel.h"
#include "providers/AITool.h"
#include "store/ConversationRepository.h"
#include "ui/shell/ChatPanelView.h"

#include <QtCore/QMimeData>
#include <QtCore/QVariantAnimation>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A stored conversation of a question and its answer, opened.
void openConversation(AppState& state, const QString& title, const QString& question, const QString& answer,
                      int minutesAgo = 1)
{
    // Unlike a chat made through the view model, this one is built whole, with its title and times
    // chosen, and then put into the store.
    ConversationRepository& repository = *state.repository();
    const TextSealer& sealer = repository.context().sealer();
    // Both times are counted back from the real clock: 300 puts the question five hours ago, and
    // its answer comes five seconds later.
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, at);
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, question, at,
                                             MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, answer, at.addSecs(5),
                                             MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
    // Inserted only once both messages are attached, then saved, then opened by id: the view model
    // can look up only what the store already holds.
    repository.context().insert(conversation);
    repository.save();
    state.chatViewModel()->openConversation(conversation->id());
}

// Adds three chats, oldest first: 300, 60 and 1 minute ago. Each call opens its own chat, so the
// last one, the herb garden, is left open and fills the panel while the others appear in the
// sidebar.
void fillHistory(AppState& state)
{
    openConversation(state, u"Weekend trip to the coast"_s, u"Where should we stop on the way?"_s,
                     u"Two good stops are the old lighthouse and the harbour market."_s, 300);
    openConversation(state, u"Sourdough starter"_s, u"My starter smells sharp. Is it fine?"_s,
                     u"A sharp smell usually means it is hungry: feed it twice a day for a few days."_s, 60);
    openConversation(state, u"Herb garden plan"_s, u"Plan a small herb garden for a sunny balcony."_s,
                     u"Start with **basil**, **thyme** and **rosemary**:\n\n"
                     u"1. Basil wants warmth and water every day.\n"
                     u"2. Thyme and rosemary prefer dry soil; water them once a week.\n\n"
                     u"Put the rosemary at the back: it grows tall."_s);
}

// Turns hosted chat off and names a model on this computer. Called before a panel is made, so the
// panel starts out with these settings.
void useLocalModel(AppState& state)
{
    state.settings().setHostedChatEnabled(false);
    state.settings().setBaseURLString(u"http://localhost:11434/v1"_s);
    state.settings().setModel(u"llama3.2:3b"_s);
}

// The sidebar's slide, run to its end.
void finishSlide(ChatPanelView& panel)
{
    // There is no slide to finish when the pointer is null. Otherwise jumping to the full duration
    // puts the sidebar at its end position at once, without waiting for the animation to play.
    if (QVariantAnimation* slide = panel.sidebarSlide())
        slide->setCurrentTime(slide->duration());
}

std::unique_ptr<ChatPanelView> makePanel(AppState& state)
{
    return std::make_unique<ChatPanelView>(state, *state.chatViewModel());
}

}  // namespace

GALLERY_VIEW(chatPanel)
{
    AppState& state = gallery.state();
    useLocalModel(state);
    // Set before the first panel is built, so the sidebar is open from the start and no slide is
    // under way in the shots.
    state.settings().setChatHistoryOpen(true);
    {
        // The scope ends this panel before the history is filled, so the next one starts from the
        // stored chats and not from the empty state.
        auto panel = makePanel(state);
        gallery.shot(*panel, u"chat-panel-empty"_s, QSize(1000, 680));
        gallery.shot(*panel, u"chat-panel-empty-short"_s, QSize(760, 300));
    }
    fillHistory(state);
    auto panel = makePanel(state);
    // The widths 700 and 680 lie on either side of the point where the sidebar changes from docked
    // to a drawer. If that point moves, both widths must move with it.
    gallery.shot(*panel, u"chat-panel-docked-700"_s, QSize(700, 620));
    gallery.shot(*panel, u"chat-panel-drawer-680"_s, QSize(680, 620));
    gallery.shot(*panel, u"chat-panel-wide"_s, QSize(1280, 760));
    // The panel already exists here, so the change may start a slide. It is run to its end first,
    // or the shot could catch the sidebar half closed.
    state.settings().setChatHistoryOpen(false);
    finishSlide(*panel);
    gallery.shot(*panel, u"chat-panel-sidebar-closed"_s, QSize(900, 620));
}

GALLERY_VIEW(chatPanelComposerArea)
{
    AppState& state = gallery.state();
    useLocalModel(state);
    fillHistory(state);
    state.settings().setChatHistoryOpen(false);
    MemoryStore& memory = state.memory();
    // Memory is turned on before the note is given, so that the note is kept and leaves the
    // receipt this shot shows.
    memory.setEnabled(true);
    memory.remember(u"Has a sunny balcony facing south"_s);

    ChatViewModel& chat = *state.chatViewModel();
    AITool tool;
    tool.name = u"open_link"_s;
    tool.risk = AITool::Risk::needsApproval(u"Open this link"_s);
    // The call and the tool carry the same name, and the arguments are JSON text as a model would
    // send them. The answer goes to an empty function, so no link is opened whatever is chosen.
    chat.requestApproval(AIToolCall{u"call_1"_s, u"open_link"_s, uR"({"url":"https://example.com/herbs"})"_s}, tool, true,
                         [](ChatViewModel::ApprovalAnswer) {});
    ChatViewModel::ErrorBanner banner;
    banner.message = u"The model server did not answer."_s;
    banner.suggestion = u"Check that it is running, then try again."_s;
    // Marks the failure as one that can be tried again, which the banner needs to know to offer
    // it.
    banner.retryable = true;
    chat.setErrorBanner(banner);
    // A minute is long enough for the bubble to be still up when the shot is taken.
    state.companionViewModel().showBubble(u"Taking a quick look at your screen\u2026"_s, 60s);

    auto panel = makePanel(state);
    gallery.shot(*panel, u"chat-panel-composer-area"_s, QSize(1000, 760));
    // Answers the waiting request and clears the banner after the shot, so that neither stays
    // behind in the view model.
    chat.resolveApproval(ChatViewModel::ApprovalAnswer::declined);
    chat.setErrorBanner(std::nullopt);
}

GALLERY_VIEW(chatPanelDrop)
{
    AppState& state = gallery.state();
    useLocalModel(state);
    fillHistory(state);
    auto panel = makePanel(state);
    // Sized and shown before the drag arrives, so the event's point (400, 300) falls inside a
    // panel that is already laid out.
    panel->resize(900, 620);
    panel->show();
    // The event only points at this data and does not own it, so it must live until the event has
    // been handled.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(u"/tmp/notes.txt"_s)});
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() returns once the panel has handled the event. No leave or drop follows, so the
    // drop target is still showing when the shot is taken.
    QApplication::sendEvent(panel.get(), &enter);
    gallery.shot(*panel, u"chat-panel-drop-target"_s, QSize(900, 620));
}
