#pragma once

#include <QtCore/QString>

class QLabel;
class QMessageBox;
class QWidget;

// Text that comes from outside the application (conversation titles, file names, model and host
// names, notes, server and system error messages, transcripts) is shown as the characters it
// holds: never read as Qt rich text, never with links. Qt guesses "rich text" when a string looks
// like HTML (Qt::mightBeRichText), for labels, message boxes and tooltips alike; these helpers
// take the guess away.
namespace OutsideText {

// A label that shows its text as plain text, with no links to open.
QLabel* label(const QString& text = {}, QWidget* parent = nullptr);
// Makes an existing label show its text as plain text, with no links to open.
void makePlain(QLabel& label);

// The message box's text and its informative text, both as plain text without links. Qt makes the
// informative text's label only when the text is first set, with links opening in the browser.
void setTexts(QMessageBox& box, const QString& text, const QString& informativeText);

// A tooltip that shows `text` as it is: a text that looks like rich text is escaped inside a
// rich-text wrapper (Qt shows a tooltip as rich text whenever it looks like it); any other text,
// empty included, is returned as it is.
QString toolTip(const QString& text);

}  // namespace OutsideText
