#pragma once

#include <QtCore/QString>

// Strips Markdown from a reply before it is read aloud, so the synthesizer does not pronounce
// asterisks, hashes, link targets or code fences. Pure functions of the text and one flag.
namespace SpeakableText {

// The text spoken in place of a code block when code is not read aloud.
QString codePlaceholder();

// Every fenced code block becomes its code (`speakCodeBlocks` on) or the placeholder sentence.
QString rewriteCodeFencesForSpeech(const QString& text, bool speakCodeBlocks);
// The whole cleanup: code fences first, then inline code, images, links, heading markers, bold,
// italic, strikethrough, quote, bullet and number markers, rules, runs of blank lines, and a trim.
QString makeSpeakableText(const QString& text, bool speakCodeBlocks);

}  // namespace SpeakableText
