#pragma once

class QMessageBox;

// A message box is only as wide as its longest line, and the window manager cuts a window title
// that does not fit its title bar ("Delete all c…on history?"). This widens a box, once its title,
// texts and buttons are set, so that the title bar shows the title whole next to the window
// manager's own buttons, and never narrower than `atLeast`. Call it just before showing the box:
// setting a text or an icon afterwards lays the box out anew.
namespace MessageBoxTitle {

void keepWhole(QMessageBox& box, int atLeast = 0);

// The width `keepWhole` makes room for: the title in the title bar's bold face and the window
// manager's icon and buttons beside it, at most most of the screen's width.
int widthFor(const QMessageBox& box);

}  // namespace MessageBoxTitle
