#include "agent/HtmlTextConverter.h"

#include "support/TextLimits.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array removedElements{u"script", u"style", u"noscript", u"svg", u"head",
                                     u"nav",    u"footer", u"form",   u"header", u"aside"};

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c.isMark() || c == u'_'; }

// The characters "." does not match without the dot-all flag.
bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The first "<name ...>...</name>" at or after `from`, matched without regard to case, where the
// name ends at a word boundary and the element ends at the first closing tag. Returns the start and
// the end (one past the closing tag), or nothing. When an opening tag has no '>' or no closing tag
// after it, no later one has either, so the scan stops: every character is looked at a bounded
// number of times.
std::optional<std::pair<qsizetype, qsizetype>> findElement(const QString& text, const QString& name,
                                                            qsizetype from)
{
    const QString open = u'<' + name;
    const QString close = u"</"_s + name + u'>';
    qsizetype pos = from;
    for (;;) {
        const qsizetype start = text.indexOf(open, pos, Qt::CaseInsensitive);
        if (start < 0)
            return std::nullopt;
        const qsizetype afterName = start + open.size();
        if (afterName < text.size() && isWordCharacter(text.at(afterName))) {
            pos = start + 1;
            continue;
        }
        const qsizetype tagEnd = text.indexOf(u'>', afterName);
        if (tagEnd < 0)
            return std::nullopt;
        const qsizetype closing = text.indexOf(close, tagEnd + 1, Qt::CaseInsensitive);
        if (closing < 0)
            return std::nullopt;
        return std::make_pair(start, closing + close.size());
    }
}

