#pragma once

#include <QtCore/QString>

// Strips Markdown from a reply before it is read aloud, so the synthesizer does not pronounce
// asterisks, hashes, link targets or code fences. Pure functions of the text and one flag.
namespace SpeakableText {

// The text spoken in place of a code block when code is not read aloud.
QString codePlaceholder();

// Every fenced code block becomes its code (`speakCodeBlocks` on) or the placeholder sentence.
QString rewriteCodeFencesForSpeech(const QString& text, bool speakCodeBlocks);
// Speech servers end a message at an empty line (speech-dispatcher reads nothing after one), so
// the spoken text has none: lines made only of white space go, every line is trimmed, and a
// paragraph that does not end in a sentence stop gets a full stop, so the voice still pauses
// between paragraphs. Lines are then separated by a single "\n" whatever their line breaks were.
QString joinParagraphs(const QString& text);
// The whole cleanup: code fences first, then inline code, images, links, heading markers, bold,
// italic, strikethrough, quote markers, rules, a list item's closing colon (a full stop instead),
// bullet and number markers, "1." and "1)" alike (each list item then stands as a paragraph of its
// own, so it too ends in a pause) and runs of blank lines, then the paragraphs joined with no empty
// line between them (joinParagraphs).
QString makeSpeakableText(const QString& text, bool speakCodeBlocks);

}  // namespace SpeakableText
