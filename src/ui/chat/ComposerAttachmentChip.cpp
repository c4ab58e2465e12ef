/*
 * Shows one attached file as a rounded row: a thumbnail for an image or a symbol for anything
 * else, then the name over a detail line, and a remove button. setAttachment fills the row and
 * keeps the full name and symbol name, from which refreshLook redoes the colours after a palette
 * change and elideName the shortened name after a resize. Pressing remove is only passed on
 * through removeRequested; the chip itself stays as it is.
 */
#include "ui/chat/ComposerAttachmentChip.h"

#include "support/Constants.h"
#include "ui/chat/AttachmentThumbnail.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolButton.h"
#include "ui/style/SymbolImages.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

ComposerAttachmentChip::ComposerAttachmentChip(QWidget* parent)
    : QWidget(parent),
      m_thumbnail(new AttachmentThumbnail(this)),
      m_symbol(new QLabel(this)),
      m_name(new QLabel(this)),
      m_detail(new QLabel(this)),
      m_remove(new SymbolButton(u"xmark.circle.fill"_s, 20, 15, this))
{
    m_symbol->setFixedSize(AttachmentThumbnail::side, AttachmentThumbnail::side);
    m_symbol->setAlignment(Qt::AlignCenter);
    m_name->setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    // A file name is shown literally: with QLabel's automatic format, a name such as
    // "<b>a</b>.txt" could be rendered as markup.
    m_name->setTextFormat(Qt::PlainText);
    m_detail->setFont(DesignTokens::systemFont(10));
    m_detail->setTextFormat(Qt::PlainText);
    m_remove->setAccessibleName(u"Remove attachment"_s);
    m_remove->setToolTip(u"Remove attachment"_s);
    connect(&BusyButton::of(*m_remove), &BusyButton::started, this, &ComposerAttachmentChip::removeRequested);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_name);
    texts->addWidget(m_detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    row->addWidget(m_thumbnail, 0, Qt::AlignVCenter);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    // Ignored widths keep a long name from widening the chip, and keep the elided text from
    // deciding the width it is elided to.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refreshLook();
}

void ComposerAttachmentChip::setAttachment(const ImportedAttachment& attachment)
{
    const bool image = attachment.isImage();
    m_thumbnail->setVisible(image);
    m_symbol->setVisible(!image);
    // isImage() must imply that imageData is set, since it is dereferenced unchecked.
    if (image)
        m_thumbnail->setImage(attachment.id, *attachment.imageData);
    // An empty symbol name marks an image, for which refreshLook draws no symbol.
    m_symbolName = image ? QString() : symbolName(attachment);
    m_fullName = attachment.filename;
    m_detail->setText(detailText(attachment));
    setAccessibleName(attachment.filename);
    setAccessibleDescription(m_detail->text());
    // "Remove attachment", then which file.
    m_remove->setAccessibleDescription(attachment.filename);
    // Both calls read the members set above, so they come last.
    refreshLook();
    elideName();
}

QString ComposerAttachmentChip::announcementOf(const ImportedAttachment& attachment)
{
    return u"Attached "_s + attachment.filename + u", "_s + detailText(attachment);
}

// For 1200 characters of a shortened text this gives "1200 characters (truncated)".
QString ComposerAttachmentChip::detailText(const ImportedAttachment& attachment)
{
    if (attachment.isImage())
        return u"Image: "_s + QString::fromUtf16(Constants::displayName) + u" will look at it"_s;
    const QString count = QString::number(attachment.characterCount());
    return count + (attachment.wasTruncated ? u" characters (truncated)"_s : u" characters"_s);
}

QString ComposerAttachmentChip::symbolName(const ImportedAttachment& attachment)
{
    if (attachment.fileExtension == ImportedAttachment::clipboardExtension())
        return u"doc.on.clipboard"_s;
    if (attachment.fileExtension == ImportedAttachment::screenExtension())
        return u"eye"_s;
    return u"doc.fill"_s;
}

void ComposerAttachmentChip::refreshLook()
{
    const QPalette& p = palette();
    m_remove->setColour(DesignTokens::tertiary(p));
    QPalette detail = m_detail->palette();
    detail.setColor(QPalette::WindowText, DesignTokens::tertiary(p));
    m_detail->setPalette(detail);
    // The pixmap has its colour and pixel ratio baked in, so a new palette needs a new one.
    if (!m_symbolName.isEmpty())
        m_symbol->setPixmap(SymbolImages::pixmap(m_symbolName, 20, DesignTokens::secondary(p), devicePixelRatioF()));
}

void ComposerAttachmentChip::elideName()
{
    // Elides from the full name, not the label's text, so a widened chip gets its letters back.
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideMiddle, std::max(0, m_name->width())));
    m_name->setToolTip(OutsideText::toolTip(m_fullName));
}

void ComposerAttachmentChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The quaternary fill at half strength.
    painter.setBrush(DesignTokens::withOpacity(DesignTokens::primary(palette()), 0.1 * 0.5));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void ComposerAttachmentChip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Qt's layout handles the resize before this handler, so m_name already has its new width.
    elideName();
}

void ComposerAttachmentChip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The palette refreshLook sets is the detail label's, not the chip's, so this does not call
    // itself again.
    if (event->type() == QEvent::PaletteChange)
        refreshLook();
}
