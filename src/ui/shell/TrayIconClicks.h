#pragma once

#include <functional>

class QMenu;
class QSystemTrayIcon;

// The tray icon's clicks as the trays of this desktop work: a left click shows and raises the
// application's window, or hides it when it is in front (`showOrHideWindow`); a right click opens
// `menu`. A double click is a left click already acted on, and does nothing more.
namespace TrayIconClicks {

void wire(QSystemTrayIcon& icon, QMenu& menu, std::function<void()> showOrHideWindow);

}  // namespace TrayIconClicks
