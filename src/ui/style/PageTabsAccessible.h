#pragma once

#include <QtGui/QAccessible>

class QObject;
class QStackedWidget;
class QWidget;

// A stack of pages shown to a screen reader one page at a time (see
// AccessibleControls::showOnlyCurrentPage) and, where the stack is a tab widget's, its tabs. The
// tab widget's page shown is its current tab itself, the tab bar's child in its place, as a
// notebook's page is on this desktop: the keyboard going from the tab into the page stays inside
// the tab, and Orca 43 does not say the page's name again before the control ("General page tab."
// once, on the tab). With Qt's own tab bar the tab and the page were two objects of one name, and
// the page's name was heard again as the keyboard came into it.
namespace PageTabsAccessible {

// Marks a stack whose one child is the page it shows.
inline constexpr const char* currentPageProperty = "lumaretCurrentPageOnly";

// The interface of such a stack, read with `role`: its one child is the page it shows, unless the
// stack is a tab widget's, whose page shown is a child of the tab bar.
QAccessibleInterface* stack(QStackedWidget& stack, QAccessible::Role role);
// The interface of a page of such a stack, read with `role`.
QAccessibleInterface* page(QWidget& page, QAccessible::Role role);
// The interface of `object` when it is the tab bar of a tab widget whose stack is such a stack; none
// otherwise. Its children are its tabs, the current one being the page shown.
QAccessibleInterface* tabBar(QObject* object);

// Has the tab bar of the tab widget whose stack `stack` is read as above, should an interface of
// Qt's own have been made for it before the stack was marked.
void renewTabBar(QStackedWidget& stack);

}  // namespace PageTabsAccessible
