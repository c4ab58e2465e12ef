#include "ui/style/FocusOrder.h"

#include <QtWidgets/QWidget>

#include <vector>

namespace FocusOrder {

namespace {

void collectStops(QWidget& parent, std::vector<QWidget*>& stops)
{
    for (QObject* object : parent.children()) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || widget->isWindow())
            continue;
        if (widget->focusPolicy() != Qt::NoFocus && !widget->focusProxy()) {
            stops.push_back(widget);
            continue;
        }
        collectStops(*widget, stops);
    }
}

}  // namespace

void followTreeOrder(QWidget& root)
{
    std::vector<QWidget*> stops;
    collectStops(root, stops);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // Already in place: most calls find the chain as it should be and change nothing.
        if (stops[i - 1]->nextInFocusChain() != stops[i])
            QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

}  // namespace FocusOrder
