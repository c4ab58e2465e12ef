#include "ui/style/LinkButton.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/PaletteFollow.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(DesignTokens::font(DesignTokens::TextStyle::caption));
    watchParent();
}

bool LinkButton::event(QEvent* event)
{
    const bool handled = QPushButton::event(event);
    if (event->type() == QEvent::ParentChange)
        watchParent();
    return handled;
}

bool LinkButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watched && event->type() == QEvent::PaletteChange)
        applyAccent();
    return QPushButton::eventFilter(watched, event);
}

void LinkButton::watchParent()
{
    if (m_watched != parentWidget()) {
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = parentWidget();
        if (m_watched)
            m_watched->installEventFilter(this);
    }
    applyAccent();
}

void LinkButton::applyAccent()
{
    // The colour is the style sheet's, taken from the parent: a widget with a style sheet keeps the
    // palette it was first polished with, so neither its own palette nor a palette change reaches
    // it when the appearance changes; its parent's palette does.
    const QPalette base = parentWidget() ? parentWidget()->palette() : QGuiApplication::palette();
    // A disabled link keeps the palette's disabled text colour, as it had before the accent.
    const QString sheet =
        u"QPushButton { border: none; padding: 0; text-align: left; color: %1; } QPushButton:disabled { color: %2; }"_s
            .arg(PaletteFollow::sheetColour(DesignTokens::accent(base)),
                 PaletteFollow::sheetColour(base.color(QPalette::Disabled, QPalette::ButtonText)));
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}
