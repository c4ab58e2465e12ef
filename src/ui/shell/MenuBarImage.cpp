/*
 * Paints the ghost at three pixel sizes into one icon, made on the first call, which needs a
 * running QGuiApplication, and shared by later ones.
 */
#include "ui/shell/MenuBarImage.h"

#include "ui/style/GhostGlyph.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace {

QPixmap ghost(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / GhostGlyph::grid, size / GhostGlyph::grid);
    painter.fillPath(GhostGlyph::body(), QColor(0x2b, 0x2b, 0x2b));
    painter.fillPath(GhostGlyph::eyes(), Qt::white);
    return pixmap;
}

}  // namespace

const QIcon& initializeMenuBarImage()
{
    static const QIcon icon = [] {
        QIcon made;
        // One, two and three times 18, for denser screens.
        for (const int size : {18, 36, 54})
            made.addPixmap(ghost(size));
        return made;
    }();
    return icon;
}
