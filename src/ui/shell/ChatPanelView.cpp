#include "ui/shell/ChatPanelView.h"

#include "app/AppAppearance.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsTab.h"
#include "appstate/WindowPort.h"
#include "chat/ChatViewModel.h"
#include "chat/ToolActivityLine.h"
#include "providers/AIToolResult.h"
#include "ui/chat/ReplyAnnouncements.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "companion/CompanionArtStore.h"
#include "companion/CompanionViewModel.h"
#include "agent/MemoryStore.h"
#include "ui/backdrops/BackdropLibrary.h"
#include "ui/chat/ChatHistorySidebar.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ErrorBannerView.h"
#include "ui/chat/EscapeKeyCatcher.h"
#include "ui/chat/MemoryReceiptBar.h"
#include "ui/chat/ApprovalCardSlot.h"
#include "ui/chat/ToolApprovalCard.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/companion/CompanionGreetingView.h"
#include "ui/companion/CompanionSpeechBubble.h"
#include "ui/shell/MainWindowBackground.h"
#include "ui/shell/TitleBarDragStrip.h"
#include "ui/shell/TitleBarRow.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/MessageBoxTitle.h"

#include <QtCore/QEvent>
#include <QtCore/QMimeData>
#include <QtCore/QVariantAnimation>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr double dividerOpacity = 0.5;
constexpr double dimmingOpacity = 0.14;
constexpr double drawerShadowOpacity = 0.18;
constexpr int drawerShadowRadius = 12;
constexpr int drawerShadowOffset = 4;
constexpr int receiptSpacing = 6;

// The platform's divider colour: the primary colour at 15 %.
QColor dividerColour(const QPalette& palette)
{
    return DesignTokens::withOpacity(DesignTokens::withOpacity(DesignTokens::primary(palette), 0.15), dividerOpacity);
}

// A one-point rule, horizontal or vertical.
class Divider final : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent)
    {
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), dividerColour(palette())); }
};

// The sidebar's frame: transparent beside the chat with a divider on its trailing edge; over the
// chat (the drawer) it is backed by the window colour with a hairline on that edge.
class SidebarFrame final : public QWidget {
public:
    explicit SidebarFrame(QWidget* parent) : QWidget(parent) { setObjectName(u"sidebarFrame"_s); }

    void setDrawer(bool drawer)
    {
        if (m_drawer == drawer)
            return;
        m_drawer = drawer;
        setAutoFillBackground(false);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect rule(width() - 1, 0, 1, height());
        if (m_drawer) {
            painter.fillRect(rect(), DesignTokens::windowColor(palette()));
            painter.fillRect(rule, DesignTokens::hairline(palette()));
        } else {
            painter.fillRect(rule, dividerColour(palette()));
        }
    }

private:
    bool m_drawer = false;
};

// The dimming over the chat while the drawer is open, with the drawer's shadow along its edge. A
// click on it closes the drawer; assistive technology does not see it.
class DimmingLayer final : public QWidget {
public:
    DimmingLayer(std::function<void()> onTap, QWidget* parent) : QWidget(parent), m_onTap(std::move(onTap))
    {
        setObjectName(u"drawerDimming"_s);
        setAccessibleName(QString());
    }

    void setShadowEdge(int x) { m_shadowEdge = x; }
    // How far the drawer is in (0 to 1): the dimming fades in and out with it.
    void setPresence(double presence)
    {
        m_presence = presence;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setOpacity(m_presence);
        painter.fillRect(rect(), QColor(0, 0, 0, int(dimmingOpacity * 255)));
        // The drawer's shadow: black fading out over its radius, moved right by the offset.
        const int from = m_shadowEdge + drawerShadowOffset - drawerShadowRadius;
        QLinearGradient shade(QPointF(m_shadowEdge, 0), QPointF(m_shadowEdge + drawerShadowOffset + drawerShadowRadius, 0));
        shade.setColorAt(0, QColor(0, 0, 0, int(drawerShadowOpacity * 255)));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(QRect(std::max(from, m_shadowEdge), 0, drawerShadowOffset + drawerShadowRadius, height()), shade);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    int m_shadowEdge = 0;
    double m_presence = 1;
};

// The outline over the whole panel while a file is dragged over it.
class DropOutline final : public QWidget {
public:
    explicit DropOutline(QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"dropOutline"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(DesignTokens::accent(palette()), 2);
        pen.setDashPattern({3, 3});  // in pen widths: 6-point dashes, 6-point gaps
        painter.setPen(pen);
        // Inset 6 points, the stroke drawn inside that edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), 11, 11);
    }
};

}  // namespace

