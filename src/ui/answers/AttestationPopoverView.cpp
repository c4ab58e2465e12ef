/*
 * Shows what was recorded about one turn's server check, and copies that record as JSON. The
 * constructor builds the whole popover from the ledger entry: title and explanation, then the
 * detail rows and footnote if the entry has an attestation, then the copy button. Nothing rebuilds
 * the labels later, so a different entry needs a new popover. showBelow() and showAbove() differ
 * just in the side they prefer; place() measures, picks a side, keeps the popover on the screen,
 * shows it and moves the focus.
 */
#include "ui/answers/AttestationPopoverView.h"

#include "rendering/HexDisplay.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "system/Clipboard.h"
#include "ui/answers/AnswersAccessible.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QLocale>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

constexpr int padding = 14;
constexpr int spacing = 8;
constexpr int titlePoints = 13;
constexpr int anchorGap = 4;
constexpr std::chrono::seconds clipboardClearDelay{120};

// Plain text format keeps the label from reading markup in a value, so tags would show as typed.
// The colour goes into the WindowText role, which QLabel uses for its text.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The system's fixed-width font at the caption's size, so the values match the labels beside them.
QFont monospacedCaption()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(DesignTokens::font(DesignTokens::TextStyle::caption).pointSizeF());
    return font;
}

}  // namespace

AttestationPopoverView::AttestationPopoverView(ProofLedger::Entry entry, Clock& clock, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_entry(std::move(entry)), m_clock(clock)
{
    // The factory has to be in place before an accessibility client asks for this widget's
    // interface.
    AnswersAccessible::install();
    // Closing hides the popover without deleting it, so its owner can show it again and remains
    // responsible for its lifetime.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFixedWidth(fixedWidth);

    const QPalette& colours = palette();
    const QFont caption = DesignTokens::font(DesignTokens::TextStyle::caption);
    const QFont caption2 = DesignTokens::systemFont(10);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    // Title: the lock and the label.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* lock = new QLabel(this);
    lock->setPixmap(SymbolImages::pixmap(u"lock.fill"_s, titlePoints, DesignTokens::primary(colours), devicePixelRatioF(),
                                         SymbolImages::Weight::semibold));
    titleRow->addWidget(lock);
    auto* title = textLabel(u"Private cloud · hardware verified"_s, DesignTokens::systemFont(titlePoints, QFont::DemiBold),
                            DesignTokens::primary(colours), this);
    title->setObjectName(u"title"_s);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* explanation = textLabel(u"Before sending, this computer checked that the server is genuine sealed hardware and encrypted "
                                  u"your message to it. It does not check every program the server's operator runs."_s,
                                  caption, DesignTokens::secondary(colours), this);
    explanation->setObjectName(u"caption"_s);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    // Both labels exist by now, so the dialog's accessible name and description repeat exactly
    // what is on screen.
    setAccessibleName(title->text());
    setAccessibleDescription(explanation->text());

    // Without an attestation m_rows stays empty and the footnote is left out too; the title,
    // explanation and footer appear either way.
    if (const std::optional<ProofLedger::Attestation>& attestation = m_entry.attestation) {
        m_rows = {
            {u"Model asked for"_s, m_entry.place.model()},
            {checkedLabel(m_entry), timeOfDay(attestation->verifiedAt)},
            {u"Graphics chips"_s, graphicsChipsText(*attestation)},
            {u"One-time number"_s, HexDisplay::shortHex(attestation->nonce)},
            {u"Base system image"_s, HexDisplay::shortHex(attestation->mrtd)},
        };
        const QFont valueFont = monospacedCaption();
        // What is left of the fixed width after both margins (28 points), the label column and the
        // 8 points between label and value. The text is elided to this width, so it must change
        // along with the row's layout.
        const int valueWidth = fixedWidth - 2 * padding - labelWidth - spacing;
        // as_const keeps the loop from detaching the shared list.
        for (const Row& row : std::as_const(m_rows)) {
            auto* line = new QHBoxLayout;
            line->setSpacing(spacing);
            auto* label = textLabel(row.label, caption, DesignTokens::secondary(colours), this);
            label->setFixedWidth(labelWidth);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(label, 0, Qt::AlignBaseline);
            // One line, shortened in the middle; the whole value in the tooltip.
            const QString shown = QFontMetrics(valueFont).elidedText(row.value, Qt::ElideMiddle, valueWidth);
            auto* value = textLabel(shown, valueFont, DesignTokens::primary(colours), this);
            value->setObjectName(u"value"_s);
            value->setToolTip(OutsideText::toolTip(row.value));
            // Read in full, whatever the line shows.
            value->setAccessibleName(row.value);
            value->setAccessibleDescription(row.label);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(value, 1, Qt::AlignBaseline);
            column->addLayout(line);
        }
        auto* note = textLabel(footnote(), caption2, DesignTokens::secondary(colours), this);
        note->setObjectName(u"footnote"_s);
        note->setWordWrap(true);
        column->addWidget(note);
    }

    auto* footer = new QHBoxLayout;
    // Made whether or not there is an attestation, because place() gives it the focus
    // unconditionally.
    m_copyButton = new QPushButton(u"Copy Proof JSON"_s, this);
    m_copyButton->setFont(DesignTokens::systemFont(11));
    m_copyButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_copyButton, &QPushButton::clicked, this, &AttestationPopoverView::copyProofJSON);
    footer->addWidget(m_copyButton);
    auto* where = textLabel(u"Every turn: Settings \u2192 Privacy \u2192 Proof"_s, caption2, DesignTokens::tertiary(colours), this);
    where->setObjectName(u"footer"_s);
    footer->addWidget(where, 1);
    column->addLayout(footer);
}

