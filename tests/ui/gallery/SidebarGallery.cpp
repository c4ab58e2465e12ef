// The conversation sidebar, the chat mode menu, the error banner, the approval card and the memory
// receipts in the view gallery.
#include "gallery/ViewGallery.h"

#include "agent/MemoryStore.h"
#include "agent/ToolRegistry.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "chat/ApprovalTexts.h"
#include "chat/ChatViewModel.h"
#include "chat/ErrorPresentation.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "store/ConversationRepository.h"
#include "ui/chat/ChatHistoryList.h"
#include "ui/chat/ChatHistorySidebar.h"
#include "ui/chat/SidebarActionRow.h"
#include "ui/chat/ChatModeMenu.h"
#include "ui/chat/ErrorBannerView.h"
#include "ui/chat/MemoryReceiptBar.h"
#include "ui/chat/SidebarSearchField.h"
#include "ui/chat/ToolApprovalCard.h"

#include <QtGui/QEnterEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Each GALLERY_VIEW body arranges data by hand, builds real widgets on it and passes them to
// gallery.shot, which shows, settles and captures them. Most bodies start from gallery.state(),
// which destroys the previous AppState and builds a new one, so widgets and references tied to the
// old state must be finished with before the next call. ViewGallery::run calls a body once per
// appearance when it writes pictures, so a body sets up all it needs each time and leaves nothing
// behind. The helpers below store conversations, point the settings at a local model, build a
// sidebar and stack views in a column.
constexpr QSize sidebarSize(248, 620);

// A stored conversation with one message, updated `minutesAgo` before now.
QUuid addConversation(AppState& state, const QString& title, int minutesAgo)
{
    // The state must come with a repository, because the pointer is dereferenced right away.
    ConversationRepository& repository = *state.repository();
    const TextSealer& sealer = repository.context().sealer();
    // Minutes become negative seconds: 35 minutes ago is addSecs(-2100). The conversation and its
    // message share this one instant, so their times agree.
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, at);
    // The title doubles as the message text, so a word searched for in the sidebar is either in
    // both or in neither.
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, title, at,
                                             MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
    // Only the conversation is inserted, with its message already added. The object is not deleted
    // here and its id is read after the save, so this relies on the context keeping it alive.
    repository.context().insert(conversation);
    repository.save();
    return conversation->id();
}

// Writes all three settings, whatever they held, so it also undoes an earlier switch to hosted
// chat or another address. Callers that want hosted chat on must enable it after this call.
void useLocalModel(AppState& state)
{
    state.settings().setHostedChatEnabled(false);
    state.settings().setBaseURLString(u"http://localhost:11434/v1"_s);
    state.settings().setModel(u"llama3.2:3b"_s);
}

// The sidebar is built on objects that belong to `state`, so the caller has to destroy it before
// asking the gallery for another state.
std::unique_ptr<ChatHistorySidebar> makeSidebar(AppState& state)
{
    auto sidebar = std::make_unique<ChatHistorySidebar>(*state.chatViewModel(), *state.repository(), state.router(),
                                                        state.settings());
    // The gallery has no settings window to open, so the handler does nothing.
    sidebar->setOnOpenAISettings([] {});
    sidebar->setAutoFillBackground(true);
    return sidebar;
}

// A column of views on the window background, `width` wide.
class Column {
public:
    // The width is the outer one: with margins of 16 on both sides, a column of 560 leaves 528 for
    // its views.
    explicit Column(int width) : m_layout(new QVBoxLayout(&m_widget)), m_width(width)
    {
        m_widget.setAutoFillBackground(true);
        m_layout->setContentsMargins(16, 16, 16, 16);
        m_layout->setSpacing(12);
    }
    // Takes ownership and passes it on: addWidget makes the view a child of m_widget, which
    // deletes it. The returned pointer is for further setup only and is valid no longer than the
    // column.
    template <typename View>
    View* add(std::unique_ptr<View> view)
    {
        View* added = view.release();
        m_layout->addWidget(added);
        return added;
    }
    // Call this last and once, after the final add, since it appends a stretch to the layout.
    void shoot(ViewGallery& gallery, const QString& name)
    {
        // The stretch takes up spare height at the bottom, so the views are not pulled apart.
        m_layout->addStretch(1);
        // The width is fixed before the height is asked for, so both the widget and the picture
        // end up m_width wide.
        m_widget.setFixedWidth(m_width);
        m_widget.adjustSize();
        gallery.shot(m_widget, name, {m_width, m_widget.sizeHint().height()});
    }
    QWidget& widget() { return m_widget; }

private:
    // Must stay declared before m_layout: members are initialised in this order, and the layout is
    // constructed on this widget.
    QWidget m_widget;
    // Owned by m_widget, which deletes its layout, so there is no delete here.
    QVBoxLayout* m_layout;
    int m_width;
};

}  // namespace

