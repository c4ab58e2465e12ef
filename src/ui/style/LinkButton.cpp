#include "ui/style/LinkButton.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/PaletteFollow.h"

using namespace Qt::StringLiterals;

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    // The accent is the text's palette role, not the style sheet's: a colour in a style sheet keeps
    // the appearance it was first applied in.
    setStyleSheet(u"QPushButton { border: none; padding: 0; text-align: left; }"_s);
    PaletteFollow::setColour(*this, DesignTokens::accent, QPalette::ButtonText);
}
