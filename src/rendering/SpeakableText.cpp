#include "rendering/SpeakableText.h"

#include <QtCore/QRegularExpression>

#include <array>

namespace SpeakableText {

namespace {

// Line anchors, "\s" and "." behave as in ICU: every Unicode line terminator ends a line ("(*ANY)"
// newline convention) and the character classes are Unicode-aware.
QRegularExpression pattern(const QString& source)
{
    QRegularExpression expression(QStringLiteral("(*ANY)") + source, QRegularExpression::UseUnicodePropertiesOption);
    Q_ASSERT(expression.isValid());
    return expression;
}

// Replaces every match; the template may name captured groups as "$1" or "$2".
QString replaceAll(const QString& text, const QRegularExpression& expression, QStringView replacement)
{
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    if (!matches.hasNext())
        return text;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result.append(QStringView(text).sliced(copied, match.capturedStart() - copied));
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            if (replacement[i] == u'$' && i + 1 < replacement.size() && replacement[i + 1].isDigit()) {
                result.append(match.capturedView(replacement[i + 1].digitValue()));
                ++i;
            } else {
                result.append(replacement[i]);
            }
        }
        copied = match.capturedEnd();
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

struct Rule {
    QRegularExpression expression;
    QString replacement;
};

const std::array<Rule, 13>& cleanupRules()
{
    static const std::array<Rule, 13> rules{{
        {pattern(QStringLiteral("`([^`\\n]+)`")), QStringLiteral("$1")},                 // inline code
        {pattern(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)")), QString()},               // images
        {pattern(QStringLiteral("\\[([^\\]]+)\\]\\([^)]*\\)")), QStringLiteral("$1")},   // links
        {pattern(QStringLiteral("(?m)^#{1,6}\\s+")), QString()},                         // heading markers
        {pattern(QStringLiteral("(\\*\\*|__)(.*?)\\1")), QStringLiteral("$2")},          // bold
        {pattern(QStringLiteral("(\\*|_)([^*_\\n]+)\\1")), QStringLiteral("$2")},        // italic
        {pattern(QStringLiteral("~~(.*?)~~")), QStringLiteral("$1")},                    // strikethrough
        {pattern(QStringLiteral("(?m)^>\\s?")), QString()},                              // quote markers
        {pattern(QStringLiteral("(?m)^\\s*([-*_]\\s*){3,}$")), QString()},               // rules ("- - -" too)
        // A list item that ends in a colon ("- Ingredients:") would run into the next item, as a
        // colon leads on: its colon becomes a full stop.
        {pattern(QStringLiteral("(?m)^(\\s*(?:[-*+]|\\d+[.)])[ \\t]+[^\\n]*?)[ \\t]*[:\\x{ff1a}][ \\t]*$")),
         QStringLiteral("$1.")},                                                           // an item's colon
        // A list item's marker becomes a line break, which leaves an empty line before the item: each
        // item is a paragraph of its own, so the voice pauses after it (joinParagraphs) rather than
        // running the items into one sentence.
        {pattern(QStringLiteral("(?m)^\\s*[-*+]\\s+")), QStringLiteral("\n")},          // bullet markers
        {pattern(QStringLiteral("(?m)^\\s*\\d+[.)]\\s+")), QStringLiteral("\n")},      // "1." and "1)" markers
        {pattern(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n")},                    // blank-line runs
    }};
    return rules;
}

// Whether the text ends in a mark that already makes the voice pause, looking past closing quotes
// and brackets ("He said \u201chi.\u201d").
bool endsWithSentenceStop(QStringView text)
{
    static constexpr QStringView stops = u".!?:;\u2026\u203c\u2047\u2048\u2049\u3002\uff01\uff1f\uff1a\uff1b";
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (c.category() == QChar::Punctuation_Close || c.category() == QChar::Punctuation_FinalQuote
            || c == u'"' || c == u'\'')
            continue;
        return stops.contains(c);
    }
    return false;
}

}  // namespace

QString codePlaceholder()
{
    return QStringLiteral("\u2026there's a code example here\u2026");
}

QString rewriteCodeFencesForSpeech(const QString& text, bool speakCodeBlocks)
{
    static const QRegularExpression fence = pattern(QStringLiteral("```[a-zA-Z0-9+-]*\\n?([\\s\\S]*?)```"));
    QList<QRegularExpressionMatch> matches;
    for (QRegularExpressionMatchIterator it = fence.globalMatch(text); it.hasNext();)
        matches.append(it.next());
    if (matches.isEmpty())
        return text;
    QString result = text;
    // Last to first, so the positions of the earlier matches stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const QString spoken = speakCodeBlocks && it->capturedStart(1) >= 0 ? it->captured(1) : codePlaceholder();
        result.replace(it->capturedStart(), it->capturedLength(), spoken);
    }
    return result;
}

QString joinParagraphs(const QString& text)
{
    static const QRegularExpression lineBreak = pattern(QStringLiteral("\\R"));
    QString result;
    bool paragraphEnded = false;
    for (const QStringView line : QStringView(text).split(lineBreak)) {
        const QStringView content = line.trimmed();
        if (content.isEmpty()) {
            paragraphEnded = !result.isEmpty();
            continue;
        }
        if (!result.isEmpty()) {
            if (paragraphEnded && !endsWithSentenceStop(result))
                result.append(u'.');
            result.append(u'\n');
        }
        result.append(content);
        paragraphEnded = false;
    }
    return result;
}

QString makeSpeakableText(const QString& text, bool speakCodeBlocks)
{
    QString result = rewriteCodeFencesForSpeech(text, speakCodeBlocks);
    for (const Rule& rule : cleanupRules())
        result = replaceAll(result, rule.expression, rule.replacement);
    return joinParagraphs(result);
}

}  // namespace SpeakableText
