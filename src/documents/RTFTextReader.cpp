#include "documents/RTFTextReader.h"

#include "support/Encoding.h"

#include <QtCore/QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace RTFTextReader {

namespace {

// Groups nested deeper than this are read as part of the group that holds them, so that a run of
// opening braces cannot make the reader keep one state per byte.
constexpr std::size_t maximumGroupDepth = 1024;
// Control words are at most 32 letters long; longer runs of letters are read and their tail ignored.
constexpr std::size_t maximumWordLength = 32;
// A parameter keeps at most this many digits; further digits are read and ignored.
constexpr int maximumParameterDigits = 10;

// Windows code page 1252 from 0x80 to 0x9F; the other bytes are the same as ISO Latin-1. Bytes
// that the code page leaves undefined stay as the control character of that value.
constexpr std::array<char16_t, 32> windows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Groups whose content is never visible text.
bool isHiddenDestination(std::string_view word)
{
    static constexpr std::string_view hidden[] = {
        "fonttbl",   "colortbl",  "stylesheet",  "info",      "pict",       "objdata",      "themedata",
        "colorschememapping", "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl",
        "revtbl",    "filetbl",   "generator",   "xmlnstbl",  "fldinst",    "pgdsctbl",     "nonshppict",
        "header",    "headerl",   "headerr",     "headerf",   "footer",     "footerl",      "footerr",
        "footerf",   "ftnsep",    "ftnsepc",     "ftncn",     "aftnsep",    "aftnsepc",     "aftncn",
        "bkmkstart", "bkmkend",   "docvar",      "xe",        "tc",         "protusertbl",  "mmathPr",
        "userprops", "passwordhash", "template",  "defchp",    "defpap",     "shpinst",
    };
    return std::find(std::begin(hidden), std::end(hidden), word) != std::end(hidden);
}

// Control words that stand for one character of text.
std::optional<char16_t> characterWord(std::string_view word)
{
    struct Entry {
        std::string_view word;
        char16_t character;
    };
    static constexpr Entry entries[] = {
        {"par", u'\n'},         {"line", u'\n'},        {"sect", u'\n'},        {"page", u'\n'},
        {"row", u'\n'},         {"tab", u'\t'},         {"cell", u'\t'},        {"nestcell", u'\t'},
        {"emdash", u'\u2014'},  {"endash", u'\u2013'},  {"emspace", u'\u2003'}, {"enspace", u'\u2002'},
        {"qmspace", u'\u2005'}, {"bullet", u'\u2022'},  {"lquote", u'\u2018'},  {"rquote", u'\u2019'},
        {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"zwj", u'\u200D'}, {"zwnj", u'\u200C'},
        {"ltrmark", u'\u200E'}, {"rtlmark", u'\u200F'},
    };
    for (const Entry& entry : entries) {
        if (entry.word == word)
            return entry.character;
    }
    return std::nullopt;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Group {
    bool hidden = false;  // the group's text is not shown
    int fallbackLength = 1;  // \ucN: characters that stand in for each \uN that follows
};

class Reader {
public:
    explicit Reader(const QByteArray& rtf) : m_data(rtf.constData()), m_size(std::size_t(rtf.size())) {}

    QString read(std::size_t start)
    {
        m_groups.push_back(Group{});
        std::size_t i = start + 1;  // past the root group's "{"
        while (i < m_size) {
            const char c = m_data[i];
            if (c == '{') {
                ++i;
                openGroup();
            } else if (c == '}') {
                ++i;
                if (!closeGroup())
                    break;  // the document's root group ended; anything after it is not read
            } else if (c == '\\') {
                i = readControl(i + 1);
            } else if (c == '\r' || c == '\n') {
                ++i;  // raw line ends in RTF are not text
            } else {
                ++i;
                textByte(static_cast<unsigned char>(c));
            }
        }
        flushBytes();
        return m_text;
    }

private:
    Group& group() { return m_groups.back(); }

    void openGroup()
    {
        m_fallbackToSkip = 0;
        if (m_groups.size() >= maximumGroupDepth) {
            ++m_overflowDepth;
            return;
        }
        m_groups.push_back(m_groups.back());
    }

    // False when the root group closed.
    bool closeGroup()
    {
        m_fallbackToSkip = 0;
        if (m_overflowDepth > 0) {
            --m_overflowDepth;
            return true;
        }
        if (m_groups.size() <= 1)
            return false;
        // Bytes of a code page are decoded with the formatting of the group they were written in.
        flushBytes();
        m_groups.pop_back();
        return true;
    }

    // Reads the control word or symbol after a backslash at `i`; returns where reading goes on.
    std::size_t readControl(std::size_t i)
    {
        if (i >= m_size)
            return i;
        const char c = m_data[i];
        if (isLetter(c)) {
            const std::size_t begin = i;
            while (i < m_size && isLetter(m_data[i]))
                ++i;
            const std::string_view word(m_data + begin, std::min(i - begin, maximumWordLength));
            std::optional<std::int64_t> parameter;
            if (i < m_size && (isDigit(m_data[i]) || (m_data[i] == '-' && i + 1 < m_size && isDigit(m_data[i + 1])))) {
                const bool negative = m_data[i] == '-';
                if (negative)
                    ++i;
                std::int64_t value = 0;
                int digits = 0;
                while (i < m_size && isDigit(m_data[i])) {
                    if (digits++ < maximumParameterDigits)
                        value = value * 10 + (m_data[i] - '0');
                    ++i;
                }
                parameter = negative ? -value : value;
            }
            if (i < m_size && m_data[i] == ' ')
                ++i;  // the delimiting space belongs to the control word
            return controlWord(word, parameter, i);
        }
        ++i;
        switch (c) {
        case '\'': {
            if (i + 1 < m_size && Hex::digitValue(m_data[i]) >= 0 && Hex::digitValue(m_data[i + 1]) >= 0) {
                const auto byte = static_cast<unsigned char>(Hex::digitValue(m_data[i]) * 16 + Hex::digitValue(m_data[i + 1]));
                textByte(byte);
                return i + 2;
            }
            return i;
        }
        case '*':
            group().hidden = true;
            return i;
        case '\\':
        case '{':
        case '}':
            textCharacter(char16_t(c));
            return i;
        case '~':
            textCharacter(u'\u00A0');
            return i;
        case '_':
            textCharacter(u'\u2011');
            return i;
        case '\r':
        case '\n':
            textCharacter(u'\n');  // a backslash before a line end is a paragraph break
            return i;
        default:
            // \- (optional hyphen), \| and other symbols show nothing; they still count as one
            // character of a Unicode fallback.
            skipOrCount();
            return i;
        }
    }

    std::size_t controlWord(std::string_view word, std::optional<std::int64_t> parameter, std::size_t next)
    {
        if (word == "bin") {
            // Binary data: its bytes are never text, whatever they hold.
            const std::int64_t length = std::max<std::int64_t>(0, parameter.value_or(0));
            const std::size_t remaining = m_size - next;
            return next + std::size_t(std::min<std::int64_t>(length, std::int64_t(remaining)));
        }
        if (word == "uc") {
            group().fallbackLength = int(std::clamp<std::int64_t>(parameter.value_or(1), 0, 255));
            return next;
        }
        if (word == "ansicpg") {
            flushBytes();
            m_codePage = int(std::clamp<std::int64_t>(parameter.value_or(1252), 0, 65535));
            m_decoder.reset();
            return next;
        }
        if (isHiddenDestination(word)) {
            group().hidden = true;
            return next;
        }
        if (word == "u") {
            if (!parameter) {
                skipOrCount();
                return next;
            }
            // A signed 16-bit value: negative numbers stand for the code units above 32767.
            const auto unit = char16_t(std::uint16_t(*parameter & 0xFFFF));
            if (unit != 0)
                textCharacter(unit);
            m_fallbackToSkip = group().fallbackLength;
            return next;
        }
        if (const std::optional<char16_t> character = characterWord(word)) {
            textCharacter(*character);
            return next;
        }
        skipOrCount();
        return next;
    }

    // A control word or symbol that shows nothing: inside a Unicode fallback it is one of the
    // characters skipped.
    void skipOrCount()
    {
        if (m_fallbackToSkip > 0)
            --m_fallbackToSkip;
    }

    void textByte(unsigned char byte)
    {
        if (m_fallbackToSkip > 0) {
            --m_fallbackToSkip;
            return;
        }
        if (group().hidden)
            return;
        if (byte < 0x20 && byte != '\t')
            return;  // other control bytes are not text
        m_bytes.append(char(byte));
    }

    void textCharacter(char16_t character)
    {
        if (m_fallbackToSkip > 0) {
            --m_fallbackToSkip;
            return;
        }
        if (group().hidden)
            return;
        flushBytes();
        m_text.append(QChar(character));
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        if (m_codePage == 1252 || m_codePage == 0) {
            appendWindows1252(m_bytes);
        } else {
            if (!m_decoder) {
                const QByteArray name = "windows-" + QByteArray::number(m_codePage);
                m_decoder = std::make_unique<QStringDecoder>(name.constData());
            }
            if (m_decoder->isValid())
                m_text.append(m_decoder->decode(m_bytes));
            else
                appendWindows1252(m_bytes);
        }
        m_bytes.clear();
    }

    void appendWindows1252(const QByteArray& bytes)
    {
        for (const char b : bytes) {
            const auto byte = static_cast<unsigned char>(b);
            m_text.append(QChar(byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : char16_t(byte)));
        }
    }

    const char* m_data;
    std::size_t m_size;
    std::vector<Group> m_groups;
    std::size_t m_overflowDepth = 0;
    int m_fallbackToSkip = 0;
    int m_codePage = 1252;
    std::unique_ptr<QStringDecoder> m_decoder;
    QByteArray m_bytes;
    QString m_text;
};

}  // namespace

std::optional<QString> plainText(const QByteArray& rtf)
{
    qsizetype start = 0;
    while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n'))
        ++start;
    if (!QByteArrayView(rtf).sliced(start).startsWith("{\\rtf"))
        return std::nullopt;
    return Reader(rtf).read(std::size_t(start));
}

}  // namespace RTFTextReader
