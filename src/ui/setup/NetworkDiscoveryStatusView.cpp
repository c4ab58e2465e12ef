/*
 * Shows the state of a network search as one of five statuses and lets the user try again. The
 * browser's three change signals lead to rebuild, which picks the status through statusFor and
 * replaces the content when it differs. A retry is the exception: the pressed button and its
 * content stay, with changed text, until the search has an outcome, and finishRetry then ends the
 * button's busy state. m_failureSaid holds the last failure announced, so the different paths to a
 * failure do not repeat it.
 */
#include "ui/setup/NetworkDiscoveryStatusView.h"

#include "providers/NetworkComputerBrowser.h"
#include "support/Constants.h"
#include "ui/setup/ActivitySpinner.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/LinkButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QScopedValueRollback>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString appName()
{
    return QString::fromUtf16(Constants::displayName);
}

QString searchingText() { return u"Looking for computers on your network\u2026"_s; }

// The colour is fixed when the label is made.
QLabel* textLabel(const QString& text, double points, const QColor& colour)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(DesignTokens::systemFont(points));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

// A symbol before a wrapping text, both in `colour`.
QWidget* symbolLabel(const QString& symbol, const QString& text, const QColor& colour, qreal ratio)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* image = new QLabel;
    image->setPixmap(SymbolImages::pixmap(symbol, 12, colour, ratio));
    layout->addWidget(image, 0, Qt::AlignTop);
    auto* label = textLabel(text, 10, colour);
    label->setObjectName(u"discoveryStatusText"_s);
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

NetworkDiscoveryStatusView::NetworkDiscoveryStatusView(NetworkComputerBrowser& browser, bool offersRelaunch,
                                                       std::optional<QString> emptyMessage, QWidget* parent)
    : QWidget(parent), m_browser(&browser), m_offersRelaunch(offersRelaunch), m_emptyMessage(std::move(emptyMessage))
{
    setObjectName(u"networkDiscoveryStatus"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The three signals share one signature, which lets a single loop connect them. The rebuild
    // call after it shows the state the browser is already in.
    for (auto signal : {&NetworkComputerBrowser::isBrowsingChanged, &NetworkComputerBrowser::localNetworkDeniedChanged,
                        &NetworkComputerBrowser::browseFailureChanged})
        connect(&browser, signal, this, &NetworkDiscoveryStatusView::rebuild);
    rebuild();
}

// The order is the priority. A search that is denied, has failed and is still browsing shows as
// blocked; without the denial it shows as failed. The empty message appears only when none of
// these holds.
NetworkDiscoveryStatusView::Shown NetworkDiscoveryStatusView::statusFor(bool localNetworkDenied, bool hasFailure,
                                                                       bool isBrowsing, bool hasEmptyMessage)
{
    if (localNetworkDenied)
        return Shown::blocked;
    if (hasFailure)
        return Shown::failed;
    if (isBrowsing)
        return Shown::searching;
    if (hasEmptyMessage)
        return Shown::emptyMessage;
    return Shown::nothing;
}

// The ending depends on whether a relaunch button is offered: with one the sentence stops at the
// app's name, without one it asks to wait until setup is finished.
QString NetworkDiscoveryStatusView::blockedAdvice(bool offersRelaunch)
{
    return u"Turn "_s + appName() + u" on there, then try again. If the list is still empty, quit and reopen "_s +
           appName() + (offersRelaunch ? u"."_s : u" once you have finished setting up."_s);
}

void NetworkDiscoveryStatusView::retry(QAbstractButton& tryAgain)
{
    if (!m_browser)
        return;
    // The Try Again pressed stays, busy and with the keyboard, until the new search has an outcome,
    // which is then said once (see rebuild).
    m_retrying = &tryAgain;
    BusyButton::of(tryAgain).start(searchingText());
    {
        // stop and start can emit change signals in between, and rebuild would take the moment
        // without a search for the outcome and drop the pressed button. The flag makes it return
        // early until this block ends; the call below then looks at the settled state once.
        const QScopedValueRollback<bool> restarting(m_restarting, true);
        m_browser->stop();
        m_browser->start();
    }
    rebuild();
}

void NetworkDiscoveryStatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A failure that arrived while the view was hidden was not announced, so it gets its chance
    // now. It is queued to run after the show event is over.
    if (m_shown == Shown::failed)
        QTimer::singleShot(0, this, &NetworkDiscoveryStatusView::sayFailure);
}