ChatPanelView::ChatPanelView(AppState& state, ChatViewModel& chat, Actions actions, QWidget* parent)
    : QWidget(parent), m_state(&state), m_chat(&chat), m_actions(std::move(actions))
{
    setObjectName(u"chatPanel"_s);
    setAcceptDrops(true);
    SettingsStore& settings = state.settings();

    m_background = new MainWindowBackground(BackdropLibrary::forFolder(BackdropLibrary::folderIn(state.applicationSupport())),
                                            state.clock(), settings.appearance() == AppAppearance::gallery,
                                            settings.reduceAnimation(), settings.galleryBackdrop(), this);

    const int inset = TitleBarDragStrip::topInset(this);
    m_titleRow = new TitleBarRow(settings, TitleBarRow::heightFor(inset), TitleBarRow::leadingInsetFor(inset), this);
    m_area = new QWidget(this);
    m_area->setObjectName(u"sidebarArea"_s);
    m_area->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleRow);
    layout->addWidget(new Divider(Qt::Horizontal, this));
    layout->addWidget(m_area, 1);

    buildColumn();
    buildSidebar();

    m_bubble = new CompanionSpeechBubble(QString(), this);
    m_bubble->hide();
    m_dropOutline = new DropOutline(this);
    m_dropOutline->hide();
    m_background->lower();
    m_escape = new EscapeKeyCatcher(*this, [this] { return handleEscape(); }, this);
    new ReplyAnnouncements(chat, settings, this);

    m_presence = settings.chatHistoryOpen() ? 1 : 0;
    connect(&settings, &SettingsStore::chatHistoryOpenChanged, this, &ChatPanelView::sidebarToggled);
    connect(&settings, &SettingsStore::appearanceChanged, this, &ChatPanelView::followSettings);
    connect(&settings, &SettingsStore::reduceAnimationChanged, this, &ChatPanelView::followSettings);
    connect(&settings, &SettingsStore::galleryBackdropChanged, this, &ChatPanelView::followSettings);
    connect(&settings, &SettingsStore::chatTextSizeChanged, this, &ChatPanelView::followSettings);
    connect(&chat, &ChatViewModel::messagesChanged, this, &ChatPanelView::refreshContent);
    connect(&chat, &ChatViewModel::currentConversationChanged, this, &ChatPanelView::refreshContent);
    connect(&chat, &ChatViewModel::pendingApprovalChanged, this, &ChatPanelView::refreshApproval);
    // The card went by itself (the keyboard that was on it is in the message field by now): why is said.
    connect(&chat, &ChatViewModel::approvalExpired, this, [this](const ChatViewModel::ApprovalRequest& request) {
        ScreenReaderAnnouncer::announce(this, approvalExpiredText(ToolApprovalCard::labelOf(request)));
    });
    connect(&chat, &ChatViewModel::pendingGhostDepartureChanged, this, &ChatPanelView::refreshGhostDeparture);
    connect(&state.memory(), &MemoryStore::receiptsChanged, this, &ChatPanelView::refreshReceiptSpacing);
    connect(&state.companionViewModel(), &CompanionViewModel::bubbleTextChanged, this, &ChatPanelView::refreshBubble);
    connect(&chat, &ChatViewModel::isGlancingAtScreenChanged, this, [this](bool glancing) {
        m_bubbleWaitsForCapture = glancing;
    });
    connect(&chat, &ChatViewModel::screenGlanceCaptured, this, [this] {
        m_bubbleWaitsForCapture = false;
        sayHeldBubbleOnceFocusSettles();
    });
    // The commands leave the keyboard in the message field, which says nothing of the chat that
    // changed around it.
    connect(&chat, &ChatViewModel::newConversationStarted, this,
            [this] { ScreenReaderAnnouncer::announce(this, newChatText()); });
    for (auto signal : {&ChatViewModel::ghostChanged, &ChatViewModel::currentConversationChanged})
        connect(&chat, signal, this, &ChatPanelView::sayNewGhostChat);
    connect(&chat, &ChatViewModel::currentConversationChanged, this, &ChatPanelView::followAbilityLogs);
    if (const Conversation* ghost = chat.isGhost() ? chat.ghostConversation() : nullptr)
        m_ghostSaid = ghost->id();
    followAbilityLogs();

    refreshContent();
    refreshApproval();
    refreshReceiptSpacing();
    refreshGhostDeparture();
    refreshBubble();
    placeArea();
}

void ChatPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Words the bubble took while the window was hidden are said now that it shows.
    sayBubble();
    if (std::exchange(m_shownOnce, true))
        return;
    // The window opens ready to type: the message field has the keyboard once the window has it,
    // unless something of this panel already holds it.
    QWidget* focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused))
        m_composer->textView()->setFocus(Qt::OtherFocusReason);
}

ChatPanelView::~ChatPanelView()
{
    // The alert belongs to the window; it must not answer for a panel that is gone.
    if (QMessageBox* alert = m_ghostAlert.data()) {
        alert->disconnect(this);
        alert->deleteLater();
    }
}

void ChatPanelView::buildSidebar()
{
    AppState& state = *m_state;
    m_dimming = new DimmingLayer([this] { closeSidebar(); }, m_area);
    m_sidebarFrame = new SidebarFrame(m_area);
    m_sidebar = new ChatHistorySidebar(*m_chat, *state.repository(), state.router(), state.settings(), m_sidebarFrame);
    m_sidebar->setShortcutKeys(m_actions.newChatKeys, m_actions.settingsKeys);
    auto* frameLayout = new QHBoxLayout(m_sidebarFrame);
    frameLayout->setContentsMargins(0, 0, 1, 0);
    frameLayout->setSpacing(0);
    frameLayout->addWidget(m_sidebar);
    // The header's companion: the current state, the chosen art, no state badge.
    auto* companion = new CompanionAnimationView(state.companionViewModel().state(), state.settings().reduceAnimation(),
                                                 state.artStore().art(), 1, false, state.clock());
    companion->setFixedSize(23, 26);
    // Decoration beside the application's name: a screen reader skips it.
    companion->setHiddenFromAccessibility(true);
    m_sidebar->setCompanionView(companion);
    connect(&state.companionViewModel(), &CompanionViewModel::stateChanged, companion, &CompanionAnimationView::setState);
    connect(&state.settings(), &SettingsStore::reduceAnimationChanged, companion,
            &CompanionAnimationView::setReduceAnimation);
    connect(&state.artStore(), &CompanionArtStore::artChanged, companion,
            [companion, store = &state.artStore()] { companion->setArt(store->art()); });
    // One sidebar serves both places; where it is when the user acts decides whether it closes.
    m_sidebar->setOnOpen([this](const QUuid& id) { openConversation(id); });
    m_sidebar->setOnNewChat([this] { newChat(); });
    m_sidebar->setOnOpenSettings([this] { openSettings(); });
    m_sidebar->setOnOpenAISettings([this] { openAISettings(); });
    m_sidebar->setOnFocusMessageField([this] { m_composer->textView()->setFocus(Qt::OtherFocusReason); });
}