QList<AttestationPopoverView::Row> AttestationPopoverView::rows() const { return m_rows; }

QString AttestationPopoverView::checkedLabel(const ProofLedger::Entry& entry)
{
    return entry.verifiedThisTurn() ? u"Checked by this computer"_s : u"Checked earlier"_s;
}

// A count of 1 or more decides the text by itself: 2 gives "2 checked". With none, the wording
// tells a server that had to give evidence from one that did not.
QString AttestationPopoverView::graphicsChipsText(const ProofLedger::Attestation& attestation)
{
    if (attestation.verifiedGPUCount >= 1)
        return QString::number(attestation.verifiedGPUCount) + u" checked"_s;
    return attestation.requiresGPUEvidence ? u"no proof"_s : u"not checked on this server"_s;
}

QString AttestationPopoverView::timeOfDay(const QDateTime& at)
{
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The short form of most locales leaves out the seconds; they follow the minutes.
    if (!format.contains(u's')) {
        // "HH:mm" becomes "HH:mm:ss", and "h:mm AP" becomes "h:mm:ss AP", with the seconds ahead
        // of the day-half mark. A format without "mm" is left as it is.
        const qsizetype minutes = format.indexOf(u"mm"_s);
        if (minutes >= 0)
            format.insert(minutes + 2, u":ss"_s);
    }
    // Converted to local time before the date is dropped; taking the time first would show the
    // hour of the stored time zone.
    return locale.toString(at.toLocalTime().time(), format);
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const QString& AttestationPopoverView::footnote()
{
    static const QString text = u"Encrypted in transit. The server reads this turn's words to write the reply; "_s +
                                QString::fromUtf16(Constants::productWord) + u"'s relay cannot."_s;
    return text;
}

void AttestationPopoverView::copyProofJSON()
{
    // Exports a list holding just this entry, stamped with the injected clock's time. The same
    // clock goes to the clipboard call together with the two-minute delay.
    const QString json = ProofLedger::exportJSON({m_entry}, ProofLedger::appVersion(), m_clock.now());
    Clipboard::copyToClipboard(json, clipboardClearDelay, m_clock);
}

void AttestationPopoverView::showBelow(QWidget* anchor, const QRect& rect) { place(anchor, rect, true); }

void AttestationPopoverView::showAbove(QWidget* anchor, const QRect& rect) { place(anchor, rect, false); }

// Prefers the requested side and changes to the other only when the first lacks room and the other
// has it. If neither fits, the requested side stands and the clamping below moves the popover onto
// the screen, where it may cover the anchor.
void AttestationPopoverView::place(QWidget* anchor, const QRect& rect, bool below)
{
    // Sizes the popover to its contents first, since its width and height are used in the
    // placement below.
    adjustSize();
    // Without an anchor the rectangle is taken to be in global coordinates already.
    const QRect global(anchor ? anchor->mapToGlobal(rect.topLeft()) : rect.topLeft(), rect.size());
    const QScreen* screen = anchor ? anchor->screen() : this->screen();
    // With no screen to ask, a 4000 by 4000 area centred on the rectangle stands in, so the same
    // arithmetic still works.
    const QRect available = screen ? screen->availableGeometry() : QRect(global.center() - QPoint(2000, 2000), QSize(4000, 4000));
    const int h = height();
    // With the anchor's bottom at 700, a height of 300 and the screen's bottom at 899, 700 + 4 +
    // 300 = 1004 is too far down, so there is no room below.
    const bool roomBelow = global.bottom() + anchorGap + h <= available.bottom();
    const bool roomAbove = global.top() - anchorGap - h >= available.top();
    if (below && !roomBelow && roomAbove)
        below = false;
    else if (!below && !roomAbove && roomBelow)
        below = true;
    int x = global.center().x() - width() / 2;
    // On a screen from 0 to 1919, a popover 300 wide can start at 1620 at most. The inner max
    // keeps the upper bound from falling below the lower, which std::clamp does not allow; a
    // popover wider than the screen is pinned to its left edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() - width() + 1));
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a bottom of 99
    // gives y = 104 and leaves rows 100 to 103 free. Above, a top of 200 and a height of 100 give
    // y = 96, which also leaves 4 rows.
    int y = below ? global.bottom() + 1 + anchorGap : global.top() - anchorGap - h;
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() - h + 1));
    move(x, y);
    show();
    // The keyboard goes to the popover, so a screen reader announces it: its button takes the focus
    // (Esc closes it and gives the focus back).
    m_copyButton->setFocus(Qt::PopupFocusReason);
}
