#pragma once

#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

namespace FocusRing {

// Draws the accent ring a text that holds the keyboard shows around itself (a progress line, a
// result the keyboard was moved onto), over what the widget painted; nothing while it has no focus.
// Call at the end of the widget's paint event.
inline void paintIfFocused(QWidget& widget)
{
    if (!widget.hasFocus())
        return;
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(DesignTokens::accent(widget.palette()), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(1, 1, -1, -1), DesignTokens::smallRadius - 2,
                            DesignTokens::smallRadius - 2);
}

}  // namespace FocusRing
