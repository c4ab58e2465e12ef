#include "ui/shell/WindowChromeAccessor.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOptionSlider>

using namespace std::chrono_literals;

namespace {

constexpr char lightKnobProperty[] = "lumaretLightKnob";

// A dark window gets a light knob.
bool hasDarkWindow(const QWidget& area) { return area.palette().color(QPalette::Window).lightness() < 128; }

// Scroll bars that lie over the content, show only while scrolling or hovered, and draw just a
// rounded knob in the colour their scroll area was given.
class OverlayScrollerStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !slider) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // Idle: nothing at all; in use: the knob alone.
        if (!(option->state & (State_On | State_MouseOver | State_Sunken)))
            return;
        const QWidget* area = widget ? widget->parentWidget() : nullptr;
        while (area && !qobject_cast<const QAbstractScrollArea*>(area))
            area = area->parentWidget();
        // Read at paint time, so the knob follows a change of appearance at once.
        const bool light = area && hasDarkWindow(*area);
        const QRectF knob = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2, 2, -2, -2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(light ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 110));
        const double radius = std::min(knob.width(), knob.height()) / 2;
        painter->drawRoundedRect(knob, radius, radius);
        painter->restore();
    }
};

QStyle* overlayStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new OverlayScrollerStyle;
        style->setParent(qApp);
    }
    return style;
}

void styleScrollArea(QAbstractScrollArea& area)
{
    area.setProperty(lightKnobProperty, hasDarkWindow(area));
    QStyle* style = overlayStyle();
    for (QWidget* widget : {static_cast<QWidget*>(&area), static_cast<QWidget*>(area.verticalScrollBar()),
                            static_cast<QWidget*>(area.horizontalScrollBar())}) {
        if (widget && widget->style() != style)
            widget->setStyle(style);
    }
    area.viewport()->update();
}

void styleTree(QWidget* widget)
{
    if (!widget)
        return;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        styleScrollArea(*area);
    for (QObject* child : widget->children()) {
        if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && !childWidget->isWindow())
            styleTree(childWidget);
    }
}

}  // namespace

WindowChromeAccessor::WindowChromeAccessor(QWidget* parent, Clock& clock) : QWidget(parent), m_clock(clock)
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The first pass runs once the view is in its window; the second catches content added after.
    QMetaObject::invokeMethod(this, &WindowChromeAccessor::applyChrome, Qt::QueuedConnection);
    schedule(600ms);
}

WindowChromeAccessor::~WindowChromeAccessor() = default;

void WindowChromeAccessor::contentChanged()
{
    QMetaObject::invokeMethod(this, &WindowChromeAccessor::restyleWindow, Qt::QueuedConnection);
    schedule(250ms);
    schedule(800ms);
}

void WindowChromeAccessor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A change of appearance reaches every widget of the window; the pass runs once all have it.
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &WindowChromeAccessor::restyleWindow, Qt::QueuedConnection);
}

void WindowChromeAccessor::styleScrollers(QWidget* root) { styleTree(root); }

std::optional<bool> WindowChromeAccessor::hasLightKnob(const QWidget& scrollArea)
{
    const QVariant value = scrollArea.property(lightKnobProperty);
    return value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

void WindowChromeAccessor::applyChrome()
{
    QWidget* root = window();
    if (!root || root == this)
        return;  // not in a window (yet, or any more)
    root->setAttribute(Qt::WA_TranslucentBackground, false);
    root->setAutoFillBackground(true);
    root->setBackgroundRole(QPalette::Window);
    styleTree(root);
}

void WindowChromeAccessor::restyleWindow()
{
    QWidget* root = window();
    if (root && root != this)
        styleTree(root);
}

void WindowChromeAccessor::schedule(std::chrono::milliseconds after)
{
    // Spent passes are dropped as new ones come, so the list stays short.
    m_passes.push_back(m_clock.startTimer(after, [this] { restyleWindow(); }));
    if (m_passes.size() > 8)
        m_passes.erase(m_passes.begin());
}