// One sidebar is carried through five pictures, each step undoing what the next must not show. The
// sixth picture needs a state without conversations and therefore a second sidebar.
GALLERY_VIEW(chatSidebar)
{
    AppState& state = gallery.state();
    useLocalModel(state);
    const QStringList titles{
        u"Tide tables for Friday"_s,
        u"Plan the vegetable garden"_s,
        u"A very long conversation title that cannot fit in the sidebar's column"_s,
        u"Weekend hike near the coast"_s,
        u"Sourdough starter troubleshooting"_s,
        u"Birthday gift ideas"_s,
        u"Garden soil test results"_s,
        u"Flight options to Porto"_s,
    };
    QUuid open;
    for (int index = 0; index < titles.size(); ++index) {
        // The ages run 5, 35, 65 and so on up to 215 minutes for the eighth title, so the titles
        // are stored newest first and no two share a time.
        const QUuid id = addConversation(state, titles[index], 5 + 30 * index);
        if (index == 1)
            open = id;
    }
    // The second conversation is the open one, chosen before the sidebar is built, so the first
    // picture already has a current conversation.
    state.chatViewModel()->openConversation(open);

    std::unique_ptr<ChatHistorySidebar> sidebar = makeSidebar(state);
    sidebar->resize(sidebarSize);
    sidebar->show();
    // No real pointer is over the list, so the hovered row is set directly.
    sidebar->list().setHoveredRow(3);
    gallery.shot(*sidebar, u"sidebar-rows"_s, sidebarSize);
    // Minus one stands for no row, which keeps the hover out of the pictures that follow.
    sidebar->list().setHoveredRow(-1);
    // The command rows show the keys bound here while pointed at.
    sidebar->setShortcutKeys(QKeySequence(u"Ctrl+N"_s), QKeySequence(u"Ctrl+,"_s));
    for (SidebarActionRow* row : {&sidebar->newChatRow(), &sidebar->settingsRow()}) {
        // The enter event is made by hand for want of a pointer. sendEvent delivers it before
        // returning, so an event on the stack is enough.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
    }
    gallery.shot(*sidebar, u"sidebar-command-keys"_s, sidebarSize);
    // Takes the pointer off both rows again, so their pointed-at look does not last into the
    // search pictures.
    for (SidebarActionRow* row : {&sidebar->newChatRow(), &sidebar->settingsRow()}) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
    }

    // Two titles contain this word, one in lower case and one with a capital G.
    sidebar->setQuery(u"garden"_s);
    gallery.shot(*sidebar, u"sidebar-search"_s, sidebarSize);
    // The keyboard in the search field: its ring shows.
    QApplication::setActiveWindow(sidebar.get());
    // A widget gets the keyboard only in the active window, hence the activation first. The Tab
    // reason marks the focus as coming from the keyboard and not from a click.
    sidebar->searchField().field().setFocus(Qt::TabFocusReason);
    gallery.shot(*sidebar, u"sidebar-search-focused"_s, sidebarSize);
    // No title contains this word, and the messages repeat the titles, so nothing can match.
    sidebar->setQuery(u"zebra"_s);
    gallery.shot(*sidebar, u"sidebar-search-no-match"_s, sidebarSize);
    // The sidebar has to go before the next gallery.state() call, which destroys the view model,
    // repository and settings it was built on.
    sidebar.reset();

    // This replaces the old state, so `state` must not be used from here on. No conversation is
    // added to the new one.
    AppState& empty = gallery.state();
    std::unique_ptr<ChatHistorySidebar> fresh = makeSidebar(empty);
    gallery.shot(*fresh, u"sidebar-empty"_s, sidebarSize);
}