void ChatPanelView::buildColumn()
{
    m_column = new QWidget(m_area);
    m_column->setObjectName(u"chatColumn"_s);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_content = new QWidget(m_column);
    m_content->setObjectName(u"chatContent"_s);
    m_content->installEventFilter(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    column->addWidget(m_content, 1);

    buildComposerArea();
    auto* composerRow = new QHBoxLayout;
    composerRow->setContentsMargins(composerSidePadding, 0, composerSidePadding, composerBottomPadding);
    // Centred: the column takes the width up to its maximum, the two stretches share the rest.
    composerRow->addStretch(1);
    composerRow->addWidget(m_composerColumn, 10000);
    composerRow->addStretch(1);
    column->addLayout(composerRow);
}

void ChatPanelView::buildComposerArea()
{
    AppState& state = *m_state;
    m_composerColumn = new QWidget(m_column);
    m_composerColumn->setObjectName(u"composerArea"_s);
    m_composerColumn->setMaximumWidth(composerMaximumWidth);
    m_composerColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(m_composerColumn);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_receiptSlot = new QWidget(m_composerColumn);
    auto* receiptLayout = new QVBoxLayout(m_receiptSlot);
    receiptLayout->setContentsMargins(0, 0, 0, 0);
    m_receipts = new MemoryReceiptBar(state.memory(), m_receiptSlot);
    receiptLayout->addWidget(m_receipts);
    layout->addWidget(m_receiptSlot);

    m_approvalSlot = new ApprovalCardSlot(m_composerColumn);
    layout->addWidget(m_approvalSlot);

    m_banner = new ErrorBannerView(*m_chat, m_composerColumn);
    m_banner->setLocalModel(&state.localModel());
    m_banner->setScreenGlance(&state.screenGlance());
    connect(m_banner, &ErrorBannerView::relaunchRequested, this, [this] {
        if (m_actions.relaunch)
            m_actions.relaunch();
    });
    layout->addWidget(m_banner);

    m_composer = new ChatInputView(*m_chat, state.settings(), state.clock(), m_composerColumn);
    layout->addWidget(m_composer);
    // Where the keyboard goes when the control it is on goes away: the message field.
    m_receipts->setFocusHome(m_composer->textView());
    m_banner->setFocusHome(m_composer->textView());
}

ChatTranscriptView* ChatPanelView::transcript() const { return m_transcript.data(); }

CompanionGreetingView* ChatPanelView::greeting() const { return m_greeting.data(); }

ToolApprovalCard* ChatPanelView::approvalCard() const { return m_approvalCard.data(); }

QMessageBox* ChatPanelView::ghostDepartureAlert() const { return m_ghostAlert.data(); }

ChatPanelView::SidebarLayout ChatPanelView::sidebarLayout() const
{
    const AppState* state = m_state.data();
    if (!state || !state->settings().chatHistoryOpen())
        return SidebarLayout::hidden;
    return isNarrow(width()) ? SidebarLayout::drawer : SidebarLayout::docked;
}

QString ChatPanelView::sidebarShownText() { return u"Sidebar shown"_s; }

QString ChatPanelView::sidebarHiddenText() { return u"Sidebar hidden"_s; }

QString ChatPanelView::newChatText() { return u"New chat"_s; }

QString ChatPanelView::newGhostChatText() { return u"New Ghost chat"_s; }

QString ChatPanelView::approvalExpiredText(const QString& label)
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(ChatViewModel::approvalWaitLimit).count();
    return u"Not done, no answer within %1 minutes: "_s.arg(minutes) + label;
}

void ChatPanelView::sidebarToggled()
{
    const AppState* state = m_state.data();
    const double target = state && state->settings().chatHistoryOpen() ? 1 : 0;
    if (isVisible()) {
        // The keyboard in a sidebar that closes goes to the message field.
        if (target == 0 && m_sidebarFrame->isAncestorOf(QApplication::focusWidget()))
            m_composer->textView()->setFocus(Qt::OtherFocusReason);
        ScreenReaderAnnouncer::announce(this, target == 1 ? sidebarShownText() : sidebarHiddenText());
    }
    if (m_slide) {
        m_slide->stop();
        m_slide->deleteLater();
        m_slide = nullptr;
    }
    // Slides with the standard spring; at once while hidden or when the user asks for less motion.
    if (!isVisible() || (state && state->settings().reduceAnimation())) {
        m_presence = target;
        placeArea();
        return;
    }
    const DesignTokens::Spring& spring = DesignTokens::standardSpring();
    m_slide = new QVariantAnimation(this);
    m_slide->setStartValue(m_presence);
    m_slide->setEndValue(target);
    m_slide->setDuration(spring.durationMs());
    m_slide->setEasingCurve(spring.easing());
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_presence = value.toDouble();
        placeArea();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this, target, slide = m_slide] {
        m_presence = target;
        placeArea();
        if (m_slide == slide) {
            m_slide = nullptr;
            slide->deleteLater();
        }
    });
    m_slide->start();
}

