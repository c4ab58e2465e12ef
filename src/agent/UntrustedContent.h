#pragma once

#include <QtCore/QString>

// Wraps text that comes from outside the conversation (search results, a web page, the screen,
// an attached document) so that the model reads it as data:
//
//   --- BEGIN UNTRUSTED CONTENT (<label>, id <id>) ---
//   <content, with every "UNTRUSTED CONTENT" in any letter case rewritten to "untrusted-content">
//   --- END UNTRUSTED CONTENT (id <id>) ---
//   <fixed warning, with no line feed after it>
//
// The id is eight lower-case hexadecimal digits from a fresh random UUID, so the content can
// neither guess it nor, with the marker phrase rewritten, close its own block. Control characters
// and line breaks are removed from the label so that it stays on the opening line. Never fails,
// has no side effects and may be called on any thread.
QString wrapUntrustedContent(const QString& content, const QString& label);

// The phrase every wrapped text begins with; a message that starts with it already holds a block.
QString untrustedContentOpeningPhrase();
