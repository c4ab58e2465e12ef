/*
 * Offers the choice between local and private cloud chat as a button whose face is a ChatModeLabel
 * and whose click opens a menu. evaluate() is the centre: it reads the router and settings into a
 * Reading, keeps it in m_reading, and hands it to the label, tooltip and accessible texts. Setting
 * changes, the local runtime's phase, showing, hovering, opening the menu and choosing a mode all
 * lead back to it. The menu is built from one such Reading, and its actions change the mode
 * through the settings or the chat, then evaluate again.
 */
#include "ui/chat/ChatModeMenu.h"

#include "app/SettingsStore.h"
#include "chat/ChatViewModel.h"
#include "chat/ErrorPresentation.h"
#include "localai/LocalModelService.h"
#include "providers/AIRequestRouter.h"
#include "ui/chat/ChatModeLabel.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/KeyboardMenu.h"
#include "ui/style/OutsideText.h"
#include "ui/style/PrivacyNoticeBadge.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>

using namespace Qt::StringLiterals;

namespace {

// The width at which the menu's notice wraps, so a long sentence does not stretch the menu.
constexpr int noticeWidth = 260;

// Why this computer's runtime failed, as its settings and the chat's banner say it, while the chat
// goes to its address (not to the private cloud); nothing when the chat goes elsewhere or the
// runtime has not failed.
std::optional<QString> localRuntimeFailure(const AIRequestRouter& router, const SettingsStore* settings)
{
    if (!settings || router.usesPrivateCloud() || !isLocalRuntimeURL(settings->baseURLString()))
        return std::nullopt;
    const LocalModelService* runtime = router.localModel();
    if (!runtime)
        return std::nullopt;
    const LocalModelService::Phase phase = runtime->phase();
    if (phase.kind != LocalModelService::Phase::Kind::failed)
        return std::nullopt;
    // A failure with a blank message still gets a sentence, because callers take the presence of a
    // value as the sign of failure and show its text.
    return phase.message.trimmed().isEmpty() ? u"Local AI isn't running."_s : phase.message;
}

}  // namespace

