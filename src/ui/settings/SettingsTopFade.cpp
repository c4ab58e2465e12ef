/*
 * Veils scrolled content with a gradient of the window colour: place() derives strength and
 * geometry from the scroll position, and the repaint it requests reads them.
 */
#include "ui/settings/SettingsTopFade.h"

#include "ui/style/DesignTokens.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

SettingsTopFade::SettingsTopFade(QWidget* window) : QWidget(window)
{
    setObjectName(u"settingsTopFade"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void SettingsTopFade::place(int paneTop, int scrolled)
{
    m_paneTop = paneTop;
    m_strength = std::clamp(double(scrolled) / fullFadeScroll, 0.0, 1.0);
    // A paneTop of 40 leaves 56 points; from 96 on the height is 0 and the widget hides.
    setGeometry(0, paneTop, parentWidget()->width(), std::max(0, bandHeight - paneTop));
    setVisible(height() > 0 && m_strength > 0);
    raise();
    // Strength can change while the geometry stays the same, so a repaint is requested explicitly.
    update();
}

void SettingsTopFade::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The gradient spans the whole band from the window's top edge; this widget shows its lower part.
    QLinearGradient fade(0, -m_paneTop, 0, bandHeight - m_paneTop);
    const QColor colour = DesignTokens::windowColor(palette());
    fade.setColorAt(0.0, DesignTokens::withOpacity(colour, m_strength));
    // With paneTop 40, the fade starts at y 17.6 here (57.6 - 40).
    fade.setColorAt(0.6, DesignTokens::withOpacity(colour, m_strength));
    fade.setColorAt(1.0, DesignTokens::withOpacity(colour, 0.0));
    painter.fillRect(rect(), fade);
}
