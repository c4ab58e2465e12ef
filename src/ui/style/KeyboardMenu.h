#pragma once

class QAbstractButton;
class QMenu;

// Menus opened from the keyboard (the Menu key, Shift+F10, Return or Space on a button that opens a
// menu, a screen reader's press action). Every menu of ours that the keyboard can open goes
// through startOnFirstItem when the keyboard opens it, so each says its first item as it opens.
namespace KeyboardMenu {

// Once `menu` shows, its first item that can be chosen becomes the current one: the arrows go on
// from there, and a screen reader says the item as the menu opens. Qt opens a context menu with
// no current item, which a screen reader does not read until an arrow is pressed. Call before the
// menu is opened (with popup or exec); a menu opened by the mouse is left as Qt opens it.
void startOnFirstItem(QMenu& menu);

// Remembers whether the mouse pressed `button` last, for clickFromKeyboard. Call once, as a button
// whose click opens a menu is made; later calls do nothing.
void followPresses(QAbstractButton& button);

// Whether the click of `button` being answered now came from the keyboard or from a screen
// reader's press action, not from the mouse (see followPresses). Asked once in the click's answer:
// the answer is forgotten with the asking, so a later click that no mouse or key event precedes
// (an accessible action) counts as no mouse click.
bool clickFromKeyboard(QAbstractButton& button);

// Has the arrows of every menu of the application reach its disabled items too, as the desktop's
// own menus do: a disabled item is read as unavailable (with the line under it that says why), so
// a screen-reader user learns that it exists. Qt's menus pass over disabled items, and Orca 43 said
// nothing at all where Down came back to the item it was on. Choosing a disabled item does nothing.
// Called once the QApplication exists; later calls do nothing.
void reachDisabledItems();

}  // namespace KeyboardMenu