// All looks share one state. Five pictures show the closed control, then two show its opened menu.
GALLERY_VIEW(chatModeMenu)
{
    AppState& state = gallery.state();
    SettingsStore& settings = state.settings();
    settings.setHostedRelayEncrypted(true);
    settings.setHostedRelayStateKnown(true);
    ChatViewModel& chat = *state.chatViewModel();

    // `arrange` changes the settings just before the control is built. `width` is the control's
    // own width, without the frame's margins.
    struct Look {
        QString name;
        std::function<void()> arrange;
        int width;
    };
    // The order matters, because a look changes only what differs from the one before. The private
    // cloud look keeps the local address and model, and the last look relies on hosted chat having
    // been switched off by the own service look.
    const std::vector<Look> looks{
        {u"mode-menu-not-set-up"_s, [&] { settings.setBaseURLString({}); settings.setModel({}); }, 232},
        {u"mode-menu-local"_s, [&] { useLocalModel(state); }, 232},
        {u"mode-menu-private-cloud"_s, [&] { settings.setHostedChatEnabled(true); }, 232},
        {u"mode-menu-own-service"_s,
         [&] {
             settings.setHostedChatEnabled(false);
             settings.setBaseURLString(u"https://api.example-ai.com/v1"_s);
             settings.setModel(u"example-large"_s);
         },
         232},
        {u"mode-menu-network-long"_s,
         [&] {
             settings.setBaseURLString(u"http://studio.local:11434/v1"_s);
             settings.setModel(u"an-extraordinarily-long-model-name:70b-instruct-q4"_s);
         },
         232},
    };
    for (const Look& look : looks) {
        look.arrange();
        // A new frame each round owns the layout and the control, so both are gone before the next
        // look changes the settings.
        QWidget frame;
        frame.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(8, 8, 8, 8);
        auto* control = new ChatModeMenu(chat, state.router(), settings, &frame);
        control->setOpenAISettings([] {});
        layout->addWidget(control);
        // The frame holds the focus, as the composer does in the window: no keyboard ring on the menu.
        frame.setFocusPolicy(Qt::StrongFocus);
        frame.setFocus();
        // The 16 is the two margins of 8: 232 + 16 = 248, the same width as sidebarSize.
        gallery.shot(frame, look.name, {look.width + 16, control->sizeHint().height() + 16});
    }

    // The open menu: nothing configured, then a refused proof.
    for (const bool refused : {false, true}) {
        // useLocalModel switches hosted chat off, so it has to be enabled after that call. The
        // other branch leaves the switch alone and relies on the own service look having turned it
        // off.
        if (refused) {
            useLocalModel(state);
            settings.setHostedChatEnabled(true);
            state.router().setLastEnclaveRefusal(u"The quote did not verify."_s);
        } else {
            settings.setBaseURLString({});
            settings.setModel({});
        }
        QWidget frame;
        // Declared after `frame`, so it is destroyed first and leaves the frame's children. In the
        // opposite order the frame would delete an object that lives on the stack.
        ChatModeMenu control(chat, state.router(), settings, &frame);
        control.setOpenAISettings([] {});
        control.resize(232, control.sizeHint().height());
        frame.show();
        // The menu is a window of its own, so it is captured instead of the frame. Without a menu
        // the picture is skipped.
        if (QMenu* menu = control.openMenu()) {
            gallery.shot(*menu, refused ? u"mode-menu-open-refused"_s : u"mode-menu-open-not-set-up"_s,
                         menu->sizeHint());
            // The word and accessibility checks also read other visible top-level windows, so a
            // menu left open would be read again with the next one.
            menu->close();
        }
    }
    state.router().setLastEnclaveRefusal(std::nullopt);
}