std::optional<QUrl> ChatPanelView::firstFileURL(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url;
    }
    return std::nullopt;
}

int ChatPanelView::greetingHeightFor(int availableHeight)
{
    return availableHeight >= largeGreetingHeight ? largeGreetingHeight : smallGreetingHeight;
}

bool ChatPanelView::handleEscape()
{
    ChatViewModel* chat = m_chat.data();
    if (chat && chat->isRecordingVoice()) {
        chat->cancelVoiceInput();
        return true;
    }
    if (sidebarLayout() == SidebarLayout::drawer) {
        closeSidebar();
        return true;
    }
    return false;
}

void ChatPanelView::closeSidebar()
{
    if (AppState* state = m_state.data(); state && state->settings().chatHistoryOpen())
        state->settings().setChatHistoryOpen(false);
}

bool ChatPanelView::dropURLs(const QList<QUrl>& urls)
{
    const std::optional<QUrl> file = firstFileURL(urls);
    if (!file)
        return false;
    if (ChatViewModel* chat = m_chat.data())
        chat->attachAndSummarize(*file);
    return true;
}

void ChatPanelView::openConversation(const QUuid& id)
{
    const bool drawer = sidebarLayout() == SidebarLayout::drawer;
    if (ChatViewModel* chat = m_chat.data())
        chat->openConversation(id);
    if (drawer)
        closeSidebar();
}

void ChatPanelView::newChat()
{
    const bool drawer = sidebarLayout() == SidebarLayout::drawer;
    if (AppState* state = m_state.data())
        state->newChat();
    if (drawer)
        closeSidebar();
}

void ChatPanelView::openSettings()
{
    if (m_actions.openSettings)
        m_actions.openSettings();
    if (AppState* state = m_state.data())
        state->windows().activateApplication();
}

void ChatPanelView::openAISettings()
{
    if (AppState* state = m_state.data(); state && state->requestedSettingsTab() != SettingsTab::ai)
        state->setRequestedSettingsTab(SettingsTab::ai);
    openSettings();
}

bool ChatPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_area)
            placeArea();
        else if (watched == m_content)
            refreshGreeting();
    }
    return QWidget::eventFilter(watched, event);
}

bool ChatPanelView::event(QEvent* event)
{
    // The window became active: bubble words that came while none of ours was are said now; words
    // held for a screen glance's picture after the keyboard's place, which the activation says.
    if (event->type() == QEvent::WindowActivate && isActiveWindow()) {
        if (m_bubbleHeldForCapture && !m_bubbleWaitsForCapture)
            sayHeldBubbleOnceFocusSettles();
        else
            sayBubble();
    }
    return QWidget::event(event);
}

void ChatPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    placeOverlays();
    // Crossing the drawer threshold moves an open sidebar without touching the setting.
    placeArea();
}

void ChatPanelView::placeArea()
{
    const QRect area = m_area->rect();
    // While sliding out, the sidebar keeps the place it had; the setting already says closed.
    const bool narrow = isNarrow(width());
    const bool shown = m_presence > 0;
    auto* frame = static_cast<SidebarFrame*>(m_sidebarFrame);
    auto* dimming = static_cast<DimmingLayer*>(m_dimming);
    const int frameWidth = sidebarWidth + 1;
    const int slide = int(std::lround((1 - m_presence) * frameWidth));
    if (!shown) {
        m_sidebarFrame->hide();
        m_dimming->hide();
        m_column->setGeometry(area);
        placeBubble();
        return;
    }
    frame->setDrawer(narrow);
    m_sidebarFrame->setGeometry(-slide, 0, frameWidth, area.height());
    m_sidebarFrame->show();
    if (narrow) {
        // The drawer slides over the whole chat; the dimming fades with it.
        m_column->setGeometry(area);
        dimming->setShadowEdge(frameWidth - slide);
        dimming->setPresence(m_presence);
        m_dimming->setGeometry(area);
        m_dimming->show();
        m_dimming->raise();
        m_sidebarFrame->raise();
    } else {
        m_dimming->hide();
        const int left = frameWidth - slide;
        m_column->setGeometry(left, 0, std::max(0, area.width() - left), area.height());
    }
    placeBubble();
}