ChatModeMenu::ChatModeMenu(ChatViewModel& chat, AIRequestRouter& router, SettingsStore& settings, QWidget* parent)
    : QAbstractButton(parent), m_chat(&chat), m_router(&router), m_settings(&settings), m_label(new ChatModeLabel(this))
{
    setObjectName(u"chatModeMenu"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The label covers the whole button, so it has to let the mouse through for presses and hover
    // to reach the button.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    KeyboardMenu::followPresses(*this);
    connect(this, &QAbstractButton::clicked, this, &ChatModeMenu::openMenu);

    // Every setting the router's answers depend on evaluates the control again.
    const auto again = [this] { evaluate(); };
    connect(&settings, &SettingsStore::hostedChatEnabledChanged, this, again);
    connect(&settings, &SettingsStore::hostedRelayEncryptedChanged, this, again);
    connect(&settings, &SettingsStore::hostedRelayModelChanged, this, again);
    connect(&settings, &SettingsStore::hostedRelayStateKnownChanged, this, again);
    connect(&settings, &SettingsStore::providerNameChanged, this, again);
    connect(&settings, &SettingsStore::baseURLStringChanged, this, again);
    connect(&settings, &SettingsStore::modelChanged, this, again);
    // Fills m_reading and the label before the first show, so size hints asked for early already
    // count the real status and notice.
    evaluate();
}

ChatModeMenu::~ChatModeMenu() = default;

// Evaluates nothing: the action is looked at when a menu is filled, so a new one counts from the
// next opening.
void ChatModeMenu::setOpenAISettings(std::function<void()> action) { m_openAISettings = std::move(action); }

QString ChatModeMenu::modeName(const Reading& reading)
{
    return reading.usesPrivateCloud ? u"Private cloud"_s : u"Local"_s;
}

// Joins the parts with spaces in a fixed order: status line, runtime failure, then the rest. A
// local runtime that failed with a blank message, with no notices, reads as the status line
// followed by "Local AI isn't running. Where the next reply runs."
QString ChatModeMenu::explainer(const Reading& reading)
{
    QStringList parts{reading.statusLine};
    if (reading.localRuntimeFailure)
        parts.append(*reading.localRuntimeFailure);
    const QString more = explainerBeyondName(reading);
    if (!more.isEmpty())
        parts.append(more);
    return parts.join(u' ');
}

QString ChatModeMenu::explainerBeyondName(const Reading& reading)
{
    QStringList parts;
    if (reading.privacyNotice)
        parts.append(PrivacyNoticeBadge::privacyNoticeExplanation(*reading.privacyNotice));
    // The router's notice takes the place of the general sentence, so the two never stand
    // together.
    parts.append(reading.privateCloudNotice.value_or(u"Where the next reply runs."_s));
    if (reading.usesPrivateCloud && reading.status.kind == PrivateCloudStatus::Kind::available) {
        parts.append(u"Before sending, this computer checks that the server is genuine sealed hardware and encrypts your "
                     u"message to it. It does not check every program the server's operator runs."_s);
    }
    return parts.join(u' ');
}

// Returns the fresh reading, or the last one when the router is gone, in which case the label and
// texts stay as they were.
ChatModeMenu::Reading ChatModeMenu::evaluate()
{
    const AIRequestRouter* router = m_router.data();
    if (!router)
        return m_reading;
    // Run on each evaluation because the router may by now hand out another runtime, whose phase
    // changes then have to be followed.
    observe(router->localModel());
    Reading reading;
    reading.usesPrivateCloud = router->usesPrivateCloud();
    reading.status = router->privateCloudStatus();
    // Derived from the status just read, so the notice and the status in one Reading belong
    // together.
    reading.privateCloudNotice = router->privateCloudNotice(reading.status);
    reading.statusLine = router->chatSourceStatusLine();
    reading.privacyNotice = router->privacyNotice();
    reading.isConfigured = router->isConfigured();
    reading.localRuntimeFailure = localRuntimeFailure(*router, m_settings.data());
    m_reading = reading;

    // Has to be compared before set() below, which replaces the label's notice with the new one.
    const bool sizeMayChange = m_label->notice().has_value() != reading.privacyNotice.has_value();
    m_label->set(reading.statusLine, reading.privacyNotice, reading.isConfigured, m_hovered,
                 reading.localRuntimeFailure.has_value());
    // The status line names the model as its server or the settings give it.
    setToolTip(OutsideText::toolTip(explainer(reading)));
    QString accessible = u"Mode: "_s + modeName(reading) + u". "_s + reading.statusLine;
    if (reading.localRuntimeFailure)
        accessible += u". "_s + *reading.localRuntimeFailure;
    setAccessibleName(accessible);
    // The tooltip less what the name already says, so a screen reader does not read it twice.
    setAccessibleDescription(explainerBeyondName(reading));
    // The label sits in no layout, so the button itself must tell the layout around it that the
    // size hint it forwards has changed.
    if (sizeMayChange)
        updateGeometry();
    return reading;
}

// Keeps at most one runtime connected. The early return stops repeated evaluations from stacking
// connections, which would run evaluate() several times for one phase change. A null runtime just
// drops the previous connection.
void ChatModeMenu::observe(LocalModelService* runtime)
{
    if (m_observedRuntime == runtime)
        return;
    if (LocalModelService* previous = m_observedRuntime.data())
        disconnect(previous, &LocalModelService::phaseChanged, this, nullptr);
    m_observedRuntime = runtime;
    if (runtime)
        connect(runtime, &LocalModelService::phaseChanged, this, [this] { evaluate(); });
}

void ChatModeMenu::fillMenu(QMenu& menu, const Reading& reading)
{
    menu.clear();
    if (!reading.isConfigured && m_openAISettings) {
        QAction* setUp = menu.addAction(u"Set Up Free Local AI\u2026"_s);
        setUp->setObjectName(u"setUpLocalAI"_s);
        connect(setUp, &QAction::triggered, this, [this] {
            // Tested again at the click, since the action may have been replaced by an empty one
            // while the menu was open.
            if (m_openAISettings)
                m_openAISettings();
        });
        menu.addSeparator();
    }

    QAction* local = menu.addAction(u"Local"_s);
    local->setObjectName(u"modeLocal"_s);
    local->setCheckable(true);
    // No action group ties the two modes together; the reading sets both check marks, and exactly
    // one of them is on.
    local->setChecked(!reading.usesPrivateCloud);
    connect(local, &QAction::triggered, this, &ChatModeMenu::chooseLocal);

    QAction* cloud = menu.addAction(u"Private cloud"_s);
    cloud->setObjectName(u"modePrivateCloud"_s);
    cloud->setCheckable(true);
    cloud->setChecked(reading.usesPrivateCloud);
    // Can be chosen only while the status is available. After a refused proof this entry is
    // therefore disabled, and the retry entry below is the way to ask again.
    cloud->setEnabled(reading.status.kind == PrivateCloudStatus::Kind::available);
    connect(cloud, &QAction::triggered, this, &ChatModeMenu::choosePrivateCloud);

    if (reading.privateCloudNotice) {
        menu.addSeparator();
        // A widget action holds a label that can wrap, which a plain menu entry does not do. The
        // action belongs to the menu and takes over the label, so both go when the menu is
        // deleted.
        auto* notice = new QWidgetAction(&menu);
        notice->setObjectName(u"privateCloudNotice"_s);
        notice->setText(*reading.privateCloudNotice);
        notice->setEnabled(false);
        auto* text = new QLabel(*reading.privateCloudNotice);
        text->setObjectName(u"privateCloudNoticeText"_s);
        text->setWordWrap(true);
        text->setFixedWidth(noticeWidth);
        text->setContentsMargins(12, 4, 12, 4);
        text->setForegroundRole(QPalette::PlaceholderText);
        notice->setDefaultWidget(text);
        menu.addAction(notice);
        if (reading.status.kind == PrivateCloudStatus::Kind::lastProofRefused) {
            QAction* retry = menu.addAction(u"Retry Private cloud"_s);
            retry->setObjectName(u"retryPrivateCloud"_s);
            // Unlike choosePrivateCloud(), this asks the chat even when the private cloud is
            // already the chosen mode.
            connect(retry, &QAction::triggered, this, [this] {
                if (ChatViewModel* chat = m_chat.data())
                    chat->setPrivateCloudMode(true);
                evaluate();
            });
        }
    }
}

// Returns at once with the menu open, as popup() does not wait for a choice. The menu deletes
// itself on closing, so a caller must not keep the plain pointer past that.
QMenu* ChatModeMenu::openMenu()
{
    if (m_menu)
        m_menu->close();
    // Read anew at each opening, so entries, check marks and notice match the state at that moment
    // and not at the last change signalled.
    const Reading reading = evaluate();
    auto* menu = new QMenu(this);
    menu->setObjectName(u"chatModeMenuItems"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(*menu, reading);
    m_menu = menu;
    // Opened by Return, Space or a screen reader's press, the menu starts on its first item, which
    // a screen reader says; the mouse opens it with none, as Qt does.
    if (KeyboardMenu::clickFromKeyboard(*this))
        KeyboardMenu::startOnFirstItem(*menu);
    menu->popup(mapToGlobal(QPoint(0, height() + 2)));
    return menu;
}

void ChatModeMenu::chooseLocal()
{
    // Choosing the checked mode changes nothing, so one of the two modes always stays checked.
    if (!m_reading.usesPrivateCloud)
        return;
    if (SettingsStore* settings = m_settings.data())
        settings->setHostedChatEnabled(false);
    evaluate();
}

void ChatModeMenu::choosePrivateCloud()
{
    if (m_reading.usesPrivateCloud)
        return;
    if (ChatViewModel* chat = m_chat.data())
        chat->setPrivateCloudMode(true);
    // The control shows what the router now reports, not the choice itself, so a switch that did
    // not take effect leaves the old mode showing.
    evaluate();
}

QSize ChatModeMenu::sizeHint() const { return m_label->sizeHint(); }

QSize ChatModeMenu::minimumSizeHint() const { return m_label->minimumSizeHint(); }

bool ChatModeMenu::hitButton(const QPoint& position) const { return rect().contains(position); }

void ChatModeMenu::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // Sizes the label by hand in place of a layout; the label's own resize then places its badge
    // again.
    m_label->setGeometry(rect());
}

void ChatModeMenu::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    // Picks up router state for which no signal is connected here, such as the private cloud's
    // status.
    evaluate();
}

void ChatModeMenu::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void ChatModeMenu::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void ChatModeMenu::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    // The hover state reaches the label's fill through set(), so entering and leaving also read
    // the router afresh.
    evaluate();
}

void ChatModeMenu::paintEvent(QPaintEvent*)
{
    // The label draws the control; only the keyboard focus ring is drawn here.
    if (!hasFocus() || !m_keyboardFocus)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(palette()), 0.6), 1.5));
    // Moved in by 1 on each side, the 1.5-wide line reaches 0.75 outward and is not clipped at the
    // edge. The radius of 7 is the label's 8 less that 1, so the curves run parallel.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
}

void ChatModeMenu::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // The ring is for focus that came by keyboard. Any other reason, such as the window becoming
    // active again, clears the flag, and the ring stays off until the next Tab, Backtab or
    // shortcut.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    update();
}

void ChatModeMenu::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}