// Each look gets a fresh state, so neither a banner nor a model phase carries over to the next
// picture.
GALLERY_VIEW(errorBanner)
{
    using Banner = ChatViewModel::ErrorBanner;
    struct Look {
        QString name;
        Banner banner;
        LocalModelService::Phase phase;
    };
    // Four banners are written out here, while the two about saving come from ChatBanners, so
    // their pictures follow the wording the app uses. Only the restarting look has a phase other
    // than notSetUp.
    const std::vector<Look> looks{
        {u"error-banner-retry"_s,
         Banner{u"The model server did not answer."_s, u"Check that it is running, then try again."_s, true, std::nullopt,
                Banner::Retry::lastChatTurn()},
         LocalModelService::Phase::of(LocalModelService::Phase::Kind::notSetUp)},
        {u"error-banner-screen"_s,
         Banner{u"I couldn't take a look at your screen just now."_s, u"Screen recording is not allowed."_s, true,
                Banner::Recovery::openScreenRecordingSettings, Banner::Retry::glance(false)},
         LocalModelService::Phase::of(LocalModelService::Phase::Kind::notSetUp)},
        {u"error-banner-restarting"_s,
         Banner{u"Local AI stopped while answering."_s, std::nullopt, true, Banner::Recovery::restartLocalModel,
                Banner::Retry::lastChatTurn()},
         LocalModelService::Phase{LocalModelService::Phase::Kind::downloadingModel, 40, {}, {}}},
        {u"error-banner-disk-full"_s,
         ChatBanners::saveFailed(PersistenceError::saveFailed(PersistenceError::Cause::diskFull,
                                                              u"/home/u/.local/share/Zaravel"_s)),
         LocalModelService::Phase::of(LocalModelService::Phase::Kind::notSetUp)},
        {u"error-banner-message-not-saved"_s,
         ChatBanners::messageNotSaved(PersistenceError::saveFailed(PersistenceError::Cause::noAccess,
                                                                   u"/home/u/.local/share/Zaravel"_s)),
         LocalModelService::Phase::of(LocalModelService::Phase::Kind::notSetUp)},
        {u"error-banner-plain"_s,
         Banner{u"The clipboard has no text."_s, u"Copy some text first, then choose Ask About Clipboard again."_s,
                false, std::nullopt, Banner::Retry::lastChatTurn()},
         LocalModelService::Phase::of(LocalModelService::Phase::Kind::notSetUp)},
    };
    for (const Look& look : looks) {
        AppState& state = gallery.state();
        state.localModel().setPhase(look.phase);
        state.chatViewModel()->setErrorBanner(look.banner);
        // Lives for one round only, so the banner view is destroyed before the next
        // gallery.state() call takes its view model away.
        Column column(560);
        auto* banner = column.add(std::make_unique<ErrorBannerView>(*state.chatViewModel()));
        banner->setLocalModel(&state.localModel());
        column.shoot(gallery, look.name);
    }
}

