#pragma once

#include <QtCore/QString>

// Text rules of the memory notes. Lengths and cuts count user-perceived characters (grapheme
// clusters), never bytes or code units.
namespace MemoryNoteText {

// The note key: lowercased, cut into runs of letters, marks and digits, the runs joined with single
// spaces; in composed normal form so that canonically equivalent texts give the same key.
// "I like Tea!" and "i like, tea" both give "i like tea"; "?!" gives "".
QString key(const QString& text);

// `text` without the tab and the Unicode space separators at both ends; line breaks stay.
QString trimmedOfBlanks(const QString& text);

// Every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS) turned into one space, so a note always
// stays on one line of the notes file.
QString withLineBreaksAsSpaces(const QString& text);

}  // namespace MemoryNoteText
