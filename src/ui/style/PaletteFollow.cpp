/*
 * Keeps colours derived from a palette up to date. onChange hangs a Follower on the widget, which
 * runs a callback at once and again when its event filter sees a palette or parent change.
 * setColour builds on it and writes one role of the widget's palette from a base palette.
 * sheetColour and segmentedSheet only return strings, so a caller has to build and apply them
 * again after a change.
 */
#include "ui/style/PaletteFollow.h"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace PaletteFollow {

namespace {

// Lives as a child of the widget it watches.
class Follower final : public QObject {
public:
    Follower(QWidget& widget, std::function<void()> apply) : QObject(&widget), m_apply(std::move(apply))
    {
        widget.installEventFilter(this);
        run();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ParentChange:
            run();
            break;
        default:
            break;
        }
        // The event is not consumed, so the widget still handles its own change.
        return false;
    }

private:
    void run()
    {
        // A callback that calls setPalette on the widget causes a PaletteChange that arrives here
        // while m_apply is still running; the flag drops it.
        if (m_running)
            return;
        m_running = true;
        m_apply();
        m_running = false;
    }

    std::function<void()> m_apply;
    bool m_running = false;
};

}  // namespace

// The widget owns the follower as its child; a second call adds another follower beside the first.
void onChange(QWidget& widget, std::function<void()> apply) { new Follower(widget, std::move(apply)); }

void setColour(QWidget& widget, std::function<QColor(const QPalette&)> colour, QPalette::ColorRole role)
{
    onChange(widget, [&widget, colour = std::move(colour), role] {
        // By default a window does not inherit its parent's palette, so the application's is the
        // base there.
        const QWidget* parent = widget.isWindow() ? nullptr : widget.parentWidget();
        const QPalette base = parent ? parent->palette() : QGuiApplication::palette();
        QPalette palette = widget.palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, role, colour(base));
        widget.setPalette(palette);
    });
}

QString sheetColour(const QColor& colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QString segmentedSheet(const QPalette& palette, const QString& firstName, const QString& lastName,
                       int horizontalPadding)
{
    const auto role = [&palette](QPalette::ColorRole r) { return sheetColour(palette.color(r)); };
    // The first arg call fills %1 to %9 and leaves %10, which the second fills with the padding
    // less one, held at 0 when the padding is 0.
    return QStringLiteral(
               "QPushButton { border: 1px solid %1; border-left-width: 0; padding: 3px %6px; background: %2; color: %3; }"
               "QPushButton#%7 { border-left-width: 1px; border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
               "QPushButton#%8 { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }"
               "QPushButton:checked { background: %4; color: %5; }"
               // A style sheet's border replaces the style's focus frame: the segment with the
               // focus gets a thicker outline in the text colour, its padding one less so that it
               // keeps its size.
               "QPushButton:focus { border: 2px solid %9; padding: 2px %10px; }")
        .arg(role(QPalette::Mid), role(QPalette::Button), role(QPalette::ButtonText), role(QPalette::Highlight),
             role(QPalette::HighlightedText), QString::number(horizontalPadding), firstName, lastName,
             role(QPalette::WindowText))
        .arg(std::max(0, horizontalPadding - 1));
}

}  // namespace PaletteFollow
