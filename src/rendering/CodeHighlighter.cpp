/*
 * Colours code with a small scanner that works on one line at a time and knows no language. Each
 * line is either a comment as a whole or is cut into coloured and plain segments, which are then
 * joined into an attributed string with unchanged characters. No state passes from one line to the
 * next, so an open quote ends with its line. Whole results are shared through one cache guarded by
 * its own lock.
 */
#include "rendering/CodeHighlighter.h"

#include "rendering/BoundedCache.h"
#include "rendering/TextCharacters.h"

#include <charconv>

using namespace TextCharacters;

namespace CodeHighlighter {

namespace {

// The cost ceiling in characters of code (key and coloured copy): a stand-in for the memory
// pressure that empties a platform cache.
constexpr qsizetype cacheCostLimit = 16 * 1024 * 1024;

// Built on first use; C++ makes the initialisation of a local static safe when several threads
// arrive together.
BoundedCache<QString, AttributedString>& highlightCache()
{
    static BoundedCache<QString, AttributedString> cache(cacheCountLimit, cacheCostLimit);
    return cache;
}

AttributedString::Attributes coloured(AttributedString::TextColor color)
{
    AttributedString::Attributes attributes;
    attributes.color = color;
    return attributes;
}

// Whether the whole text converts to a double by the C conversion: decimal digits with an
// optional fraction and exponent, or hexadecimal digits after "0x" with an optional fraction and
// binary exponent. Never the user's locale. (The word starts with a numeric character, so no
// sign, "inf" or "nan" can occur.)
bool isCNumber(const QString& word)
{
    const QByteArray latin = word.toLatin1();
    if (latin.size() != word.size() || word.contains(QChar(u'?')))
        return false;
    const char* begin = latin.constData();
    const char* const end = begin + latin.size();
    std::chars_format format = std::chars_format::general;
    // from_chars expects hexadecimal digits without their prefix, so "0x" is skipped: "0x1F" is
    // read as "1F". A bare "0x" stays in the general format, where reading stops at the "x" and
    // the word is no number.
    if (latin.size() > 2 && latin[0] == '0' && (latin[1] == 'x' || latin[1] == 'X')) {
        begin += 2;
        format = std::chars_format::hex;
        if (*begin == '-' || *begin == '+')
            return false;
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, format);
    // The whole word must be used up: "12px" stops at "p" and fails. A value too large for a
    // double, such as "1e999", still has the form of a number and counts.
    return (error == std::errc() || error == std::errc::result_out_of_range) && stop == end;
}

// The pending state of one line. Text in `plain` always precedes the text in `word`, and both are
// empty while a literal is open; segments must be added in source order, since joining them has to
// give back the line.
struct LineColourer {
    QList<std::pair<QString, AttributedString::TextColor>> segments;
    QString word;
    QString plain;
    QString literal;
    QChar quote;  // the quote that opened `literal`, or null

    void emitPlain()
    {
        if (!plain.isEmpty()) {
            segments.append({plain, AttributedString::TextColor::none});
            plain.clear();
        }
    }

