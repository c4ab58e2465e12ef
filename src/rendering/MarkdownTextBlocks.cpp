// The line grammar of ordinary reply text, and the table reading of fence bodies.
#include "rendering/MarkdownRenderer.h"
#include "rendering/TextCharacters.h"

using namespace TextCharacters;

namespace MarkdownRenderer {

namespace {

// Cuts at line feeds only and gives back views into the text, so the caller's buffer must outlive
// them. There is at least one entry: an empty text gives one empty line, and a text ending in a
// line feed gives a final empty line.
QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            lines.append(text.sliced(start));
            return lines;
        }
        lines.append(text.sliced(start, end - start));
        start = end + 1;
    }
}

// A heading line: 1 to 4 "#" followed directly by a space. Gives the level.
int headingLevel(QStringView line)
{
    qsizetype n = 0;
    while (n < line.size() && line[n] == u'#')
        ++n;
    // Here n is both the number of "#" and the index of the character after them, so the size
    // check has to come before that character is read. The 0 returned for five or more "#" or a
    // missing space also serves the caller as "not a heading".
    if (n < 1 || n > 4 || n >= line.size() || line[n] != u' ' || !isLoneCharacter(line, n))
        return 0;
    return int(n);
}

// Three or more characters, all "-", all "*" or all "_".
bool isDivider(QStringView line)
{
    if (line.size() < 3)
        return false;
    const QChar first = line[0];
    if (first != u'-' && first != u'*' && first != u'_')
        return false;
    // Inner spaces are not skipped, so "- - -" is no divider; it goes on to bulletItem and becomes
    // an item with the text "- -".
    for (QChar c : line) {
        if (c != first)
            return false;
    }
    return true;
}

