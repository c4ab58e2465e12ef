/*
 * Asks the user to approve a tool call and passes on one answer. The constructor reads the address
 * from the call with destinationOf(), then adds the rows the request has content for, and gives a
 * refused address no button that allows it. Each button leads to answer(), which lets the first
 * valid answer through, moves the keyboard on, disables the buttons and calls the callback.
 * Optional parts that were not made are null, so code that runs after construction checks for
 * them. refreshColours() sets the colours once at the end of construction and again at each
 * palette change.
 */
#include "ui/chat/ToolApprovalCard.h"

#include "ui/style/AccessibleControls.h"

#include "providers/ToolArguments.h"
#include "support/Constants.h"
#include "ui/chat/LineLimitedLabel.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/ProminentButton.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr double captionPoints = 10;
constexpr double buttonPoints = 11;
constexpr double symbolPoints = 12;
constexpr double cornerRadius = 10;

// Neither default nor auto-default, so Return pressed elsewhere in a dialog does not press the
// button. It takes the keyboard by Tab but not by a click.
QPushButton* smallButton(const QString& title, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFont(DesignTokens::systemFont(buttonPoints));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Writes scheme, host and port and leaves out the path, the query and any user name or password.
// With port 8443 the text ends in ":8443"; without a port it ends at the host.
QString ToolApprovalCard::Destination::text() const
{
    QString written = scheme + u"://"_s + host;
    if (port)
        written += u':' + QString::number(*port);
    return written;
}

// Gives nothing for other tools, for a call without a "url" argument, and for an address that is
// invalid or lacks a scheme or a host, such as a relative path. The card then shows no destination
// row.
std::optional<ToolApprovalCard::Destination> ToolApprovalCard::destinationOf(const AIToolCall& call)
{
    if (call.name != u"open_link"_s && call.name != u"read_web_page"_s)
        return std::nullopt;
    const std::optional<QString> address = toolStringArgument(u"url"_s, call.argumentsJSON);
    if (!address)
        return std::nullopt;
    const QUrl url(address->trimmed());
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    Destination destination;
    destination.scheme = url.scheme().toLower();
    destination.host = url.host();
    // QUrl gives -1 when the address names no port, and the port then stays unset; the scheme's
    // usual port is not filled in.
    if (url.port() >= 0)
        destination.port = url.port();
    // Kept as a flag because text() leaves this part out, so the shown address alone would not
    // tell of it.
    destination.hasUserInformation = !url.userInfo().isEmpty();
    return destination;
}

// m_destination is worked out from m_request, as the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so m_request has to be declared
// before m_destination.
ToolApprovalCard::ToolApprovalCard(Request request, std::function<void(Answer)> onDecision, QWidget* parent)
    : QWidget(parent), m_request(std::move(request)), m_onDecision(std::move(onDecision)),
      m_destination(destinationOf(m_request.call)), m_symbol(new QLabel(this)), m_verb(new QLabel(this)),
      m_detail(new LineLimitedLabel(this)), m_decline(smallButton(u"Not now"_s, u"approvalDecline"_s, this))
{
    setObjectName(u"toolApprovalCard"_s);
    // The group its buttons sit in, named by what it asks: "Allow" is heard with what it allows.
    AccessibleControls::setRole(*this, QAccessible::Grouping);
    // Maximum makes the size hint the upper limit of the height, so spare room in the transcript
    // does not stretch the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    m_symbol->setFixedSize(int(symbolPoints) + 1, int(symbolPoints) + 1);
    m_verb->setObjectName(u"approvalVerb"_s);
    m_verb->setText(m_request.verb);
    // A QLabel otherwise guesses the format, and text that looks like markup would be rendered
    // instead of shown as written. The other plain QLabels that show text here are set the same
    // way.
    m_verb->setTextFormat(Qt::PlainText);
    m_verb->setFont(DesignTokens::systemFont(captionPoints, QFont::DemiBold));
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_symbol, 0, Qt::AlignVCenter);
    header->addWidget(m_verb, 1, Qt::AlignVCenter);

    m_detail->setObjectName(u"approvalDetail"_s);
    m_detail->setFont(DesignTokens::systemFont(captionPoints));
    m_detail->setMaximumLines(m_request.call.name == u"search_web"_s ? 0 : 3);
    m_detail->setFullText(m_request.detail);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    column->addLayout(header);
    column->addWidget(m_detail);

    if (m_request.input) {
        // The text the call hands over, as plain text and cut to a few lines: the whole of it stays
        // in the label's accessible name and can be selected and copied.
        m_inputCaption = new QLabel(u"Given this text:"_s, this);
        m_inputCaption->setObjectName(u"approvalInputCaption"_s);
        m_inputCaption->setTextFormat(Qt::PlainText);
        m_inputCaption->setFont(DesignTokens::systemFont(captionPoints, QFont::Medium));
        auto* input = new QVBoxLayout;
        input->setSpacing(2);
        input->addWidget(m_inputCaption);
        m_input = new LineLimitedLabel(this);
        m_input->setObjectName(u"approvalInput"_s);
        m_input->setFont(DesignTokens::systemFont(captionPoints));
        m_input->setMaximumLines(4);
        m_input->setFullText(*m_request.input);
        m_input->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        input->addWidget(m_input);
        column->addLayout(input);
    }

    if (m_destination) {
        // The address as the computer reads it, never the words the model wrote around it.
        m_destinationLabel = new QLabel(this);
        m_destinationLabel->setObjectName(u"approvalDestination"_s);
        m_destinationLabel->setTextFormat(Qt::PlainText);
        m_destinationLabel->setWordWrap(true);
        m_destinationLabel->setFont(DesignTokens::systemFont(captionPoints, QFont::Medium));
        // A refused address is replaced by the reason, so its host is not shown in this row.
        m_destinationLabel->setText(isRefused()
                                        ? u"This address carries a user name or password, so it is not opened."_s
                                        : m_destination->text());
        column->addWidget(m_destinationLabel);
    }
    if (m_request.footnote) {
        m_footnote = new QLabel(*m_request.footnote, this);
        m_footnote->setObjectName(u"approvalFootnote"_s);
        m_footnote->setTextFormat(Qt::PlainText);
        m_footnote->setWordWrap(true);
        m_footnote->setFont(DesignTokens::systemFont(captionPoints));
        column->addWidget(m_footnote);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_decline);
    connect(m_decline, &QPushButton::clicked, this, [this] { answer(Answer::declined); });
    // The choice for the whole chat is nested in here too, so a refused card offers "Not now"
    // alone.
    if (!isRefused()) {
        // Filled, with a ring of its own that shows on the fill while it has the keyboard.
        m_allow = ProminentButton::compact(u"Allow"_s, buttonPoints, this);
        m_allow->setObjectName(u"approvalAllow"_s);
        m_allow->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(m_allow);
        connect(m_allow, &QPushButton::clicked, this, [this] { answer(Answer::allowedOnce); });
        if (m_request.offersChatWideYes) {
            m_allowForChat = smallButton(u"Allow for this chat"_s, u"approvalAllowForChat"_s, this);
            m_allowForChat->setToolTip(u"Searches in this chat stop asking until you quit "_s +
                                       QString::fromUtf16(Constants::displayName) +
                                       u". Each one still shows what it searched for."_s);
            buttons->addWidget(m_allowForChat);
            connect(m_allowForChat, &QPushButton::clicked, this, [this] { answer(Answer::allowedForChat); });
        }
    }
    // Takes the spare width, which keeps the buttons together at the leading edge.
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Carries the full input, while the label on the card is limited to 4 lines. Verb "Run",
    // detail "Sort" and input "b a" give "Run: Sort, given this text: b a".
    QString accessible = label();
    if (m_request.input)
        accessible += u", given this text: "_s + *m_request.input;
    setAccessibleName(accessible);
    // Comes last because it skips parts that are still null: a row added after this call would
    // keep its default colours until the next palette change.
    refreshColours();
}