void ChatPanelView::placeOverlays()
{
    m_dropOutline->setGeometry(rect());
    m_dropOutline->raise();
    placeBubble();
}

void ChatPanelView::placeBubble()
{
    if (!m_bubble || m_bubble->isHidden())
        return;
    // The bubble starts beside the sidebar, never over it: the sidebar's controls (the mode menu at
    // its top) stay in reach while it shows.
    int leading = 0;
    if (m_sidebarFrame && !m_sidebarFrame->isHidden())
        leading = std::max(0, m_sidebarFrame->mapTo(this, QPoint(m_sidebarFrame->width(), 0)).x());
    m_bubble->adjustSize();
    m_bubble->move(leading + bubbleLeading, m_titleRow->height() + bubbleDrop);
    m_bubble->raise();
}

void ChatPanelView::refreshContent()
{
    ChatViewModel* chat = m_chat.data();
    AppState* state = m_state.data();
    if (!chat || !state)
        return;
    const SettingsStore& settings = state->settings();
    if (chat->messages().isEmpty()) {
        if (m_transcript) {
            m_transcript->hide();
            m_transcript->deleteLater();
            m_transcript = nullptr;
        }
        refreshGreeting();
        return;
    }
    if (m_greeting) {
        delete m_greeting.data();
        m_greeting = nullptr;
    }
    if (!m_transcript) {
        m_transcript = new ChatTranscriptView(*chat, settings.chatTextSize(), qreal(transcriptColumnWidth), state->clock(), m_content);
        m_transcript->setReduceMotion(settings.reduceAnimation());
        m_transcript->setArtStore(&state->artStore());
        m_transcript->setOverPicture(m_background->isGallery());
        m_contentLayout->addWidget(m_transcript, 1);
        m_transcript->show();
        // A remark made over the empty chat (the first-run hint of the chat shortcut, above all) is
        // done once the chat has its first message: the transcript now starts where the bubble
        // lies, and what the user reads is the chat.
        if (m_bubble && !m_bubble->isHidden())
            state->companionViewModel().showBubble(QString(), std::chrono::milliseconds(0));
    }
}

void ChatPanelView::refreshGreeting()
{
    AppState* state = m_state.data();
    ChatViewModel* chat = m_chat.data();
    if (!state || !chat || !chat->messages().isEmpty())
        return;
    const int height = greetingHeightFor(m_content->height());
    const bool reduce = state->settings().reduceAnimation();
    if (const CompanionGreetingView* const greeting = m_greeting.data(); greeting && int(greeting->ghostHeight()) == height)
        return;
    delete m_greeting.data();
    m_greeting = new CompanionGreetingView(state->artStore(), reduce, height, m_content);
    m_contentLayout->addWidget(m_greeting, 1, Qt::AlignCenter);
    m_greeting->show();
}

void ChatPanelView::refreshApproval()
{
    ChatViewModel* chat = m_chat.data();
    const std::optional<ChatViewModel::ApprovalRequest> request =
        chat ? chat->pendingApproval() : std::optional<ChatViewModel::ApprovalRequest>();
    if (const ToolApprovalCard* const card = m_approvalCard.data(); card && request && card->request().id == request->id)
        return;
    // The card slides with the standard spring; at once when the user asks for less motion.
    const AppState* state = m_state.data();
    const bool animated = state && !state->settings().reduceAnimation();
    // A card that goes while the keyboard is on it (the turn ended) leaves it in the message field.
    if (QWidget* old = m_approvalSlot->card(); old && old->isAncestorOf(QApplication::focusWidget()))
        m_composer->textView()->setFocus(Qt::OtherFocusReason);
    m_approvalCard = nullptr;
    if (!request) {
        m_approvalSlot->setCard(nullptr, animated);
        return;
    }
    QPointer<ChatViewModel> target = chat;
    m_approvalCard = new ToolApprovalCard(*request, [target](ChatViewModel::ApprovalAnswer answer) {
        if (target)
            target->resolveApproval(answer);
    }, m_approvalSlot);
    m_approvalCard->setFocusAfterAnswer(m_composer->textView());
    m_approvalSlot->setCard(m_approvalCard, animated);
    ScreenReaderAnnouncer::announce(this, m_approvalCard->label());
}

