// Inline Markdown (emphasis, strong emphasis, strikethrough, code spans, links) read by md4c.
//
// md4c is a whole-document parser, while a reply's text pieces need inline syntax only, with
// white space and line breaks kept exactly as written. So the text is handed over with a
// no-break space (U+00A0) in front of every line. md4c then sees one paragraph whose lines can
// neither start a block (heading, quote, list, rule, fence, indented code, setext underline,
// link reference definition, HTML block) nor be blank, while emphasis flanking is unchanged
// (a no-break space counts as white space, as the start of a line does).
//
// The shown characters are then rebuilt from the source itself: every source character that
// md4c reports as text is kept with the attributes of the spans around it; of the characters it
// leaves out (delimiters, brackets, link destinations, escaping backslashes) only the line breaks
// and the spaces at line ends that md4c strips are put back.
#include "rendering/MarkdownRenderer.h"
#include "rendering/TextCharacters.h"

#include <md4c.h>

#include <vector>

namespace MarkdownRenderer {

namespace {

constexpr char16_t lineGuard = 0x00A0;

bool mayHoldMarkup(QStringView text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'*': case u'_': case u'~': case u'`': case u'[': case u']': case u'<': case u'&': case u'\\':
        case u'\0':
            return true;
        default:
            break;
        }
    }
    return false;
}

// The source as UTF-8 with a guard in front of every line, and for every byte the index of the
// source code unit it came from (-1 for the guards).
struct GuardedSource {
    QByteArray bytes;
    std::vector<qsizetype> origin;

    explicit GuardedSource(QStringView text)
    {
        // At most 3 bytes per code unit, plus a 2-byte guard per line (a line has a code unit).
        const qsizetype capacity = 3 * text.size() + 2 * text.size() + 2;
        bytes.resize(capacity);
        origin.resize(std::size_t(capacity));
        char* out = bytes.data();
        qsizetype* from = origin.data();
        const auto put = [&](char byte, qsizetype source) {
            *out++ = byte;
            *from++ = source;
        };
        const auto guard = [&] {
            put(char(0xC2), -1);
            put(char(0xA0), -1);
        };

        bool lineStart = true;
        for (qsizetype i = 0; i < text.size();) {
            if (lineStart)
                guard();
            char32_t c = TextCharacters::codePointAt(text, i);
            const qsizetype units = c > 0xFFFF ? 2 : 1;
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;  // a lone surrogate: stands in as a replacement character
            if (c < 0x80) {
                put(char(c), i);
            } else if (c < 0x800) {
                put(char(0xC0 | (c >> 6)), i);
                put(char(0x80 | (c & 0x3F)), i);
            } else if (c < 0x10000) {
                put(char(0xE0 | (c >> 12)), i);
                put(char(0x80 | ((c >> 6) & 0x3F)), i);
                put(char(0x80 | (c & 0x3F)), i);
            } else {
                put(char(0xF0 | (c >> 18)), i);
                put(char(0x80 | ((c >> 12) & 0x3F)), i);
                put(char(0x80 | ((c >> 6) & 0x3F)), i);
                put(char(0x80 | (c & 0x3F)), i);
            }
            // md4c ends a line at "\n", "\r\n" and a lone "\r".
            lineStart = c == u'\n' || (c == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'));
            i += units;
        }
        if (text.isEmpty() || lineStart)
            guard();
        const qsizetype size = out - bytes.data();
        bytes.truncate(size);
        origin.resize(std::size_t(size));
    }
};

QString decodeEntity(QStringView entity)
{
    // "&name;", "&#123;" or "&#x1F;"
    const QStringView inner = entity.sliced(1, entity.size() - 2);
    if (inner.startsWith(u'#')) {
        bool ok = false;
        uint value = 0;
        if (inner.size() > 1 && (inner[1] == u'x' || inner[1] == u'X'))
            value = inner.sliced(2).toUInt(&ok, 16);
        else
            value = inner.sliced(1).toUInt(&ok, 10);
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        const char32_t codePoint = value;
        return QString::fromUcs4(&codePoint, 1);
    }
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")}, {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")}, {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QString(QChar(0x00A0))},
        {QStringLiteral("copy"), QString(QChar(0x00A9))}, {QStringLiteral("reg"), QString(QChar(0x00AE))},
        {QStringLiteral("trade"), QString(QChar(0x2122))}, {QStringLiteral("hellip"), QString(QChar(0x2026))},
        {QStringLiteral("mdash"), QString(QChar(0x2014))}, {QStringLiteral("ndash"), QString(QChar(0x2013))},
        {QStringLiteral("lsquo"), QString(QChar(0x2018))}, {QStringLiteral("rsquo"), QString(QChar(0x2019))},
        {QStringLiteral("ldquo"), QString(QChar(0x201C))}, {QStringLiteral("rdquo"), QString(QChar(0x201D))},
        {QStringLiteral("times"), QString(QChar(0x00D7))}, {QStringLiteral("divide"), QString(QChar(0x00F7))},
        {QStringLiteral("deg"), QString(QChar(0x00B0))}, {QStringLiteral("plusmn"), QString(QChar(0x00B1))},
        {QStringLiteral("middot"), QString(QChar(0x00B7))}, {QStringLiteral("bull"), QString(QChar(0x2022))},
        {QStringLiteral("euro"), QString(QChar(0x20AC))}, {QStringLiteral("pound"), QString(QChar(0x00A3))},
        {QStringLiteral("yen"), QString(QChar(0x00A5))}, {QStringLiteral("cent"), QString(QChar(0x00A2))},
        {QStringLiteral("sect"), QString(QChar(0x00A7))}, {QStringLiteral("para"), QString(QChar(0x00B6))},
        {QStringLiteral("laquo"), QString(QChar(0x00AB))}, {QStringLiteral("raquo"), QString(QChar(0x00BB))},
    };
    const auto found = named.constFind(inner.toString());
    return found == named.constEnd() ? entity.toString() : found.value();
}

