#include "ui/style/LinkButton.h"

#include "ui/style/DesignTokens.h"

using namespace Qt::StringLiterals;

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    setStyleSheet(u"QPushButton { border: none; padding: 0; text-align: left; color: palette(highlight); }"_s);
}
