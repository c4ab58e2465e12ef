#pragma once

#include "ui/style/DesignTokens.h"

#include <QtCore/QString>
#include <QtGui/QColor>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

// The building blocks of the onboarding pages: the page header (a large title over a subtitle),
// the feature row (an accent symbol in a fixed 24-point column beside a line of text) and the small
// pieces the pages share: labels in the design's text styles, symbol labels, link-style buttons.
namespace OnboardingPageBlocks {

// The title in the large-title style, bold, over the subtitle in the title-3 style, secondary.
QWidget* pageHeader(const QString& title, const QString& subtitle);
// The symbol (16 points, medium weight, accent colour, in a 24-point wide column) on the first
// line of `text` in the callout style; the text wraps.
QWidget* featureRow(const QString& symbol, const QString& text);

enum class Tone { primary, secondary, tertiary, success, warning };
// A wrapping label in `style`'s font and `tone`'s colour, following the palette.
QLabel* text(const QString& text, DesignTokens::TextStyle style, Tone tone = Tone::primary);
// A symbol with a label beside it ("It works!" with a check mark), in `tone`.
QWidget* symbolLabel(const QString& symbol, const QString& text, DesignTokens::TextStyle style, Tone tone);
// A symbol alone, `points` large.
QLabel* symbol(const QString& name, double points, Tone tone);
// A rounded box with a faint fill around `content`, padded 6 points on every side.
QWidget* groupBox(QWidget* content);
// A flat button that reads like a link, in the caption style.
QPushButton* linkButton(const QString& title);
// Marks a page's title and the text under it as its heading: what a screen reader is told when the
// page appears.
void markHeading(QLabel& title, QLabel& text);
// The marked heading of `page`, "Title. Text", as it reads now; empty when it has none.
QString spokenHeading(const QWidget& page);
// What a screen reader is told when `page` appears: its heading, then the page's other shown texts
// in the order they stand (feature rows, notes, states), as they read now. Texts that belong to a
// control (inside a button or a row that takes the keyboard, or a field's label) are left to the
// control, which says them when the keyboard reaches it.
// `position` ("Page 2 of 6"), when given, is said after the heading, so that a user who cannot see the
// page's dots hears where they are before the rest of the page.
QString spokenPage(const QWidget& page, const QString& position = {});
// The colour of a tone in `widget`'s palette.
QColor toneColour(const QWidget& widget, Tone tone);

}  // namespace OnboardingPageBlocks
