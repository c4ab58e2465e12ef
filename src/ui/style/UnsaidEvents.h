#pragma once

class QAccessibleEvent;
class QObject;

// Accessibility events that are kept from the screen reader because they tell it of no change the
// user could see, and Orca 43 would speak them anyway (see the filter in front of the bridge,
// SecretField.cpp, which asks isUnsaid for every event).
namespace UnsaidEvents {

// Whether `event` goes no further:
//  - a change of a text field's selection while the keyboard is coming to the field (Qt's line
//    edit selects its whole text as Tab brings the keyboard to it, before the focus is reported) or
//    while the field has not the keyboard (it clears its selection as the keyboard leaves). Orca
//    reads every selection change of any field as the user's own ("http://… selected" before the
//    field's name, "Text unselected." as the next control is reached), whereas the focus report
//    itself says the field, its text and that it is selected.
//  - a focus report made while a OneFocusReport lives.
bool isUnsaid(QAccessibleEvent& event);

// While it lives, focus reports are held; as it ends, the last one held goes on, if its object still
// has the keyboard. For a key press that moves the keyboard more than once on its way (Ctrl+Tab: the
// tab bar's new tab, the pane's page as it is shown, then the pane's first control), so that only
// where it ends is read: Orca 43 read each stop, and the pane's name with each of them.
class OneFocusReport {
public:
    OneFocusReport();
    ~OneFocusReport();
    OneFocusReport(const OneFocusReport&) = delete;
    OneFocusReport& operator=(const OneFocusReport&) = delete;
};

}  // namespace UnsaidEvents
