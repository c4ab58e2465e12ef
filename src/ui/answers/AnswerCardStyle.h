#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPalette>

class QPainter;

// The colours and the panel shared by the painted answer cards. Colours are resolved against the
// palette the reply is painted with, so they follow the light or dark appearance.
namespace AnswerCardStyle {

// The rule between rows and the panel's outline (used at the opacities each card names).
QColor separator(const QPalette& palette);
// The quiet fill behind a card (used at the opacity each card names).
QColor quaternaryFill(const QPalette& palette);
// A rising change (green) and a falling one (red), dark enough to read on a light window and
// bright enough on a dark one.
QColor rising(const QPalette& palette);
QColor falling(const QPalette& palette);
// The tint over selected rows of a card.
QColor selection(const QPalette& palette);
// Whether the palette's window is dark.
bool isDark(const QPalette& palette);

// The answer-card panel: a rounded rectangle of `radius` filled with the quaternary fill at
// `fillOpacity`, outlined 0.5 point wide in the separator colour at 60 %.
void paintPanel(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius, qreal fillOpacity);
// A thin horizontal rule (the platform's separator line) across [left, right] at `y`.
void paintRule(QPainter& painter, qreal left, qreal right, qreal y, const QColor& colour);

// The change arrows ("arrow.up.right" rising, "arrow.down.right" falling) at a symbol size: the
// width the arrow takes in its row, and the arrow painted centred on `centre` in that room. The
// icon set draws an arrow in the middle 40 % of its box, so the box is larger than the room.
qreal arrowWidth(qreal pointSize);
void paintArrow(QPainter& painter, const QPointF& centre, qreal pointSize, bool falling, const QColor& colour);
QString arrowSymbol(bool falling);

// The widest a market or weather card gets.
inline constexpr qreal panelMaxWidth = 460;

}  // namespace AnswerCardStyle