QString ToolApprovalCard::label() const { return labelOf(m_request); }

QString ToolApprovalCard::labelOf(const ChatViewModel::ApprovalRequest& request)
{
    return request.verb + u": "_s + request.detail;
}

// The first valid answer counts and later ones are dropped. A refused request returns before
// m_answered is set, so the card can still be declined after it.
void ToolApprovalCard::answer(Answer given)
{
    if (m_answered)
        return;
    // A refused address can only be declined.
    if (isRefused() && given != Answer::declined)
        return;
    // Set before the focus moves and the callback runs, so a second answer that either of them
    // sets off returns at the top.
    m_answered = true;
    // The buttons go; the keyboard, when it was on one, goes first to where the work goes on.
    if (QWidget* after = m_focusAfterAnswer.data(); after && isAncestorOf(QApplication::focusWidget()))
        after->setFocus(Qt::OtherFocusReason);
    // Comes after the focus has moved, since Qt passes the keyboard on by itself when the widget
    // that has it is disabled. The two allow buttons may be null.
    for (QPushButton* button : {m_decline, m_allow, m_allowForChat}) {
        if (button)
            button->setEnabled(false);
    }
    // Runs last, when the card is already marked as answered and its buttons are off; nothing
    // after it uses the card's members.
    if (m_onDecision)
        m_onDecision(given);
}