// The link target of a link span, or an empty URL when it is no web link.
QUrl webLink(const MD_ATTRIBUTE& href, const GuardedSource& source)
{
    QString target;
    const char* const begin = source.bytes.constData();
    const char* const end = begin + source.bytes.size();
    for (int piece = 0; href.substr_offsets && href.substr_offsets[piece] < href.size; ++piece) {
        const MD_OFFSET from = href.substr_offsets[piece];
        const MD_OFFSET to = href.substr_offsets[piece + 1];
        const char* const bytes = href.text + from;
        const MD_SIZE size = to - from;
        QString part;
        if (bytes >= begin && bytes + size <= end) {
            // Straight from the source: leave out the line guards.
            QByteArray kept;
            for (MD_SIZE k = 0; k < size; ++k) {
                if (source.origin[std::size_t(bytes - begin) + k] >= 0)
                    kept.append(bytes[k]);
            }
            part = QString::fromUtf8(kept);
        } else {
            part = QString::fromUtf8(bytes, qsizetype(size));
        }
        switch (href.substr_types[piece]) {
        case MD_TEXT_ENTITY:
            target += decodeEntity(part);
            break;
        case MD_TEXT_NULLCHAR:
            target += QChar(0xFFFD);
            break;
        default:
            target += part;
            break;
        }
    }
    const QUrl url(target, QUrl::TolerantMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return {};
    return url;
}

struct Reader {
    QStringView text;
    const GuardedSource& source;
    AttributedString::Attributes current;
    std::vector<QUrl> links;  // open link spans (an empty URL for a link that is no web link)
    int emphasis = 0, strong = 0, code = 0, strikethrough = 0;

    // Per source code unit: whether md4c reported it as text, and with which attributes.
    std::vector<signed char> covered;
    std::vector<int> attributeIndex;
    QList<AttributedString::Attributes> attributeTable;
    // Entities: the source index where one starts, its length, and what it stands for.
    struct Entity { qsizetype start; qsizetype length; QString replacement; };
    std::vector<Entity> entities;

    Reader(QStringView t, const GuardedSource& s)
        : text(t), source(s), covered(std::size_t(t.size()), 0), attributeIndex(std::size_t(t.size()), 0)
    {
        attributeTable.append(AttributedString::Attributes());
    }

    AttributedString::Attributes attributes() const
    {
        AttributedString::Attributes a;
        a.emphasis = emphasis > 0;
        a.strong = strong > 0;
        a.code = code > 0;
        a.strikethrough = strikethrough > 0;
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            if (!it->isEmpty()) {
                a.link = *it;
                break;
            }
        }
        return a;
    }

    int internAttributes()
    {
        const AttributedString::Attributes a = attributes();
        if (a.isPlain())
            return 0;
        if (attributeTable.last() == a)
            return int(attributeTable.size() - 1);
        attributeTable.append(a);
        return int(attributeTable.size() - 1);
    }

    // The source range of `size` bytes at `bytes`, when they lie in the source.
    std::optional<std::pair<qsizetype, qsizetype>> sourceRange(const char* bytes, MD_SIZE size) const
    {
        const char* const begin = source.bytes.constData();
        if (size == 0 || bytes < begin || bytes + size > begin + source.bytes.size())
            return std::nullopt;
        const std::size_t from = std::size_t(bytes - begin);
        qsizetype first = -1;
        qsizetype last = -1;
        for (std::size_t k = from; k < from + size; ++k) {
            const qsizetype origin = source.origin[k];
            if (origin < 0)
                continue;
            if (first < 0)
                first = origin;
            last = origin;
        }
        if (first < 0)
            return std::nullopt;
        // `last` is the first code unit of the last code point: take a surrogate pair whole.
        if (last + 1 < text.size() && text[last].isHighSurrogate() && text[last + 1].isLowSurrogate())
            ++last;
        return std::make_pair(first, last + 1);
    }

    void onText(MD_TEXTTYPE type, const char* bytes, MD_SIZE size)
    {
        const auto range = sourceRange(bytes, size);
        if (!range)
            return;  // line breaks and code-span spaces that md4c makes up: the source has its own
        const int index = internAttributes();
        for (qsizetype i = range->first; i < range->second; ++i) {
            covered[std::size_t(i)] = 1;
            attributeIndex[std::size_t(i)] = index;
        }
        if (type == MD_TEXT_ENTITY) {
            entities.push_back(Entity{range->first, range->second - range->first,
                decodeEntity(text.sliced(range->first, range->second - range->first))});
        } else if (type == MD_TEXT_NULLCHAR) {
            entities.push_back(Entity{range->first, range->second - range->first, QString(QChar(0xFFFD))});
        }
    }

    static int enterBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
    static int leaveBlock(MD_BLOCKTYPE, void*, void*) { return 0; }

    static int enterSpan(MD_SPANTYPE type, void* detail, void* userdata)
    {
        Reader& reader = *static_cast<Reader*>(userdata);
        switch (type) {
        case MD_SPAN_EM: ++reader.emphasis; break;
        case MD_SPAN_STRONG: ++reader.strong; break;
        case MD_SPAN_CODE: ++reader.code; break;
        case MD_SPAN_DEL: ++reader.strikethrough; break;
        case MD_SPAN_A:
            reader.links.push_back(webLink(static_cast<MD_SPAN_A_DETAIL*>(detail)->href, reader.source));
            break;
        default: break;  // an image shows its description as plain text
        }
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE type, void*, void* userdata)
    {
        Reader& reader = *static_cast<Reader*>(userdata);
        switch (type) {
        case MD_SPAN_EM: --reader.emphasis; break;
        case MD_SPAN_STRONG: --reader.strong; break;
        case MD_SPAN_CODE: --reader.code; break;
        case MD_SPAN_DEL: --reader.strikethrough; break;
        case MD_SPAN_A:
            if (!reader.links.empty())
                reader.links.pop_back();
            break;
        default: break;
        }
        return 0;
    }

    static int onTextCallback(MD_TEXTTYPE type, const MD_CHAR* bytes, MD_SIZE size, void* userdata)
    {
        static_cast<Reader*>(userdata)->onText(type, bytes, size);
        return 0;
    }

    bool isLineEnd(qsizetype i) const { return i >= text.size() || text[i] == u'\n' || text[i] == u'\r'; }

    // Whether a character md4c left out is white space it stripped (kept) or markup (dropped).
    bool keepsUncovered(qsizetype i) const
    {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r')
            return true;
        if (c == u'\\')
            return isLineEnd(i + 1);  // a backslash before a line break is no break here: keep it
        if (c != u' ' && c != u'\t')
            return false;
        // Spaces md4c strips at the end of a line (or before a hard break) and at the start.
        qsizetype after = i;
        while (after < text.size() && (text[after] == u' ' || text[after] == u'\t') && !covered[std::size_t(after)])
            ++after;
        if (isLineEnd(after))
            return true;
        qsizetype before = i;
        while (before > 0 && (text[before - 1] == u' ' || text[before - 1] == u'\t') && !covered[std::size_t(before - 1)])
            --before;
        return before == 0 || text[before - 1] == u'\n' || text[before - 1] == u'\r';
    }

    AttributedString result() const
    {
        AttributedString out;
        std::size_t nextEntity = 0;
        qsizetype i = 0;
        while (i < text.size()) {
            if (covered[std::size_t(i)]) {
                const AttributedString::Attributes& a = attributeTable[attributeIndex[std::size_t(i)]];
                if (nextEntity < entities.size() && entities[nextEntity].start == i) {
                    out.append(entities[nextEntity].replacement, a);
                    i += entities[nextEntity].length;
                    ++nextEntity;
                    continue;
                }
                qsizetype end = i + 1;
                while (end < text.size() && covered[std::size_t(end)]
                       && attributeIndex[std::size_t(end)] == attributeIndex[std::size_t(i)]
                       && !(nextEntity < entities.size() && entities[nextEntity].start == end))
                    ++end;
                out.append(text.sliced(i, end - i), a);
                i = end;
                continue;
            }
            if (text[i] == u'\0')
                out.append(u"\uFFFD", gapAttributes(i));  // md4c reports it without a place
            else if (keepsUncovered(i))
                out.append(text.sliced(i, 1), gapAttributes(i));
            ++i;
        }
        return out;
    }

    // A kept white-space character takes the attributes its covered neighbours share.
    AttributedString::Attributes gapAttributes(qsizetype i) const
    {
        qsizetype before = i - 1;
        while (before >= 0 && !covered[std::size_t(before)])
            --before;
        qsizetype after = i + 1;
        while (after < text.size() && !covered[std::size_t(after)])
            ++after;
        if (before < 0 || after >= text.size())
            return {};
        const AttributedString::Attributes& a = attributeTable[attributeIndex[std::size_t(before)]];
        const AttributedString::Attributes& b = attributeTable[attributeIndex[std::size_t(after)]];
        AttributedString::Attributes shared;
        shared.emphasis = a.emphasis && b.emphasis;
        shared.strong = a.strong && b.strong;
        shared.code = a.code && b.code;
        shared.strikethrough = a.strikethrough && b.strikethrough;
        if (a.link == b.link)
            shared.link = a.link;
        return shared;
    }
};

}  // namespace

AttributedString inlineText(QStringView text)
{
    if (!mayHoldMarkup(text))
        return AttributedString(text.toString());

    const GuardedSource source(text);
    Reader reader(text, source);
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Strikethrough on; raw HTML off so tags stay as written; no bare-address links, no tables.
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = &Reader::enterBlock;
    parser.leave_block = &Reader::leaveBlock;
    parser.enter_span = &Reader::enterSpan;
    parser.leave_span = &Reader::leaveSpan;
    parser.text = &Reader::onTextCallback;
    if (md_parse(source.bytes.constData(), MD_SIZE(source.bytes.size()), &parser, &reader) != 0)
        return AttributedString(text.toString());  // the parser gave up: the text as written
    return reader.result();
}

}  // namespace MarkdownRenderer
