#pragma once

#include "providers/GrowingTextCharacters.h"

#include <QtCore/QString>

// Separates a reply's leading reasoning section from its answer while the reply streams in.
// A reply may open with "<think>", reason and close with "</think>"; the reasoning and the white
// space after it are dropped, everything after is answer. Some models leave out the opening tag:
// then text that ends in a closing tag within the first 600 characters is dropped as unmarked
// reasoning and droppedBareThinking() is set. Fragments may split the tags anywhere.
//
// One splitter serves one reply. The work per fragment is bounded by the fragment's length plus a
// constant. Characters are counted as the user sees them (grapheme clusters).
class ThinkTagSplitter {
public:
    enum class Phase {
        start,        // nothing decided yet
        inside,       // within a think section
        after,        // the section has closed; white space after it is skipped
        passThrough,  // everything is answer
    };

    // Characters held back while nothing is decided, before the splitter gives them up as answer.
    static constexpr qsizetype undecidedLimit = 600;
    // Characters kept within a think section: one fewer than the closing tag, so that a closing
    // tag split across fragments is still found.
    static constexpr qsizetype insideKept = 7;

    // The answer part of the next fragment; empty while the reply is reasoning or undecided.
    QString splitThinkTags(const QString& fragment);
    // At the end of the reply: a splitter that is still undecided gives up its held text as answer.
    // Empty in any other phase.
    QString flush();

    Phase phase() const { return m_phase; }
    // Set by the caller once the model's stream delivered reasoning in a field of its own: then
    // only a leading opening tag starts a think section, and a closing tag alone drops nothing.
    bool reasoningSeparate() const { return m_reasoningSeparate; }
    void setReasoningSeparate(bool separate) { m_reasoningSeparate = separate; }
    // True once text ending in a closing tag without an opening tag was dropped.
    bool droppedBareThinking() const { return m_droppedBareThinking; }

private:
    QString splitInside();
    QString splitAfter(QStringView fragment);
    QString passAllHeld();

    Phase m_phase = Phase::start;
    QString m_held;
    // The characters of m_held: in phase start to count them, in phase inside to keep the last few.
    GrowingTextCharacters m_heldCharacters{insideKept};
    // In phase start: how much of m_held is known to be leading white space, and how much of it has
    // been searched for the closing tag, so a fragment never rescans what came before.
    qsizetype m_leadingSpace = 0;
    qsizetype m_searchedForClose = 0;
    bool m_reasoningSeparate = false;
    bool m_droppedBareThinking = false;
};
