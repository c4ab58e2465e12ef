#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtCore/QString>

#include <functional>

class QWidget;

// Colours worked out from a palette when a view is built (a symbol drawn in the secondary colour, a
// label's text role set to a quieter variant) are worked out again whenever the palette changes: a
// change of appearance reaches every widget as a change of its palette, and what was drawn at
// construction would otherwise keep the appearance it was built in. Main thread only.
namespace PaletteFollow {

// Runs `apply` now and again after every change of `widget`'s palette (also when the widget moves
// to another parent) for as long as the widget lives. `apply` takes its colours from a palette it
// does not change itself, such as the enclosing view's; a change it makes to `widget`'s own palette
// does not run it again.
void onChange(QWidget& widget, std::function<void()> apply);

// Gives `widget`'s `role` (in every colour group but the disabled one, which keeps the palette's
// own) the colour `colour` makes of the palette `widget` would have without it (its parent's, or
// the application's when it has none), now and after every change of appearance.
void setColour(QWidget& widget, std::function<QColor(const QPalette&)> colour,
               QPalette::ColorRole role = QPalette::WindowText);

// `colour` written for a style sheet ("rgba(r, g, b, a)"). A style sheet that names the palette's
// roles ("palette(mid)") keeps the colours of the palette it was first applied with, even when
// applied again; one written with the colours of the moment and applied again at each change (from
// onChange) follows the appearance.
QString sheetColour(const QColor& colour);

// The style sheet of a row of joined push buttons read as one segmented control, in `palette`'s
// colours of the moment: outlined in the mid colour, the first (object name `firstName`) and last
// (`lastName`) rounded at their outer ends, the checked one filled with the highlight colour, the one
// with the focus outlined in the text colour.
QString segmentedSheet(const QPalette& palette, const QString& firstName, const QString& lastName,
                       int horizontalPadding);

}  // namespace PaletteFollow