void ChatPanelView::refreshReceiptSpacing()
{
    const AppState* state = m_state.data();
    const bool any = state && !state->memory().receipts().isEmpty();
    m_receiptSlot->layout()->setContentsMargins(0, 0, 0, any ? receiptSpacing : 0);
    m_receiptSlot->setVisible(any);
}

void ChatPanelView::refreshGhostDeparture()
{
    ChatViewModel* chat = m_chat.data();
    const std::optional<ChatViewModel::GhostDeparture> departure =
        chat ? chat->pendingGhostDeparture() : std::optional<ChatViewModel::GhostDeparture>();
    if (m_ghostAlert && departure && departure->id == m_ghostAlertID)
        return;
    if (QMessageBox* alert = m_ghostAlert.data()) {
        // The question went away (answered elsewhere or replaced): the alert goes without answering.
        m_ghostAlert = nullptr;
        alert->disconnect(this);
        alert->close();
        alert->deleteLater();
    }
    if (!departure)
        return;
    m_ghostAlertID = departure->id;
    auto* alert = new QMessageBox(QMessageBox::Warning, u"Drop this Ghost chat?"_s, u"Drop this Ghost chat?"_s,
                                  QMessageBox::NoButton, window());
    alert->setObjectName(u"ghostDepartureAlert"_s);
    alert->setInformativeText(u"It was never saved, so it goes when you leave it. Keep it first if you want it back."_s);
    QPushButton* drop = alert->addButton(u"Drop"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = alert->addButton(u"Keep"_s, QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    alert->setDefaultButton(keep);
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    m_ghostAlert = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert, drop, keep] {
        QAbstractButton* clicked = alert->clickedButton();
        m_ghostAlert = nullptr;
        alert->deleteLater();
        ChatViewModel* controller = m_chat.data();
        if (!controller || !controller->pendingGhostDeparture())
            return;
        // Answer the question this alert asked, as it stands now.
        const ChatViewModel::GhostDeparture asked = *controller->pendingGhostDeparture();
        if (asked.id != m_ghostAlertID)
            return;
        if (clicked == drop)
            controller->dropGhostChatAndDepart(asked);
        else if (clicked == keep)
            controller->keepGhostChatAndDepart(asked);
        else
            controller->cancelGhostDeparture();  // "Cancel", or the alert closed without an answer
    });
    MessageBoxTitle::keepWhole(*alert);
    alert->open();
}

void ChatPanelView::refreshBubble()
{
    const AppState* state = m_state.data();
    const QString text = state ? state->companionViewModel().bubbleText() : QString();
    if (text.isEmpty()) {
        m_bubble->hide();
        m_bubbleSaid.clear();
        m_bubbleHeldForCapture = false;
        return;
    }
    m_bubble->setText(text);
    m_bubble->show();
    placeOverlays();
    sayBubble();
}

void ChatPanelView::sayBubble()
{
    // The bubble shows words that appeared by themselves (a hint, a refused shortcut, "I didn't hear
    // anything"): they are said once, in the bubble's own name, "Lumaret says: …".
    if (m_bubble->isHidden() || !window()->isVisible())
        return;
    // With no window of this application active (the window shown at start, before the desktop
    // activated it) a screen reader does not hear the application yet: the words wait for this
    // window to become active. Another window of ours active (the settings) hears them now.
    const QWidget* active = QApplication::activeWindow();
    if (!active || !active->isVisible())
        return;
    const QString said = m_bubble->accessibleName();
    if (said == m_bubbleSaid)
        return;
    if (m_bubbleWaitsForCapture) {
        m_bubbleHeldForCapture = true;
        return;
    }
    m_bubbleHeldForCapture = false;
    m_bubbleSaid = said;
    ScreenReaderAnnouncer::announce(this, said);
}

