#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

// The symbols the views name (by the design's symbol names, e.g. "lock.fill"), drawn from the
// bundled line-icon set under :/icons/. One table maps each symbol name to its file; a name that is
// not in the table draws nothing. Symbols are drawn in one colour at any size through QtSvg.
namespace SymbolImages {

// The stroke weight of a symbol, like a font weight.
enum class Weight { light, regular, medium, semibold };

// Every symbol name with the file (under :/icons/) that draws it.
const std::vector<std::pair<QString, QString>>& table();

// The resource path of a symbol's file; nothing for a name outside the table.
std::optional<QString> resourcePath(const QString& symbol);

// Draws `symbol` fitted into `rect` in `colour` (its alpha included).
void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& colour,
           Weight weight = Weight::regular);

// A square picture of `symbol`, `points` wide, for a screen of `devicePixelRatio`. Made once per
// symbol, size, colour and weight; an unknown symbol gives a transparent picture.
QPixmap pixmap(const QString& symbol, double points, const QColor& colour, double devicePixelRatio = 1.0,
               Weight weight = Weight::regular);

// An icon of `symbol` in `colour` at the usual small sizes.
QIcon icon(const QString& symbol, const QColor& colour, Weight weight = Weight::regular);

}  // namespace SymbolImages