// Needs no application state: the cards are built from requests alone, with answer handlers that
// do nothing. Seven cards share the first picture, and one more is captured alone with the
// keyboard focus.
GALLERY_VIEW(toolApprovalCard)
{
    using Request = ChatViewModel::ApprovalRequest;
    // Fills a request from texts given by the caller and leaves `input` untouched; `asked` below
    // sets it for the cards that need it. A nullopt footnote means the card has none.
    const auto request = [](const QString& tool, const QString& arguments, const QString& verb, const QString& detail,
                            std::optional<QString> footnote, bool chatWide) {
        Request made(verb);
        made.id = QUuid::createUuid();
        made.call = AIToolCall{u"call"_s, tool, arguments};
        made.detail = detail;
        made.footnote = std::move(footnote);
        made.offersChatWideYes = chatWide;
        return made;
    };
    Column column(560);
    column.add(std::make_unique<ToolApprovalCard>(
        request(u"search_web"_s, uR"({"query":"tide tables for Porto this Friday"})"_s, u"Search the web for this"_s,
                u"\u201ctide tables for Porto this Friday\u201d"_s,
                u"These words go to Brave Search through Zaravel's search service."_s, true),
        [](ChatViewModel::ApprovalAnswer) {}));
    column.add(std::make_unique<ToolApprovalCard>(
        request(u"open_link"_s, uR"({"url":"https://www.example.com/tides/porto?day=friday"})"_s, u"Open this link"_s,
                u"https://www.example.com/tides/porto?day=friday"_s, std::nullopt, false),
        [](ChatViewModel::ApprovalAnswer) {}));
    // In this address the part before the @ is user information and the real host follows it. The
    // detail carries the address whole, so both parts are there to be read.
    column.add(std::make_unique<ToolApprovalCard>(
        request(u"open_link"_s, uR"({"url":"https://bank.example.com@evil.example/login"})"_s, u"Open this link"_s,
                u"https://bank.example.com@evil.example/login"_s, std::nullopt, false),
        [](ChatViewModel::ApprovalAnswer) {}));
    // The other cards with the words the chat gives them.
    const auto asked = [&request](const QString& tool, const QString& arguments, const QString& verb) {
        const AIToolCall call{u"call"_s, tool, arguments};
        // A fixed time keeps the event card the same on every run: 26 minutes after 15:04:52 is
        // 15:30:52, whatever the clock says.
        const QDateTime now(QDate(2026, 3, 10), QTime(15, 4, 52));
        Request made = request(tool, arguments, verb, approvalTexts(call, ToolRegistry::plan(call, now).calendarEvent),
                               std::nullopt, false);
        made.input = approvalInput(call);
        return made;
    };
    // The long title shows how the card copes with text that does not fit on one line.
    column.add(std::make_unique<ToolApprovalCard>(
        asked(u"create_calendar_event"_s,
              uR"({"title":"Dentist appointment with Dr. Moreira to look at the upper left molar, bring the insurance card and the X-rays from last year","minutes_from_now":26,"duration_minutes":45})"_s,
              u"Add this event"_s),
        [](ChatViewModel::ApprovalAnswer) {}));
    // In the raw string each \n stays two characters, a JSON escape that becomes a line break only
    // when the arguments are parsed. The input then has five lines, one of them with markup
    // characters in it.
    column.add(std::make_unique<ToolApprovalCard>(
        asked(u"run_shortcut"_s,
              uR"({"name":"hello","input":"Buy milk, bread and eggs\nCall the plumber about the <b>kitchen</b> tap\nPick up the parcel at the post office before six\nWater the plants\nBook the train to Porto for Friday morning"})"_s,
              u"Run this shortcut"_s),
        [](ChatViewModel::ApprovalAnswer) {}));
    column.add(std::make_unique<ToolApprovalCard>(asked(u"look_at_screen"_s, u"{}"_s, u"Read your screen"_s),
                                                  [](ChatViewModel::ApprovalAnswer) {}));
    column.add(std::make_unique<ToolApprovalCard>(
        asked(u"forget"_s, uR"({"about":"my dog"})"_s, u"Forget these notes"_s), [](ChatViewModel::ApprovalAnswer) {}));
    column.shoot(gallery, u"tool-approval-cards"_s);

    // The keyboard on Allow: its ring shows on the fill.
    ToolApprovalCard focused(request(u"search_web"_s, uR"({"query":"tide tables"})"_s, u"Search the web for this"_s,
                                     u"\u201ctide tables\u201d"_s, std::nullopt, true),
                             [](ChatViewModel::ApprovalAnswer) {});
    // This card stands outside a Column and shot is given no size, so it is sized here.
    focused.resize(560, focused.sizeHint().height());
    focused.show();
    QApplication::setActiveWindow(&focused);
    // As in the sidebar search, the window is activated first and the Tab reason marks keyboard
    // focus.
    focused.allowButton()->setFocus(Qt::TabFocusReason);
    gallery.shot(focused, u"tool-approval-card-allow-focused"_s);
}

// The notes go in before the bar is built, and the memory is enabled before the first note.
GALLERY_VIEW(memoryReceiptBar)
{
    AppState& state = gallery.state();
    MemoryStore& memory = state.memory();
    memory.setEnabled(true);
    memory.remember(u"Prefers tea"_s);
    // Repeats the note above in capitals and extends it, so the store meets a note that, apart
    // from case, contains an earlier one.
    memory.remember(u"PREFERS TEA with lemon"_s);
    // Far longer than the other notes, to show how the bar handles text wider than its 528 pixels.
    memory.remember(u"Is planning a long walking trip along the coast from Porto to Santiago with two friends next "
                    u"spring and wants suggestions for light gear, places to stay and how to train for it"_s);
    memory.remember(u"Has a dog called Pixel"_s);
    Column column(560);
    column.add(std::make_unique<MemoryReceiptBar>(memory));
    column.shoot(gallery, u"memory-receipt-bar"_s);
}
