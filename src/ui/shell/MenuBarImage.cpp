#include "ui/shell/MenuBarImage.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace {

QPixmap ghost(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 18.0, size / 18.0);

    // A rounded head over a body whose hem has three scallops.
    QPainterPath body;
    body.moveTo(3, 16);
    body.lineTo(3, 8);
    body.arcTo(QRectF(3, 1.5, 12, 12), 180, -180);
    body.lineTo(15, 16);
    body.quadTo(13, 14, 11, 16);
    body.quadTo(9, 14, 7, 16);
    body.quadTo(5, 14, 3, 16);
    body.closeSubpath();
    painter.fillPath(body, QColor(0x2b, 0x2b, 0x2b));

    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(7, 8), 1.3, 1.6);
    painter.drawEllipse(QPointF(11, 8), 1.3, 1.6);
    return pixmap;
}

}  // namespace

const QIcon& initializeMenuBarImage()
{
    static const QIcon icon = [] {
        QIcon made;
        for (const int size : {18, 36, 54})
            made.addPixmap(ghost(size));
        return made;
    }();
    return icon;
}
