/*
 * Builds the ghost's outline and its eyes as two separate paths in the same grid coordinates, so a
 * caller can paint or cut them independently.
 */
#include "ui/style/GhostGlyph.h"

namespace GhostGlyph {

QPainterPath body()
{
    QPainterPath body;
    body.moveTo(3, 16);
    body.lineTo(3, 8);
    // Sweeping -180 degrees from the left end goes over the top to (15, 7.5), where the right side
    // starts down.
    body.arcTo(QRectF(3, 1.5, 12, 12), 180, -180);
    body.lineTo(15, 16);
    body.quadTo(13, 14, 11, 16);
    body.quadTo(9, 14, 7, 16);
    body.quadTo(5, 14, 3, 16);
    body.closeSubpath();
    return body;
}

QPainterPath eyes()
{
    QPainterPath eyes;
    eyes.addEllipse(QPointF(7, 8), 1.3, 1.6);
    eyes.addEllipse(QPointF(11, 8), 1.3, 1.6);
    return eyes;
}

}  // namespace GhostGlyph