// "- ", "* " or "+ " and a non-empty rest.
std::optional<QStringView> bulletItem(QStringView line)
{
    if (line.size() < 2 || line[1] != u' ')
        return std::nullopt;
    if (line[0] != u'-' && line[0] != u'*' && line[0] != u'+')
        return std::nullopt;
    if (!isLoneCharacter(line, 0) || !isLoneCharacter(line, 1))
        return std::nullopt;
    const QStringView rest = trimmedHorizontal(line.sliced(2));
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

// 1 to 3 numeric characters, then ". " or ") ", and a non-empty rest.
std::optional<QStringView> numberedItem(QStringView line)
{
    qsizetype position = 0;
    int digits = 0;
    // A numeric character can take more than one UTF-16 unit, so position advances by whole
    // characters while digits counts them. For "12. Tea" both end at 2, the "." and the space are
    // read at 2 and 3, and the rest is "Tea"; "1234. Tea" is given up at the fourth digit.
    while (position < line.size() && isNumeric(codePointAt(line, position))) {
        position = nextCharacterEnd(line, position);
        if (++digits > 3)
            return std::nullopt;
    }
    if (digits == 0 || position + 1 >= line.size())
        return std::nullopt;
    if ((line[position] != u'.' && line[position] != u')') || line[position + 1] != u' ')
        return std::nullopt;
    if (!isLoneCharacter(line, position) || !isLoneCharacter(line, position + 1))
        return std::nullopt;
    const QStringView rest = trimmedHorizontal(line.sliced(position + 2));
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

// Begins and ends with "|" and has at least 3 characters.
bool isPipeLine(QStringView line)
{
    return line.size() >= 3 && startsWithCharacter(line, u'|') && endsWithCharacter(line, u'|');
}

// Accepts rows such as "|---|:-:|": between the outer pipes only "-", "|", ":" and spaces may
// stand, with at least one dash somewhere. The number of columns is not compared with the
// header's.
bool isSeparatorRow(QStringView line)
{
    if (!isPipeLine(line))
        return false;
    const QStringView inner = line.sliced(1, line.size() - 2);
    bool dash = false;
    for (QChar c : inner) {
        if (c == u'-')
            dash = true;
        else if (c != u'|' && c != u':' && c != u' ')
            return false;
    }
    return dash;
}

// The line must already have passed isPipeLine, as the slice drops its first and last character
// unchecked. Without that, "| a | b |" would split into four cells, with an empty one at each end,
// instead of "a" and "b".
QList<AttributedString> tableCells(QStringView line)
{
    QList<AttributedString> cells;
    for (QStringView cell : line.sliced(1, line.size() - 2).split(u'|'))
        cells.append(inlineText(trimmedHorizontal(cell)));
    return cells;
}

}  // namespace

// Walks the lines once, and the first block test that matches consumes one or more of them; a line
// that matches none waits in pending. Each matching branch flushes pending before it appends its
// own block, which keeps the blocks in the order of the text.
QList<Block> parseTextBlocks(QStringView text)
{
    const QList<QStringView> lines = splitLines(text);
    QList<Block> result;
    QList<QStringView> pending;

    const auto flushParagraph = [&] {
        if (pending.isEmpty())
            return;
        QString joined;
        for (qsizetype i = 0; i < pending.size(); ++i) {
            if (i > 0)
                joined.append(u'\n');
            joined.append(pending[i]);
        }
        pending.clear();
        const QStringView paragraph = trimmedSpaceAndLineBreaks(joined);
        // Blank lines are collected in pending too, so a run made only of them reaches this point
        // empty and must not become a paragraph.
        if (!paragraph.isEmpty())
            result.append(Paragraph{inlineText(paragraph)});
    };

    qsizetype index = 0;
    while (index < lines.size()) {
        const QStringView line = trimmedHorizontal(lines[index]);

        if (const int level = headingLevel(line)) {
            flushParagraph();
            result.append(Heading{level, inlineText(trimmedHorizontal(line.sliced(level)))});
            ++index;
            continue;
        }
        if (isDivider(line)) {
            flushParagraph();
            result.append(Divider{});
            ++index;
            continue;
        }
        if (startsWithCharacter(line, u'>')) {
            flushParagraph();
            QString quote;
            bool first = true;
            // Starts again at the line just tested, so index moves on at least once. One ">" is
            // taken off each line: ">> a" leaves "> a" as inline text, as quotes are not parsed
            // for blocks inside them.
            while (index < lines.size()) {
                const QStringView quoted = trimmedHorizontal(lines[index]);
                if (!startsWithCharacter(quoted, u'>'))
                    break;
                if (!first)
                    quote.append(u'\n');
                quote.append(trimmedHorizontal(quoted.sliced(1)));
                first = false;
                ++index;
            }
            result.append(Quote{inlineText(quote)});
            continue;
        }
        if (bulletItem(line)) {
            flushParagraph();
            QList<AttributedString> items;
            // A blank line ends the list, so items with an empty line between them come out as two
            // lists. Each line is trimmed before the test, which puts indented items on the same
            // level as the others.
            while (index < lines.size()) {
                const std::optional<QStringView> item = bulletItem(trimmedHorizontal(lines[index]));
                if (!item)
                    break;
                items.append(inlineText(*item));
                ++index;
            }
            result.append(BulletList{items});
            continue;
        }
        if (numberedItem(line)) {
            flushParagraph();
            QList<AttributedString> items;
            // The written numbers are dropped and only the item texts are kept, in order.
            while (index < lines.size()) {
                const std::optional<QStringView> item = numberedItem(trimmedHorizontal(lines[index]));
                if (!item)
                    break;
                items.append(inlineText(*item));
                ++index;
            }
            result.append(NumberedList{items});
            continue;
        }
        // A pipe line is a header only if a separator row follows at once; on the last line, or
        // without that row, it stays paragraph text.
        if (isPipeLine(line) && index + 1 < lines.size() && isSeparatorRow(trimmedHorizontal(lines[index + 1]))) {
            flushParagraph();
            Table table;
            table.headers = tableCells(line);
            index += 2;
            while (index < lines.size()) {
                const QStringView row = trimmedHorizontal(lines[index]);
                if (!isPipeLine(row))
                    break;
                // Has to come before the continue below, or a further separator row would be read
                // again forever.
                ++index;
                if (isSeparatorRow(row))
                    continue;
                QList<AttributedString> cells = tableCells(row);
                // The header decides the width: under two headers, a row of one cell gets an empty
                // second and a row of three loses its third.
                cells.resize(table.headers.size());
                table.rows.append(std::move(cells));
            }
            result.append(std::move(table));
            continue;
        }
        // Blank lines land here as well and do not end a paragraph: "a", an empty line and "b"
        // make one paragraph holding both.
        pending.append(lines[index]);
        ++index;
    }
    flushParagraph();
    return result;
}

// The pieces are views into the text, and StreamedReplyBlocks works out their offsets from their
// data pointers, so they must not become copies.
QList<QStringView> splitAtBlockStarts(QStringView text)
{
    // After a blank line no quote, list or table runs on (none takes a blank line), so the parser
    // stands between blocks with at most a pending paragraph. A line there that starts a block
    // ends that paragraph, so the lines before it and the lines from it on parse alike whether
    // they are parsed together or apart.
    QList<QStringView> pieces;
    qsizetype pieceStart = 0;
    bool previousBlank = false;
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = trimmedHorizontal(text.sliced(lineStart, lineEnd - lineStart));
        if (previousBlank && lineStart > pieceStart) {
            // These tests must stay in step with the branches of parseTextBlocks; a block start
            // known to only one of them would make the pieces parse differently from the whole.
            bool startsBlock = headingLevel(line) || isDivider(line) || startsWithCharacter(line, u'>') ||
                               bulletItem(line) || numberedItem(line);
            if (!startsBlock && isPipeLine(line) && lineEnd < text.size()) {
                qsizetype nextEnd = text.indexOf(u'\n', lineEnd + 1);
                if (nextEnd < 0)
                    nextEnd = text.size();
                startsBlock = isSeparatorRow(trimmedHorizontal(text.sliced(lineEnd + 1, nextEnd - lineEnd - 1)));
            }
            if (startsBlock) {
                // Leaves out the line feed just before the cut: "Hi\n\n# A" is cut at offset 4
                // into "Hi\n" and "# A".
                pieces.append(text.sliced(pieceStart, lineStart - 1 - pieceStart));
                pieceStart = lineStart;
            }
        }
        previousBlank = line.isEmpty();
        lineStart = lineEnd + 1;
    }
    pieces.append(text.sliced(pieceStart));
    return pieces;
}

