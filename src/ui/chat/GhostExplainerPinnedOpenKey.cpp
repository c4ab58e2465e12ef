/*
 * Stores the flag as a dynamic Qt property and finds it by walking up the parent chain.
 */
#include "ui/chat/GhostExplainerPinnedOpenKey.h"

#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

namespace GhostExplainerPinnedOpenKey {

bool read(const QWidget& widget)
{
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(propertyName);
        // An explicit false also ends the walk, hiding any ancestor's true.
        if (value.isValid())
            return value.toBool();
    }
    return defaultValue;
}

void write(QWidget& host, bool pinnedOpen) { host.setProperty(propertyName, pinnedOpen); }

}  // namespace GhostExplainerPinnedOpenKey
