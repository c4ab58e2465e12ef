/*
 * Shows the chat's current error banner with its message, suggestion and up to three actions, and
 * carries those actions out. The view keeps no copy of the banner: refresh() reads it from the
 * chat on errorBannerChanged and on the local model's phase changes, and retry() and recover()
 * read it again when pressed. What it does remember is the text last announced and whether an
 * announcement is queued, so that redrawing stays silent. The chat, the local model and the screen
 * glance service are each checked for null before use.
 */
#include "ui/chat/ErrorBannerView.h"

#include "agent/ScreenGlanceService.h"
#include "localai/LocalModelService.h"
#include "support/Constants.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolButton.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using Banner = ChatViewModel::ErrorBanner;
using Phase = LocalModelService::Phase;

constexpr double captionPoints = 10;
constexpr double symbolPoints = 13;
constexpr double cornerRadius = 8;

// A button drawn as a link: the accent colour, no bezel, the caption font.
QPushButton* linkButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(DesignTokens::systemFont(captionPoints));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// The colours are written into the style sheet as text, so they do not follow the palette by
// themselves and this has to run again when it changes. HexArgb keeps the alpha, which a plain
// #rrggbb name would drop. The pressed colour is the accent with its brightness divided by 1.3.
void tintLink(QPushButton& button, const QPalette& palette)
{
    const QColor accent = DesignTokens::accent(palette);
    const QColor disabled = DesignTokens::tertiary(palette);
    button.setStyleSheet(u"QPushButton { border: none; background: transparent; padding: 0px 2px; color: %1; }"
                         u"QPushButton:disabled { color: %2; }"
                         u"QPushButton:pressed { color: %3; }"_s.arg(accent.name(QColor::HexArgb),
                                                                     disabled.name(QColor::HexArgb),
                                                                     accent.darker(130).name(QColor::HexArgb)));
}

}  // namespace

// The child widgets are parented to the banner, which therefore owns them. The colours and the
// contents are filled in at the end, once the widgets, layouts and connections exist, so a chat
// that already holds an error shows it at once.
ErrorBannerView::ErrorBannerView(ChatViewModel& chat, QWidget* parent)
    : QWidget(parent), m_chat(&chat), m_symbol(new QLabel(this)), m_message(new QLabel(this)),
      m_suggestion(new QLabel(this)), m_recovery(linkButton(this)), m_retry(linkButton(this)),
      m_dismiss(new SymbolButton(u"xmark"_s, 16, 9, this))
{
    setObjectName(u"errorBanner"_s);
    // Maximum keeps a layout from stretching the banner taller than its contents need.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Gives 14 by 14, the size of the pixmap that refreshColours() draws for it.
    m_symbol->setFixedSize(int(symbolPoints) + 1, int(symbolPoints) + 1);
    m_message->setObjectName(u"errorBannerMessage"_s);
    m_message->setFont(DesignTokens::systemFont(captionPoints, QFont::Medium));
    m_message->setWordWrap(true);
    // Plain text shows characters such as < and & in an error as they are; a label would otherwise
    // guess whether the text is rich.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_suggestion->setObjectName(u"errorBannerSuggestion"_s);
    m_suggestion->setFont(DesignTokens::systemFont(captionPoints));
    m_suggestion->setWordWrap(true);
    m_suggestion->setTextFormat(Qt::PlainText);
    m_suggestion->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_recovery->setObjectName(u"errorBannerRecovery"_s);
    m_retry->setObjectName(u"errorBannerRetry"_s);
    m_dismiss->setObjectName(u"errorBannerDismiss"_s);
    m_dismiss->setAccessibleName(u"Dismiss error"_s);
    m_dismiss->setFocusPolicy(Qt::TabFocus);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_message, 1, Qt::AlignVCenter);
    row->addWidget(m_recovery, 0, Qt::AlignVCenter);
    row->addWidget(m_retry, 0, Qt::AlignVCenter);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    column->addLayout(row);
    column->addWidget(m_suggestion);

    // Restart Local AI keeps the keyboard while the runtime starts: the button is busy and ignores
    // presses; what came of the restart is said by the banner or the reply that follows.
    connect(&BusyButton::of(*m_recovery), &BusyButton::started, this, &ErrorBannerView::recover);
    connect(m_retry, &QPushButton::clicked, this, &ErrorBannerView::retry);
    connect(m_dismiss, &SymbolButton::clicked, this, &ErrorBannerView::dismiss);
    connect(&chat, &ChatViewModel::errorBannerChanged, this, &ErrorBannerView::refresh);
    refreshColours();
    refresh();
}

// Null detaches the current model. The old model's connections are cut first, so its phases no
// longer redraw the banner, and the refresh at the end brings the restart button in line with the
// new model's phase.
void ErrorBannerView::setLocalModel(LocalModelService* localModel)
{
    if (m_localModel)
        disconnect(m_localModel, nullptr, this, nullptr);
    m_localModel = localModel;
    if (localModel)
        connect(localModel, &LocalModelService::phaseChanged, this, &ErrorBannerView::refresh);
    refresh();
}