    // Ends the current word. A keyword or number first pushes out the plain text before it, to
    // keep the order; any other word joins the plain text, so that neighbouring uncoloured pieces
    // form one segment.
    void flushWord()
    {
        if (word.isEmpty())
            return;
        if (keywords().contains(word)) {
            emitPlain();
            segments.append({word, keywordColor});
        } else if (isNumeric(codePointAt(word, 0)) && isCNumber(QString(word).remove(u'_'))) {
            emitPlain();
            segments.append({word, numberColor});
        } else {
            plain.append(word);
        }
        word.clear();
    }
};

}  // namespace

const QSet<QString>& keywords()
{
    static const QSet<QString> words{
        QStringLiteral("func"), QStringLiteral("def"), QStringLiteral("function"), QStringLiteral("return"),
        QStringLiteral("if"), QStringLiteral("else"), QStringLiteral("elif"), QStringLiteral("for"),
        QStringLiteral("while"), QStringLiteral("let"), QStringLiteral("var"), QStringLiteral("const"),
        QStringLiteral("class"), QStringLiteral("struct"), QStringLiteral("enum"), QStringLiteral("import"),
        QStringLiteral("from"), QStringLiteral("guard"), QStringLiteral("switch"), QStringLiteral("case"),
        QStringLiteral("break"), QStringLiteral("continue"), QStringLiteral("in"), QStringLiteral("true"),
        QStringLiteral("false"), QStringLiteral("nil"), QStringLiteral("null"), QStringLiteral("None"),
        QStringLiteral("True"), QStringLiteral("False"), QStringLiteral("public"), QStringLiteral("private"),
        QStringLiteral("static"), QStringLiteral("async"), QStringLiteral("await"), QStringLiteral("try"),
        QStringLiteral("catch"), QStringLiteral("except"), QStringLiteral("throw"), QStringLiteral("throws"),
        QStringLiteral("new"), QStringLiteral("self"), QStringLiteral("this"), QStringLiteral("init"),
        QStringLiteral("fn"), QStringLiteral("impl"), QStringLiteral("type"), QStringLiteral("interface"),
        QStringLiteral("extends")};
    return words;
}

AttributedString highlightLine(QStringView line)
{
    AttributedString result;
    const QStringView trimmed = trimmedHorizontal(line);
    // Indentation is ignored for the test but coloured with the rest of the line. Only the start
    // of the line counts, so "#include" takes the comment colour, while "//" after code is scanned
    // like other text.
    if (trimmed.startsWith(u"//") || trimmed.startsWith(u'#') || trimmed.startsWith(u"/*") || trimmed.startsWith(u'*')) {
        result.append(line, coloured(commentColor));
        return result;
    }

    LineColourer colourer;
    for (qsizetype i = 0, end = 0; i < line.size(); i = end) {
        end = nextCharacterEnd(line, i);
        const QStringView character = line.sliced(i, end - i);
        const QChar first = character.front();
        // Inside a literal only the quote that opened it can close it, so the apostrophe in "it's"
        // is ordinary text, and keywords and digits are not looked at.
        if (!colourer.quote.isNull()) {
            colourer.literal.append(character);
            if (character.size() == 1 && first == colourer.quote) {
                colourer.segments.append({colourer.literal, stringColor});
                colourer.literal.clear();
                colourer.quote = QChar();
            }
            continue;
        }
        if (character.size() == 1 && (first == u'"' || first == u'\'')) {
            // The word goes first because flushing it may add to the plain text, which must then
            // be emitted before the literal begins.
            colourer.flushWord();
            colourer.emitPlain();
            colourer.quote = first;
            colourer.literal = character.toString();
            continue;
        }
        const char32_t scalar = codePointAt(character, 0);
        // A point is not part of a word, so "3.14" becomes the numbers "3" and "14" with a plain
        // point between them.
        if (isLetter(scalar) || isNumeric(scalar) || first == u'_') {
            colourer.word.append(character);
            continue;
        }
        colourer.flushWord();
        colourer.plain.append(character);
    }
    colourer.flushWord();
    // A literal without a closing quote is coloured up to the end of the line.
    if (!colourer.quote.isNull()) {
        colourer.emitPlain();
        colourer.segments.append({colourer.literal, stringColor});
    }
    colourer.emitPlain();

    // Segments of colour none are plain, so appending them adds characters but no run.
    for (const auto& [text, color] : colourer.segments)
        result.append(text, coloured(color));
    return result;
}

// The cache is not locked while colouring, so two threads may both work on the same text; the
// later insert replaces the earlier one with an equal result.
AttributedString highlight(const QString& code)
{
    BoundedCache<QString, AttributedString>& cache = highlightCache();
    if (const std::shared_ptr<const AttributedString> cached = cache.find(code))
        return *cached;

    AttributedString result;
    qsizetype start = 0;
    while (true) {
        // The text after the last line feed is a line too, even when empty: "a\n" gives "a", the
        // line feed and an empty line, so no character is lost.
        const qsizetype end = code.indexOf(u'\n', start);
        result.append(highlightLine(QStringView(code).sliced(start, (end < 0 ? code.size() : end) - start)));
        if (end < 0)
            break;
        result.append(u"\n");
        start = end + 1;
    }
    // Counts the key and the coloured copy, plus a fixed 64 per entry: 1000 code units cost 2064.
    // Above 8388576 code units the cost passes the ceiling and the result is returned without
    // being kept.
    cache.insert(code, std::make_shared<const AttributedString>(result), 2 * code.size() + 64);
    return result;
}

qsizetype cachedEntryCount()
{
    return highlightCache().count();
}

void clearCache()
{
    // Callers of highlight hold their own copies, so emptying the cache leaves them intact.
    highlightCache().clear();
}

}  // namespace CodeHighlighter
