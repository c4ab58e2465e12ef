#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <deque>

// The user-perceived characters (grapheme clusters) of a text that grows at its end while a reply
// streams in: how many there are, and where the last few begin. Each extend() looks only at the
// new text and the character still open before it (a character can grow: an accent or a joined
// emoji may follow), so the work per call is bounded by the appended length plus a constant.
//
// Whether a character ends before a position depends on what comes before it and on the one code
// point after it, so a position is decided once the text reaches past it and never changes. A
// single character longer than contextLimit code units (hundreds of combining marks) is judged
// from its last contextLimit units only.
class GrowingTextCharacters {
public:
    // How much of a character still open is looked at again when the text grows.
    static constexpr qsizetype contextLimit = 128;

    // Keeps the starts of the last `remembered` characters (at least 1).
    explicit GrowingTextCharacters(qsizetype remembered);

    // Takes in the text as it is now: the text of the previous call followed by more (or the same).
    void extend(QStringView text);
    // Forgets everything; the next extend() starts a new text.
    void clear();
    // Forgets the first `position` code units of the text, which the caller removed; `position` is 0
    // or the start of one of the remembered characters. Any other position starts over with the
    // rest of the text as a new text, judged without what came before (for characters too long to
    // keep whole).
    void dropFront(QStringView rest, qsizetype position);

    // The number of characters in the text.
    qsizetype count() const { return m_count; }
    // Where the last `n` characters begin (n at most the remembered number): 0 when the text has no
    // more than n characters.
    qsizetype startOfLast(qsizetype n) const;
    // The length of the text taken in, in code units: all of it but a high surrogate at its end.
    qsizetype size() const { return m_size; }

private:
    qsizetype m_remembered;
    qsizetype m_size = 0;
    qsizetype m_count = 0;
    std::deque<qsizetype> m_starts;  // the starts of the last characters, ascending
};