void ErrorBannerView::setScreenGlance(ScreenGlanceService* screenGlance) { m_screenGlance = screenGlance; }

// No title means no recovery button. The return after the switch covers a value outside the listed
// cases.
std::optional<QString> ErrorBannerView::recoveryTitle(const Banner& banner)
{
    if (!banner.recovery)
        return std::nullopt;
    switch (*banner.recovery) {
    case Banner::Recovery::openScreenRecordingSettings:
        return u"Open Settings"_s;
    case Banner::Recovery::relaunchForScreenRecording:
        return u"Quit and Reopen "_s + QString::fromUtf16(Constants::displayName);
    case Banner::Recovery::restartLocalModel:
        return u"Restart Local AI"_s;
    }
    return std::nullopt;
}

// No title means no retry button; retry() chooses its action by the same kind that chooses the
// wording here.
std::optional<QString> ErrorBannerView::retryTitle(const Banner& banner)
{
    if (!banner.retryable)
        return std::nullopt;
    return banner.retry.kind == Banner::Retry::Kind::glance ? u"Look Again"_s : u"Retry"_s;
}

// Runs from the event loop after refresh() has queued it, and reads the banner afresh, which may
// have changed or gone since. The pending flag is cleared first, on every path, so a later change
// can queue another announcement.
void ErrorBannerView::sayShownBanner()
{
    m_sayPending = false;
    const ChatViewModel* chat = m_chat.data();
    const std::optional<Banner> banner = chat ? chat->errorBanner() : std::nullopt;
    if (!banner)
        return;
    const QString said = banner->suggestion ? banner->message + u' ' + *banner->suggestion : banner->message;
    // Compares the whole spoken text, so a banner that keeps its message but gains a suggestion is
    // announced again.
    if (said == m_announced)
        return;
    m_announced = said;
    ScreenReaderAnnouncer::announce(this, said);
}

// Downloading the runtime or the model counts as starting too, so the restart button stays busy
// through all three phases. Without a local model nothing is starting.
bool ErrorBannerView::runtimeIsStarting() const
{
    if (!m_localModel)
        return false;
    switch (m_localModel->phase().kind) {
    case Phase::Kind::downloadingRuntime:
    case Phase::Kind::downloadingModel:
    case Phase::Kind::startingRuntime:
        return true;
    default:
        return false;
    }
}

void ErrorBannerView::refresh()
{
    const ChatViewModel* chat = m_chat.data();
    const std::optional<Banner> banner = chat ? chat->errorBanner() : std::nullopt;
    // A banner that goes while the keyboard is on one of its buttons leaves it where the work goes on.
    if (QWidget* home = m_focusHome.data(); !banner && home && isAncestorOf(QApplication::focusWidget()))
        home->setFocus(Qt::OtherFocusReason);
    // Busy follows the runtime's phase, not the press, so the button also turns busy when the
    // runtime was started from elsewhere while this banner is up. An empty recovery compares
    // unequal and gives false.
    const bool starting = banner && banner->recovery == Banner::Recovery::restartLocalModel && runtimeIsStarting();
    // This runs on every phase change, so the busy state is switched only when it differs: going
    // from downloadingModel to startingRuntime leaves the button as it is.
    BusyButton& restart = BusyButton::of(*m_recovery);
    if (starting && !restart.isBusy())
        restart.start();
    else if (!starting && restart.isBusy())
        restart.finish({});
    setVisible(banner.has_value());
    if (!banner) {
        // Forgetting the text lets the same error be announced again when it comes back after
        // being cleared.
        m_announced.clear();
        return;
    }
    // A new banner is said once, as it stands when the change that brought it is over: one failure
    // can pass through several banners within one action (cleared as the action starts, shown by the
    // store's watcher, replaced by the action's own words), and only the last is seen. Redrawing the
    // same one (a runtime phase) says nothing.
    if (!m_sayPending) {
        m_sayPending = true;
        // With the flag set, three refreshes in one turn of the event loop queue a single call.
        // The banner is the receiver, so Qt drops the call if the banner is destroyed first.
        QMetaObject::invokeMethod(this, &ErrorBannerView::sayShownBanner, Qt::QueuedConnection);
    }
    m_message->setText(banner->message);
    m_suggestion->setText(banner->suggestion.value_or(QString()));
    m_suggestion->setVisible(banner->suggestion.has_value());

    std::optional<QString> recovery = recoveryTitle(*banner);
    // A settings page this desktop does not have gets no button; the suggestion says what to do.
    if (banner->recovery == Banner::Recovery::openScreenRecordingSettings
        && !(m_screenGlance && m_screenGlance->canOpenScreenRecordingSettings()))
        recovery.reset();
    m_recovery->setVisible(recovery.has_value());
    m_recovery->setText(starting ? u"Starting\u2026"_s : recovery.value_or(QString()));

    const std::optional<QString> retry = retryTitle(*banner);
    m_retry->setVisible(retry.has_value());
    m_retry->setText(retry.value_or(QString()));
    setAccessibleName(banner->message);
    // Wrapped text and hidden parts change the height, so the surrounding layout is asked to
    // measure again.
    updateGeometry();
}

