#pragma once

#include "providers/GrowingTextCharacters.h"

#include <QtCore/QString>

// The answer text of one reply that may end in a block of tool calls, and how much of it has been
// shown. While no start marker has been seen, the last 23 characters as the user sees them
// (grapheme clusters; one fewer than the marker's length) are held back, so the first characters
// of a marker never reach the user before it is known to be one, and a character is never shown
// in part; once the marker is found, nothing from it on is shown.
//
// One buffer serves one reply. The work per append is bounded by the appended length plus a
// constant: the marker search covers only the new text and the held-back tail before it, and the
// characters are found in the new text only. Positions (emitted(), takeUnsentTextUpTo()) are
// UTF-16 indexes into text().
class ToolReplyBuffer {
public:
    // Characters held back: one fewer than the start marker's length.
    static constexpr qsizetype holdBack = 23;

    // Appends an answer part and returns the text that may now be shown (possibly empty): all of
    // it up to the held-back tail, or up to the start marker once it appears.
    QString append(const QString& answerPart);

    // The text not yet shown, and marks it shown. Empty once the block has started.
    QString takeUnsentText();
    // The text from the shown position up to (not including) `position`, and marks it shown.
    // Ignores whether the block has started. `position` never exceeds the text's length.
    QString takeUnsentTextUpTo(qsizetype position);

    // The block of the reply: the text after the first start marker, up to the first end marker
    // after it or to the end. Empty when no block started.
    QString blockText() const;

    const QString& text() const { return m_text; }
    qsizetype emitted() const { return m_emitted; }
    bool blockStarted() const { return m_blockStarted; }

private:
    GrowingTextCharacters m_characters{holdBack};
    QString m_text;
    qsizetype m_emitted = 0;
    bool m_blockStarted = false;
    // Where the start marker begins, once found; how far the text has been searched for it.
    qsizetype m_markerPosition = -1;
    qsizetype m_searched = 0;
};
