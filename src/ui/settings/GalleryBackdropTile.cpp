/*
 * Draws one tile of the painting picker and passes clicks and menu requests on to the picker. A
 * click emits clicked() without changing the check; the picker stores the choice and then calls
 * setSelected(), whose repaint shows the ring. Key and mouse presses leave a flag behind that the
 * picker takes while answering the click, to tell Space from other ways of choosing. Pictures
 * arrive later through setImage(), so a painting tile must also draw well without one.
 */
#include "ui/settings/GalleryBackdropTile.h"

#include "ui/backdrops/BackdropLibrary.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

using namespace Qt::StringLiterals;

namespace {

constexpr double cornerRadius = 8;

}  // namespace

GalleryBackdropTile::GalleryBackdropTile(Kind kind, QString identifier, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_identifier(std::move(identifier))
{
    setFixedHeight(tileHeight);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the tile but a mouse click does not move the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    // The add tile stays uncheckable, which is what makes setSelected() pass over it.
    if (kind != Kind::add) {
        setCheckable(true);
        AccessibleControls::makeOneOfSeveral(*this);
    }
    switch (kind) {
    case Kind::shuffle:
        setToolTip(u"Rotate through all paintings"_s);
        setAccessibleName(u"Shuffle"_s);
        break;
    case Kind::add:
        setToolTip(u"Add your own image"_s);
        setAccessibleName(u"Add your own image"_s);
        break;
    case Kind::painting:
        // The parameter has been moved from by now, so the member is read. For the user's own
        // images the picker replaces this name afterwards.
        setAccessibleName(m_identifier);
        break;
    }
}

bool GalleryBackdropTile::isCustom() const
{
    return m_kind == Kind::painting && BackdropLibrary::isCustomIdentifier(m_identifier);
}

void GalleryBackdropTile::setSelected(bool selected)
{
    // Qt tells a screen reader of the change of the check.
    if (isCheckable())
        setChecked(selected);
}

// QAbstractButton calls this before it emits clicked(). Toggling here would make the picker's
// handler see the new check as the old one.
void GalleryBackdropTile::nextCheckState()
{
    // The choice the settings hold decides which tile is checked (see GalleryBackdropPicker).
}

void GalleryBackdropTile::contextMenuEvent(QContextMenuEvent* event)
{
    if (!isCustom()) {
        // An ignored event goes on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT menuRequested(event->pos(), event->reason() == QContextMenuEvent::Keyboard);
}

void GalleryBackdropTile::keyPressEvent(QKeyEvent* event)
{
    // Set before the base class handles the key, since that may lead to a click. Space clicks on
    // release, so the flag has to outlast this call; another key pressed meanwhile clears it.
    m_spacePress = event->key() == Qt::Key_Space;
    QAbstractButton::keyPressEvent(event);
}

void GalleryBackdropTile::mousePressEvent(QMouseEvent* event)
{
    m_spacePress = false;
    QAbstractButton::mousePressEvent(event);
}

void GalleryBackdropTile::focusOutEvent(QFocusEvent* event)
{
    m_spacePress = false;
    QAbstractButton::focusOutEvent(event);
}

void GalleryBackdropTile::setImage(std::optional<QImage> image)
{
    m_image = std::move(image);
    update();
}

QSize GalleryBackdropTile::sizeHint() const { return {92, tileHeight}; }

void GalleryBackdropTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPalette& colours = palette();
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    const QColor plainFill = DesignTokens::withOpacity(DesignTokens::primary(colours), 0.06);

    switch (m_kind) {
    case Kind::shuffle: {
        painter.fillPath(shape, plainFill);
        const QColor ink = DesignTokens::secondary(colours);
        const QFont font = DesignTokens::systemFont(10);
        const QFontMetricsF metrics(font);
        const double symbol = 14;
        // Symbol, gap and text are centred as one block: with text 12 high the total is 30, so in
        // a 60-high tile the block starts at 15 and the text at 33.
        const double total = symbol + 4 + metrics.height();
        const double top = bounds.center().y() - total / 2;
        SymbolImages::paint(painter, QRectF(bounds.center().x() - symbol / 2, top, symbol, symbol), u"shuffle"_s, ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(bounds.left(), top + symbol + 4, bounds.width(), metrics.height()), Qt::AlignCenter,
                         u"Shuffle"_s);
        break;
    }
    case Kind::painting:
        if (m_image && !m_image->isNull()) {
            // The clip must end with the picture, or it would cut off the outer half of the
            // selection ring.
            painter.save();
            painter.setClipPath(shape);
            // Scaled to fill the tile, centred, the overflow cut off.
            const QSizeF size = QSizeF(m_image->size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
            // For a 320x160 picture on a tile 100 wide, bounds are 98x58, the picture becomes
            // 116x58, and 9 is cut from each side.
            const QRectF target(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                                size.width(), size.height());
            painter.drawImage(target, *m_image);
            painter.restore();
        } else {
            painter.fillPath(shape, plainFill);
        }
        break;
    case Kind::add: {
        QPen dashed(DesignTokens::tertiary(colours), 1);
        dashed.setDashPattern({4, 3});
        painter.setPen(dashed);
        QPainterPath inner;
        // Half the pen's width further in, so the dashes stay within the bounds.
        inner.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.drawPath(inner);
        const double symbol = 16;
        SymbolImages::paint(painter,
                            QRectF(bounds.center().x() - symbol / 2, bounds.center().y() - symbol / 2, symbol, symbol),
                            u"plus"_s, DesignTokens::secondary(colours));
        break;
    }
    }

    if (m_kind != Kind::add && isChecked()) {
        // Half of this pen falls outside the path, filling the margin of 1 left around the bounds.
        painter.setPen(QPen(DesignTokens::accent(colours), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    if (hasFocus()) {
        painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(colours), 0.5), 1, Qt::DotLine));
        painter.drawRoundedRect(bounds.adjusted(3, 3, -3, -3), cornerRadius - 2, cornerRadius - 2);
    }
}