// Runs later than the event that asked for it, so it checks everything again: the browser may be
// gone, the status changed or the view hidden. A failure with the same text as the last one
// announced stays silent.
void NetworkDiscoveryStatusView::sayFailure()
{
    const NetworkComputerBrowser* const browser = m_browser.data();
    if (!browser || m_shown != Shown::failed || !isVisible() || !browser->browseFailure()
        || *browser->browseFailure() == m_failureSaid)
        return;
    m_failureSaid = *browser->browseFailure();
    ScreenReaderAnnouncer::announce(this, *browser->browseFailure());
}

void NetworkDiscoveryStatusView::rebuild()
{
    const NetworkComputerBrowser* const browser = m_browser.data();
    if (!browser)
        return;
    const Shown shown = statusFor(browser->localNetworkDenied(), browser->browseFailure().has_value(),
                                  browser->isBrowsing(), m_emptyMessage.has_value());
    // While a retry restarts the search, or searches, the content holding its Try Again stays, and
    // says that the search runs.
    if (m_restarting)
        return;
    if (m_retrying && m_content && shown == Shown::searching) {
        m_shown = shown;
        // The user asked for a new search, so the same failure text counts as new if it comes
        // back.
        m_failureSaid.clear();
        for (QLabel* text : m_content->findChildren<QLabel*>(u"discoveryStatusText"_s))
            text->setText(searchingText());
        for (QWidget* aside : m_content->findChildren<QWidget*>(u"discoveryAdvice"_s))
            aside->hide();
        for (QWidget* aside : m_content->findChildren<QWidget*>(u"discoveryRelaunch"_s))
            aside->hide();
        return;
    }
    // The same status again (a failure, then the search's end that follows it) keeps its content:
    // rebuilt, it would take the keyboard from its Try Again.
    const QString failure = browser->browseFailure().value_or(QString());
    // The text is compared as well as the status, so a different failure does rebuild. A retry
    // gets past this check even when it ends in the same failure, because its button still has to
    // be finished.
    if (!m_retrying && m_content && shown == m_shown && failure == m_shownFailure)
        return;
    m_shownFailure = failure;
    // Taken out of the member first, so that this outcome ends the retry once and later changes
    // are treated as ordinary ones. The pointer is null if the button has been destroyed.
    const QPointer<QAbstractButton> retried = std::exchange(m_retrying, nullptr);
    // The old content may hold the button whose click led here: it goes once the click is done.
    if (m_content) {
        m_content->hide();
        // Deletion waits for the event loop, so the retried button still exists when finishRetry
        // uses it below.
        m_content->deleteLater();
        m_content = nullptr;
    }
    m_shown = shown;
    // The text is kept through failed and searching, so a search that restarts by itself and fails
    // the same way is not announced twice. The other statuses forget it.
    if (shown != Shown::failed && shown != Shown::searching)
        m_failureSaid.clear();
    else if (shown == Shown::failed)
        // After the event that led here, once whoever holds this view has shown or hidden it.
        QTimer::singleShot(0, this, &NetworkDiscoveryStatusView::sayFailure);
    // No content is made here, but a retry that ends this way must still release its button.
    if (shown == Shown::nothing) {
        updateGeometry();
        if (retried)
            finishRetry(*retried);
        return;
    }

    const qreal ratio = devicePixelRatioF();
    m_content = new QWidget;
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    switch (shown) {
    case Shown::blocked: {
        stack->addWidget(symbolLabel(u"wifi.exclamationmark"_s,
                                     u"This computer is blocking "_s + appName() + u" from seeing devices on your network."_s,
                                     DesignTokens::warning(), ratio));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        if (desktopHasLocalNetworkSettings)
            buttons->addWidget(new LinkButton(tr("Open Local Network Settings")));
        auto* tryAgain = new LinkButton(tr("Try Again"));
        // finishRetry looks for this name to find the button the keyboard should go to.
        tryAgain->setObjectName(u"discoveryTryAgain"_s);
        connect(&BusyButton::of(*tryAgain), &BusyButton::started, this, [this, tryAgain] { retry(*tryAgain); });
        buttons->addWidget(tryAgain);
        if (m_offersRelaunch) {
            auto* relaunch = new LinkButton(u"Quit and Reopen "_s + appName());
            relaunch->setObjectName(u"discoveryRelaunch"_s);
            connect(relaunch, &QPushButton::clicked, this, &NetworkDiscoveryStatusView::relaunchRequested);
            buttons->addWidget(relaunch);
        }
        buttons->addStretch(1);
        stack->addLayout(buttons);
        auto* advice = textLabel(blockedAdvice(m_offersRelaunch), 9, DesignTokens::tertiary(palette()));
        // This name, like the relaunch button's, marks what rebuild hides while a retry is
        // searching.
        advice->setObjectName(u"discoveryAdvice"_s);
        stack->addWidget(advice);
        break;
    }
    case Shown::failed: {
        // This status is chosen only when browseFailure has a value, so it can be read directly.
        stack->addWidget(symbolLabel(u"exclamationmark.triangle"_s, *m_browser->browseFailure(), DesignTokens::warning(),
                                     ratio));
        auto* tryAgain = new LinkButton(tr("Try Again"));
        tryAgain->setObjectName(u"discoveryTryAgain"_s);
        connect(&BusyButton::of(*tryAgain), &BusyButton::started, this, [this, tryAgain] { retry(*tryAgain); });
        stack->addWidget(tryAgain, 0, Qt::AlignLeft);
        break;
    }
    case Shown::searching: {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new ActivitySpinner(12));
        auto* label = textLabel(searchingText(), 10, DesignTokens::secondary(palette()));
        label->setObjectName(u"discoveryStatusText"_s);
        row->addWidget(label, 1);
        stack->addLayout(row);
        break;
    }
    case Shown::emptyMessage: {
        auto* label = textLabel(*m_emptyMessage, 10, DesignTokens::secondary(palette()));
        label->setObjectName(u"discoveryStatusText"_s);
        stack->addWidget(label);
        break;
    }
    case Shown::nothing:
        break;
    }
    // The content joins the view before finishRetry, which may send the keyboard to a button
    // inside it.
    m_layout->addWidget(m_content);
    if (retried)
        finishRetry(*retried);
}

void NetworkDiscoveryStatusView::finishRetry(QAbstractButton& retried)
{
    // What the retry came to, said once (a failure is then not said again as it shows); the
    // keyboard goes to the new Try Again where there is one.
    QString outcome;
    switch (m_shown) {
    case Shown::blocked:
        outcome = u"This computer is blocking "_s + appName() + u" from seeing devices on your network."_s;
        break;
    case Shown::failed:
        if (const NetworkComputerBrowser* browser = m_browser.data())
            outcome = browser->browseFailure().value_or(QString());
        // Recorded so that the sayFailure queued by rebuild finds the same text and stays silent.
        m_failureSaid = outcome;
        break;
    case Shown::emptyMessage:
        outcome = m_emptyMessage.value_or(QString());
        break;
    case Shown::searching:
    case Shown::nothing:
        break;
    }
    // m_content is already the new content, so this cannot find the old button. It is null for
    // statuses without a Try Again.
    QWidget* tryAgain = m_content ? m_content->findChild<QAbstractButton*>(u"discoveryTryAgain"_s) : nullptr;
    // While the view is hidden the outcome is passed as an empty text.
    BusyButton::of(retried).finish(isVisible() ? outcome : QString(), tryAgain);
}
