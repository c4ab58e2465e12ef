#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// Reads the visible text of an RTF document: the text of the body, with paragraph and line breaks
// as line feeds and tabs as tabs, and nothing of its formatting. Control words are dropped, and so
// are the groups that hold no visible text (font, colour and style tables, document information,
// pictures, embedded objects, field instructions and every group marked \*). Unicode characters
// (\uN with the \ucN fallback skip) and hexadecimal escapes (\'hh, in the document's ANSI code
// page) are decoded. Any bytes are safe to read: nesting depth, number sizes and binary runs are
// bounded by the input. Pure; may be called on any thread.
namespace RTFTextReader {

// The text, or nothing when the bytes do not begin (after white space) with an RTF header "{\rtf".
std::optional<QString> plainText(const QByteArray& rtf);

}  // namespace RTFTextReader