void ErrorBannerView::retry()
{
    // The banner may have changed since it was drawn: act on the one the controller holds now.
    ChatViewModel* chat = m_chat.data();
    if (!chat || !chat->errorBanner())
        return;
    // Taken as a copy, because clearing the banner below would otherwise take away the
    // autoSummarize value still needed after it.
    const Banner::Retry retry = chat->errorBanner()->retry;
    if (retry.kind == Banner::Retry::Kind::lastChatTurn) {
        chat->retryLastTurn();
        return;
    }
    // The old error is cleared before the new glance begins, so an error that glance raises is not
    // wiped by this call.
    chat->setErrorBanner(std::nullopt);
    chat->beginScreenGlance(retry.autoSummarize);
}

// Acts on the recovery the chat offers at the moment of the press, which may differ from the one
// drawn; with none offered, nothing happens.
void ErrorBannerView::recover()
{
    ChatViewModel* chat = m_chat.data();
    if (!chat || !chat->errorBanner() || !chat->errorBanner()->recovery)
        return;
    switch (*chat->errorBanner()->recovery) {
    case Banner::Recovery::openScreenRecordingSettings:
        if (m_screenGlance)
            m_screenGlance->openScreenRecordingSettings();
        return;
    case Banner::Recovery::relaunchForScreenRecording:
        // The banner does not relaunch anything itself; that is left to whoever is connected to
        // the signal.
        Q_EMIT relaunchRequested();
        return;
    case Banner::Recovery::restartLocalModel: {
        // A start already under way is left to run; its phase changes reach refresh(), which
        // updates the button.
        if (runtimeIsStarting())
            return;
        // The phase is read once the restart has settled it. A second press while the restart
        // runs joins it; only the first outcome that still finds the restart offered applies it.
        const auto settled = [chat = m_chat, runtime = m_localModel] {
            // The callback holds its own copies of the chat and model pointers and not the view,
            // so it does not depend on the banner widget still existing when the restart settles.
            ChatViewModel* stillThere = chat.data();
            if (!stillThere || !stillThere->errorBanner() ||
                stillThere->errorBanner()->recovery != Banner::Recovery::restartLocalModel)
                return;
            // Ready gives true and no failure; failed gives false with the phase's message; any
            // other phase, or a model that is gone, gives false and no failure.
            bool ready = false;
            std::optional<QString> failure;
            if (LocalModelService* service = runtime.data()) {
                const Phase phase = service->phase();
                ready = phase.kind == Phase::Kind::ready;
                if (phase.kind == Phase::Kind::failed)
                    failure = phase.message;
            }
            stillThere->restartLocalModelAndRetry(ready, failure);
        };
        // Without a local model there is nothing to wait for, so the outcome is applied at once as
        // not ready, with no failure text.
        if (LocalModelService* runtime = m_localModel.data())
            runtime->restartIfConfigured(settled);
        else
            settled();
        return;
    }
    }
}

// Changes the chat's state and not the view; hiding, and moving the keyboard focus away, is done
// by refresh().
void ErrorBannerView::dismiss()
{
    if (ChatViewModel* chat = m_chat.data())
        chat->setErrorBanner(std::nullopt);
}

// Everything set here is a fixed copy of a colour, hence the rerun on a palette change. It alters
// the child widgets and not the banner's own palette, which is what changeEvent() reacts to.
void ErrorBannerView::refreshColours()
{
    const QPalette& colours = palette();
    m_symbol->setPixmap(SymbolImages::pixmap(u"exclamationmark.triangle.fill"_s, symbolPoints + 1, DesignTokens::warning(),
                                             devicePixelRatioF(), SymbolImages::Weight::semibold));
    QPalette secondary = m_suggestion->palette();
    // A label draws its text in the WindowText role; starting from the label's own palette keeps
    // its other roles.
    secondary.setColor(QPalette::WindowText, DesignTokens::secondary(colours));
    m_suggestion->setPalette(secondary);
    tintLink(*m_recovery, colours);
    tintLink(*m_retry, colours);
    m_dismiss->setColour(DesignTokens::secondary(colours));
}

void ErrorBannerView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

// A parent paints before its children, so this tint, 12 percent of the warning colour, lies behind
// the text and buttons.
void ErrorBannerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, DesignTokens::withOpacity(DesignTokens::warning(), 0.12));
}
