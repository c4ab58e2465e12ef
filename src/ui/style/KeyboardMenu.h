#pragma once

class QMenu;

// Menus opened from the keyboard (the Menu key, Shift+F10, a screen reader's press action).
namespace KeyboardMenu {

// Once `menu` shows, its first item that can be chosen becomes the current one: the arrows go on
// from there, and a screen reader says the item as the menu opens. Qt opens a context menu with
// no current item, which a screen reader does not read until an arrow is pressed. Call before the
// menu is opened (with popup or exec); a menu opened by the mouse is left as Qt opens it.
void startOnFirstItem(QMenu& menu);

}  // namespace KeyboardMenu
