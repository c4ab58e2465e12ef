/*
 * Builds one receipt's row: symbol, title, note, the reason when the note was not saved, and the
 * buttons. The three static functions derive the wording from the receipt alone, so
 * MemoryReceiptBar can announce the same sentence that the row carries as its accessible name. The
 * row changes no store itself: its buttons emit the receipt, and the bar passes it on to the
 * memory store. The receipt is fixed at construction; afterwards only the colours are refreshed.
 */
#include "ui/chat/MemoryReceiptRow.h"

#include "ui/chat/LineLimitedLabel.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolButton.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr double captionPoints = 10;
constexpr double symbolPoints = 12;
constexpr double cornerRadius = 10;

}  // namespace

QString MemoryReceiptRow::titleOf(const MemoryStore::Receipt& receipt)
{
    // Unsaved is tested first, so a failed update reads "Not saved" even when it has a previous
    // text.
    if (receipt.unsaved)
        return u"Not saved"_s;
    return receipt.previousText ? u"Updated a note"_s : u"Remembered"_s;
}

QString MemoryReceiptRow::reasonOf(const MemoryStore::Receipt& receipt)
{
    if (!receipt.unsaved)
        return QString();
    // Reading the optional here relies on the early return above.
    return u"Lumaret couldn't write the note to disk (%1). It is kept only until Lumaret quits."_s.arg(*receipt.unsaved);
}

QString MemoryReceiptRow::spokenOf(const MemoryStore::Receipt& receipt)
{
    const QString said = titleOf(receipt) + u": "_s + receipt.text;
    if (!receipt.unsaved)
        return said;
    const QChar last = said.isEmpty() ? QChar() : said.back();
    // Avoids doubled punctuation: "Not saved: Likes tea" gets ". " before the reason, while "Not
    // saved: Likes tea!" gets only a space.
    const bool ended = last == u'.' || last == u'!' || last == u'?';
    return said + (ended ? u" "_s : u". "_s) + reasonOf(receipt);
}

MemoryReceiptRow::MemoryReceiptRow(MemoryStore::Receipt receipt, QWidget* parent)
    : QWidget(parent), m_receipt(std::move(receipt)), m_symbol(new QLabel(this)), m_title(new QLabel(this)),
      m_text(new LineLimitedLabel(this)), m_reason(new QLabel(this)), m_undo(new QPushButton(u"Undo"_s, this)),
      m_keep(new SymbolButton(u"xmark"_s, 16, 9, this))
{
    setObjectName(u"memoryReceiptRow"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_symbol->setFixedSize(int(symbolPoints) + 1, int(symbolPoints) + 1);
    m_title->setObjectName(u"memoryReceiptTitle"_s);
    // The parameter has been moved from by now, so everything in this body must read m_receipt.
    m_title->setText(titleOf(m_receipt));
    m_title->setFont(DesignTokens::systemFont(captionPoints, QFont::DemiBold));
    m_text->setObjectName(u"memoryReceiptText"_s);
    m_text->setFont(DesignTokens::systemFont(captionPoints));
    // Only the visible text is limited to two lines; the accessible names below use the whole
    // note.
    m_text->setMaximumLines(2);
    m_text->setFullText(m_receipt.text);
    m_reason->setObjectName(u"memoryReceiptReason"_s);
    m_reason->setFont(DesignTokens::systemFont(captionPoints));
    m_reason->setWordWrap(true);
    // The reason includes text from the failed write, so plain text keeps any markup in it from
    // being interpreted.
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setText(reasonOf(m_receipt));
    m_reason->setVisible(m_receipt.unsaved.has_value());
    m_undo->setObjectName(u"memoryReceiptUndo"_s);
    m_undo->setFont(DesignTokens::systemFont(11));
    m_undo->setAutoDefault(false);
    // Reached with Tab only: a mouse click leaves the keyboard focus where it was.
    m_undo->setFocusPolicy(Qt::TabFocus);
    m_undo->setAccessibleName(u"Undo remembering: "_s + m_receipt.text);
    m_keep->setObjectName(u"memoryReceiptKeep"_s);
    m_keep->setWeight(SymbolImages::Weight::semibold);
    // Nothing was saved to reverse: the row offers only to go.
    m_undo->setVisible(!m_receipt.unsaved);
    const QString keep = m_receipt.unsaved ? u"Dismiss"_s : u"Keep this note"_s;
    m_keep->setToolTip(keep);
    m_keep->setAccessibleName(keep);
    m_keep->setFocusPolicy(Qt::TabFocus);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    texts->addWidget(m_reason);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    // The texts take all the spare width, and the symbol and buttons keep their own.
    row->addLayout(texts, 1);
    row->addWidget(m_undo, 0, Qt::AlignVCenter);
    row->addWidget(m_keep, 0, Qt::AlignVCenter);

    // The bar may drop this row while the click is still being handled, and therefore uses
    // deleteLater() on it.
    connect(m_undo, &QPushButton::clicked, this, [this] { Q_EMIT undoRequested(m_receipt); });
    connect(m_keep, &SymbolButton::clicked, this, [this] { Q_EMIT keepRequested(m_receipt); });
    setAccessibleName(spokenOf(m_receipt));
    refreshColours();
}

void MemoryReceiptRow::refreshColours()
{
    const QPalette& colours = palette();
    // The pixmap is 13 points, the same as the label's fixed size, and is rendered at the device's
    // pixel ratio to stay sharp.
    m_symbol->setPixmap(SymbolImages::pixmap(u"brain"_s, symbolPoints + 1, DesignTokens::secondary(colours),
                                             devicePixelRatioF()));
    QPalette secondary = m_text->palette();
    secondary.setColor(QPalette::WindowText, DesignTokens::secondary(colours));
    m_text->setPalette(secondary);
    // The reason shares the note's palette, so the two always have the same secondary colour.
    m_reason->setPalette(secondary);
    m_keep->setColour(DesignTokens::tertiary(colours));
}

void MemoryReceiptRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The pixmap and the children's colours are computed values that don't follow the palette
    // themselves, so they are made again. Setting the children's palettes sends this row no
    // palette change, so this doesn't loop.
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

void MemoryReceiptRow::paintEvent(QPaintEvent*)
{
    // The children draw over this background. Its colour is read from the palette at each paint,
    // so refreshColours() has nothing to store for it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The quaternary fill at half strength.
    painter.fillPath(shape, DesignTokens::withOpacity(DesignTokens::primary(palette()), 0.05));
}