// Colours set on a child's palette no longer follow the parent's, so they are set again at each
// palette change. Each palette starts as a copy of a label's or button's own, which keeps the
// roles not named here.
void ToolApprovalCard::refreshColours()
{
    const QPalette& colours = palette();
    m_symbol->setPixmap(SymbolImages::pixmap(u"hand.raised.fill"_s, symbolPoints + 1, DesignTokens::warning(),
                                             devicePixelRatioF(), SymbolImages::Weight::semibold));
    QPalette secondary = m_detail->palette();
    secondary.setColor(QPalette::WindowText, DesignTokens::secondary(colours));
    m_detail->setPalette(secondary);
    if (m_inputCaption)
        m_inputCaption->setPalette(secondary);
    if (m_destinationLabel) {
        // A refusal is written in the warning colour, an address in the primary text colour.
        QPalette shown = m_destinationLabel->palette();
        shown.setColor(QPalette::WindowText, isRefused() ? DesignTokens::warning() : DesignTokens::primary(colours));
        m_destinationLabel->setPalette(shown);
    }
    if (m_footnote) {
        QPalette tertiary = m_footnote->palette();
        tertiary.setColor(QPalette::WindowText, DesignTokens::tertiary(colours));
        m_footnote->setPalette(tertiary);
    }
    if (m_allow) {
        // Visually prominent only: no key is bound to it.
        QPalette prominent = m_allow->palette();
        prominent.setColor(QPalette::Button, DesignTokens::accent(colours));
        prominent.setColor(QPalette::ButtonText, colours.color(QPalette::HighlightedText));
        m_allow->setPalette(prominent);
    }
}

void ToolApprovalCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // refreshColours() changes the palettes of the children and not the card's own, so it does not
    // bring this event back to the card.
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

void ToolApprovalCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is 1 wide and centred on the path, so an inset of 0.5 puts it from 0 to 1 inside
    // the edge, where it is not clipped.
    const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(inside, cornerRadius, cornerRadius);
    const QColor orange = DesignTokens::warning();
    // Filled first, so the outline is drawn over the fill's edge.
    painter.fillPath(shape, DesignTokens::withOpacity(orange, 0.10));
    painter.setPen(QPen(DesignTokens::withOpacity(orange, 0.35), 1));
    painter.drawPath(shape);
}
