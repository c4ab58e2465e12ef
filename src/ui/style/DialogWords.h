#pragma once

class QWidget;

// The words a dialog shows by themselves (its introduction, the lines under it and in its footer)
// are read once, with the dialog, when it first comes to the front. A screen reader on this desktop
// reads, with a dialog that comes to the front, every label in it that belongs to no control; so
// each return of the dialog to the front (a file chooser or an alert over it closing, the user
// coming back from another window) read a long introduction again before anything new, and what an
// action had just done was heard only after it. Once the dialog has left the front the first time,
// each of its labels that belongs to no control is tied to a hidden anchor of the dialog (read as
// the label for it), so that a screen reader reads, on its return, the dialog's title and the
// control that has the keyboard. The labels stay where they are: flat review reads them all, and a
// label made later is tied at the dialog's next leave. Labels holding an ampersand are left alone
// (a label with a buddy takes an ampersand as a mnemonic). Main thread only.
namespace DialogWords {

void readOnce(QWidget& dialog);

}  // namespace DialogWords