std::optional<Block> parseFencedTable(QStringView body, const std::optional<QString>& info)
{
    const QString word = info.value_or(QString()).toLower();
    if (!word.isEmpty() && !cardWords().contains(word))
        return std::nullopt;
    const QStringList lines = cardLines(body);
    if (lines.size() < 2)
        return std::nullopt;
    if (word.isEmpty()) {
        // Applies only to a fence without an info word; with an accepted word, lines that all
        // start with a pipe are still read as a table.
        const bool allPiped = std::all_of(lines.begin(), lines.end(),
            [](const QString& line) { return startsWithCharacter(line, u'|'); });
        if (allPiped)
            return std::nullopt;
    }

    QList<QList<QStringView>> rows;
    qsizetype columns = 0;
    for (const QString& line : lines) {
        QList<QStringView> cells;
        for (QStringView cell : QStringView(line).split(u'|'))
            cells.append(trimmedHorizontal(cell));
        // A single line without a pipe rejects the whole body.
        if (cells.size() < 2)
            return std::nullopt;
        // Unlike in parseTextBlocks, the widest row sets the width, so no cell is lost and a
        // shorter header is padded too.
        columns = std::max(columns, cells.size());
        rows.append(std::move(cells));
    }

    const auto inlineRow = [columns](const QList<QStringView>& cells) {
        QList<AttributedString> row;
        row.reserve(columns);
        for (QStringView cell : cells)
            row.append(inlineText(cell));
        row.resize(columns);
        return row;
    };
    Table table;
    table.headers = inlineRow(rows.first());
    for (qsizetype i = 1; i < rows.size(); ++i)
        table.rows.append(inlineRow(rows[i]));
    return Block(std::move(table));
}

}  // namespace MarkdownRenderer