void ChatPanelView::sayHeldBubbleOnceFocusSettles()
{
    if (!m_bubbleHeldForCapture)
        return;
    // Queued: the window's coming back (its activation, then the keyboard's return to its place) is
    // reported first, and the words are said after it rather than cut by it.
    QMetaObject::invokeMethod(this, &ChatPanelView::sayBubble, Qt::QueuedConnection);
}

namespace {

QStringList abilityLinesOf(const ChatMessage& message)
{
    return message.toolSummary().value_or(QString()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

void ChatPanelView::followAbilityLogs()
{
    disconnect(m_abilityLogChanges);
    m_abilityLines.clear();
    ChatViewModel* chat = m_chat.data();
    Conversation* current = chat ? chat->currentConversation() : nullptr;
    if (!current)
        return;
    // What the chat's messages show already was there before: only what changes later is said.
    for (const ChatMessage* message : current->messages())
        m_abilityLines.insert(message->id(), abilityLinesOf(*message));
    m_abilityLogChanges = connect(current, &Conversation::messageChanged, this, &ChatPanelView::sayFailedAbilities);
}

void ChatPanelView::sayFailedAbilities(ChatMessage* message)
{
    if (!message || message->role() != MessageRole::assistant)
        return;
    const QStringList lines = abilityLinesOf(*message);
    QStringList& seen = m_abilityLines[message->id()];
    // A note the disk did not take was said by its receipt, with why; its failed line is not said again.
    static const QString unsavedNote =
        toolActivityLine(u"remember"_s, QString(), AIToolResult{QString(), u"remember"_s, QString(), true});
    for (qsizetype index = 0; index < lines.size(); ++index) {
        if ((index >= seen.size() || seen[index] != lines[index]) && isFailedToolActivityLine(lines[index])) {
            if (lines[index] == unsavedNote && m_receipts && m_receipts->takeSaidUnsaved())
                continue;
            ScreenReaderAnnouncer::announce(this, lines[index]);
        }
    }
    seen = lines;
}

void ChatPanelView::sayNewGhostChat()
{
    // Said once the Ghost chat is the open one (the keyboard is then in its message field), once
    // for each Ghost chat: coming back to the same one says nothing.
    const ChatViewModel* chat = m_chat.data();
    const Conversation* ghost = chat && chat->isGhost() ? chat->ghostConversation() : nullptr;
    if (!ghost || ghost->id() == m_ghostSaid)
        return;
    m_ghostSaid = ghost->id();
    ScreenReaderAnnouncer::announce(this, newGhostChatText());
}

void ChatPanelView::followSettings()
{
    const AppState* state = m_state.data();
    if (!state)
        return;
    const SettingsStore& settings = state->settings();
    m_background->setReduceAnimation(settings.reduceAnimation());
    if (CompanionGreetingView* const greeting = m_greeting.data())
        greeting->setReduceAnimation(settings.reduceAnimation());
    m_background->setSelection(settings.galleryBackdrop());
    m_background->setGallery(settings.appearance() == AppAppearance::gallery);
    if (m_transcript) {
        m_transcript->setTextSize(settings.chatTextSize());
        m_transcript->setReduceMotion(settings.reduceAnimation());
        m_transcript->setOverPicture(m_background->isGallery());
    }
}

void ChatPanelView::setDropTargeted(bool targeted)
{
    if (m_isDropTargeted == targeted)
        return;
    m_isDropTargeted = targeted;
    m_dropOutline->setVisible(targeted);
    if (targeted)
        m_dropOutline->raise();
}

void ChatPanelView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && firstFileURL(event->mimeData()->urls())) {
        event->acceptProposedAction();
        setDropTargeted(true);
        return;
    }
    event->ignore();
}

void ChatPanelView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_isDropTargeted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void ChatPanelView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void ChatPanelView::dropEvent(QDropEvent* event)
{
    setDropTargeted(false);
    if (dropURLs(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}
