#include "ui/shell/TrayIconClicks.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <utility>

namespace TrayIconClicks {

void wire(QSystemTrayIcon& icon, QMenu& menu, std::function<void()> showOrHideWindow)
{
    // The tray opens the context menu on a right click by itself (the X11 tray on the press, a
    // StatusNotifier host through the exported menu).
    icon.setContextMenu(&menu);
    QObject::connect(&icon, &QSystemTrayIcon::activated, &icon,
                     [toggle = std::move(showOrHideWindow)](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && toggle)
                             toggle();
                     });
}

}  // namespace TrayIconClicks