// Replaces every element found by findElement with one space.
QString removeElements(const QString& text, const QString& name)
{
    QString out;
    qsizetype copied = 0;
    qsizetype pos = 0;
    while (const auto found = findElement(text, name, pos)) {
        if (copied == 0 && out.isEmpty())
            out.reserve(text.size());
        out.append(QStringView(text).mid(copied, found->first - copied));
        out.append(u' ');
        copied = pos = found->second;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// Replaces every "<!--...-->" (ending at the first "-->") with one space.
QString removeComments(const QString& text)
{
    QString out;
    qsizetype copied = 0;
    for (;;) {
        const qsizetype start = text.indexOf(u"<!--"_s, copied);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(u"-->"_s, start + 4);
        if (end < 0)
            break;
        out.append(QStringView(text).mid(copied, start - copied));
        out.append(u' ');
        copied = end + 3;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// The main element, else the article element, when it is long enough to stand for the page.
std::optional<QString> mainPart(const QString& text)
{
    for (const QString& name : {u"main"_s, u"article"_s}) {
        if (const auto found = findElement(text, name, 0)) {
            const QString part = text.mid(found->first, found->second - found->first);
            if (TextLimits::characterCount(part) >= HtmlTextConverter::mainPartMinimumCharacters)
                return part;
        }
    }
    return std::nullopt;
}

// Whether two texts are equal when ASCII letters are compared without regard to case.
bool isAsciiCaseInsensitiveEqual(QStringView a, QStringView b)
{
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (x != b.at(i).unicode())
            return false;
    }
    return true;
}

bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Splits at line breaks, collapses runs of spaces and tabs, trims each line, drops empty lines.
QString joinedLines(const QString& text)
{
    QString out;
    out.reserve(text.size());
    QString line;
    const auto flush = [&] {
        qsizetype begin = 0;
        qsizetype end = line.size();
        while (begin < end && isSpaceOrTab(line.at(begin)))
            ++begin;
        while (end > begin && isSpaceOrTab(line.at(end - 1)))
            --end;
        if (end > begin) {
            if (!out.isEmpty())
                out.append(u'\n');
            out.append(QStringView(line).mid(begin, end - begin));
        }
        line.clear();
    };
    bool inRun = false;
    for (const QChar c : text) {
        if (isLineTerminator(c)) {
            flush();
            inRun = false;
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (!inRun)
                line.append(u' ');
            inRun = true;
            continue;
        }
        inRun = false;
        line.append(c);
    }
    flush();
    return out.trimmed();
}

}  // namespace

std::optional<QString> HtmlTextConverter::extractTitle(const QString& html)
{
    // The first "<title...>" whose first closing tag comes before any line break. The positions of
    // the next '>', closing tag and line break are kept between candidates, so each is searched for
    // once per stretch of text.
    const QString open = u"<title"_s;
    const QString close = u"</title>"_s;
    qsizetype pos = 0;
    qsizetype tagEnd = -2;
    qsizetype closing = -2;
    qsizetype lineBreak = -2;
    for (;;) {
        const qsizetype start = html.indexOf(open, pos, Qt::CaseInsensitive);
        if (start < 0)
            return std::nullopt;
        if (tagEnd != -1 && tagEnd < start + open.size())
            tagEnd = html.indexOf(u'>', start + open.size());
        if (tagEnd < 0)
            return std::nullopt;
        if (closing != -1 && closing < tagEnd + 1)
            closing = html.indexOf(close, tagEnd + 1, Qt::CaseInsensitive);
        if (closing < 0)
            return std::nullopt;
        if (lineBreak < tagEnd + 1 && lineBreak != html.size()) {
            lineBreak = tagEnd + 1;
            while (lineBreak < html.size() && !isLineTerminator(html.at(lineBreak)))
                ++lineBreak;
        }
        if (lineBreak >= closing) {
            const QString title = decodeEntities(replaceTags(html.mid(start, closing + close.size() - start))).trimmed();
            if (title.isEmpty())
                return std::nullopt;
            return title;
        }
        pos = start + 1;
    }
}

QString HtmlTextConverter::plainText(const QString& html)
{
    QString text = html;
    for (const char16_t* name : removedElements)
        text = removeElements(text, QString::fromUtf16(name));
    text = removeComments(text);
    if (auto part = mainPart(text))
        text = std::move(*part);

    static const QRegularExpression blockEnd(u"</(p|div|section|article|li|tr|h[1-6])>"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lineBreak(u"<br\\s*/?>"_s, QRegularExpression::CaseInsensitiveOption |
                                                                    QRegularExpression::UseUnicodePropertiesOption);
    text.replace(blockEnd, u"\n"_s);
    text.replace(lineBreak, u"\n"_s);
    text = replaceTags(text);
    text = decodeEntities(text);
    return joinedLines(text);
}

QString HtmlTextConverter::decodeEntities(const QString& text)
{
    struct Entity {
        QStringView name;  // between '&' and ';', in lower case
        QStringView replacement;
    };
    static constexpr std::array<Entity, 14> entities{{
        {u"nbsp", u" "},
        {u"lt", u"<"},
        {u"gt", u">"},
        {u"quot", u"\""},
        {u"#39", u"'"},
        {u"apos", u"'"},
        {u"mdash", u"\u2014"},
        {u"ndash", u"\u2013"},
        {u"hellip", u"\u2026"},
        {u"rsquo", u"\u2019"},
        {u"lsquo", u"\u2018"},
        {u"ldquo", u"\u201C"},
        {u"rdquo", u"\u201D"},
        {u"amp", u"&"},
    }};
    constexpr qsizetype longestName = 6;

    qsizetype pos = text.indexOf(u'&');
    if (pos < 0)
        return text;
    // One forward scan. What a replacement writes is never looked at again, so "&amp;lt;" gives the
    // text "&lt;", not "<": the same as decoding "&amp;" after every other entity.
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (pos >= 0) {
        const qsizetype semicolon = pos + 1 + longestName < text.size()
            ? QStringView(text).mid(pos + 1, longestName + 1).indexOf(u';')
            : QStringView(text).mid(pos + 1).indexOf(u';');
        qsizetype next = pos + 1;
        if (semicolon > 0) {
            const QStringView name = QStringView(text).mid(pos + 1, semicolon);
            for (const Entity& entity : entities) {
                if (name.size() == entity.name.size() && isAsciiCaseInsensitiveEqual(name, entity.name)) {
                    out.append(QStringView(text).mid(copied, pos - copied));
                    out.append(entity.replacement);
                    copied = next = pos + 1 + semicolon + 1;
                    break;
                }
            }
        }
        pos = text.indexOf(u'&', next);
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

bool HtmlTextConverter::looksLikeBotWall(const QString& title, const QString& text)
{
    static const std::array phrases{
        u"access to this page has been denied"_s,
        u"press & hold"_s,
        u"press and hold"_s,
        u"verify you are a human"_s,
        u"are you a robot"_s,
        u"captcha"_s,
        u"perimeterx"_s,
        u"px-captcha"_s,
        u"enable javascript and cookies"_s,
        u"checking your browser"_s,
        u"attention required"_s,
        u"request blocked"_s,
        u"bot detection"_s,
    };
    const QString examined = (title + u' ' + TextLimits::firstCharacters(text, botWallExaminedCharacters)).toLower();
    for (const QString& phrase : phrases) {
        if (examined.contains(phrase))
            return true;
    }
    return false;
}

QString HtmlTextConverter::replaceTags(const QString& text)
{
    // "<" followed by at least one character that is not ">" and then ">". The next '>' is found
    // once and reused for every '<' before it, so a text of many '<' without '>' stays linear.
    QString out;
    qsizetype copied = 0;
    qsizetype nextClose = -2;
    qsizetype pos = text.indexOf(u'<');
    while (pos >= 0) {
        if (nextClose != -1 && nextClose <= pos)
            nextClose = text.indexOf(u'>', pos + 1);
        if (nextClose < 0)
            break;
        if (nextClose == pos + 1) {  // "<>" is no tag
            pos = text.indexOf(u'<', pos + 1);
            continue;
        }
        if (out.isEmpty())
            out.reserve(text.size());
        out.append(QStringView(text).mid(copied, pos - copied));
        out.append(u' ');
        copied = nextClose + 1;
        pos = text.indexOf(u'<', copied);
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

