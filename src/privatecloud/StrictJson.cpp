/*
 * Parses JSON bytes into a tree of values in one forward pass, or throws at the first fault with
 * its byte offset. parse() checks the size and hands the text to a Reader, whose document() reads
 * one value and then insists that nothing but white space is left. The read functions share one
 * position: each starts on the first byte of its item and leaves the position just after the last.
 * Arrays and objects call back into readValue() for their contents, passing their depth along.
 * There is no partial result, since an exception drops whatever was built so far.
 */
#include "StrictJson.h"

#include "support/Encoding.h"

#include <QtCore/QSet>

#include <cstdint>

using Kind = StrictJson::Error::Kind;

// Scans the names in order and uses the index of the match to pick the value, which works because
// the two lists are parallel. A value that is not an object has no names, so the answer is null.
// The pointer refers into this value and must not outlive it.
const StrictJson::Value* StrictJson::Value::member(QStringView key) const
{
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] == key)
            return &m_elements[std::size_t(i)];
    }
    return nullptr;
}

// The message is built here because what() may not throw and must return text that lives as long
// as the error. Parsing "1 2" gives "JSON text refused: trailingData at byte 2".
StrictJson::Error::Error(Kind kind, qsizetype offset)
    : m_kind(kind)
    , m_offset(offset)
    , m_what(QByteArray("JSON text refused: ") + kindName(kind) + " at byte " + QByteArray::number(offset))
{
}

const char* StrictJson::Error::what() const noexcept
{
    return m_what.constData();
}

const char* StrictJson::kindName(Error::Kind kind)
{
    // There is no default case, so a compiler can warn when a new kind is left without a name.
    switch (kind) {
    case Kind::tooLarge:
        return "tooLarge";
    case Kind::tooDeep:
        return "tooDeep";
    case Kind::unexpectedEnd:
        return "unexpectedEnd";
    case Kind::unexpectedCharacter:
        return "unexpectedCharacter";
    case Kind::invalidNumber:
        return "invalidNumber";
    case Kind::invalidUtf8:
        return "invalidUtf8";
    case Kind::invalidEscape:
        return "invalidEscape";
    case Kind::loneSurrogate:
        return "loneSurrogate";
    case Kind::controlCharacter:
        return "controlCharacter";
    case Kind::duplicateKey:
        return "duplicateKey";
    case Kind::trailingData:
        return "trailingData";
    }
    return "unknown";
}

// A recursive-descent reader over the bytes; the recursion is bounded by the depth limit, which is
// checked before a container is entered.
class StrictJson::Reader {
public:
    Reader(QByteArrayView text, int maximumDepth) : m_text(text), m_maximumDepth(maximumDepth) {}

    Value document()
    {
        skipWhiteSpace();
        // Empty or blank text fails in here with unexpectedEnd. Depth 0 means that no container
        // surrounds the value.
        Value value = readValue(0);
        skipWhiteSpace();
        if (m_position != m_text.size())
            throw Error(Kind::trailingData, m_position);
        return value;
    }

private:
    bool atEnd() const { return m_position >= m_text.size(); }
    // The caller must have ruled out the end of the text. The cast matters where char is signed:
    // bytes from 0x80 up would otherwise be negative and fail the range comparisons.
    std::uint8_t peek() const { return std::uint8_t(m_text[m_position]); }

    std::uint8_t next()
    {
        if (atEnd())
            throw Error(Kind::unexpectedEnd, m_position);
        return std::uint8_t(m_text[m_position++]);
    }

    void skipWhiteSpace()
    {
        while (!atEnd()) {
            const std::uint8_t c = peek();
            // These four are the only white space JSON knows. A byte order mark is not skipped, so
            // at the start of the text it ends as unexpectedCharacter in readValue().
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_position;
        }
    }

    void expect(char wanted)
    {
        if (atEnd())
            throw Error(Kind::unexpectedEnd, m_position);
        if (peek() != std::uint8_t(wanted))
            throw Error(Kind::unexpectedCharacter, m_position);
        ++m_position;
    }

    // `depth` is the number of containers already around this value. The outermost array or object
    // therefore gets depth 1, and with a limit of 32 the 33rd nested one is refused. The first
    // byte alone decides which kind of value is read.
    Value readValue(int depth)
    {
        if (atEnd())
            throw Error(Kind::unexpectedEnd, m_position);
        switch (peek()) {
        case '{':
            return readObject(depth + 1);
        case '[':
            return readArray(depth + 1);
        case '"': {
            Value value;
            value.m_type = Value::Type::string;
            value.m_string = readString();
            return value;
        }
        case 't':
            return readLiteral("true", Value::Type::boolean, true);
        case 'f':
            return readLiteral("false", Value::Type::boolean, false);
        case 'n':
            return readLiteral("null", Value::Type::null, false);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return readNumber();
            throw Error(Kind::unexpectedCharacter, m_position);
        }
    }

    // Checks the word byte by byte and does not look past it. "tru" fails with unexpectedEnd at
    // byte 3, while "truex" is read as true and the x is left for the caller, which at top level
    // reports trailingData at byte 4.
    Value readLiteral(const char* word, Value::Type type, bool flag)
    {
        for (const char* c = word; *c; ++c) {
            if (atEnd())
                throw Error(Kind::unexpectedEnd, m_position);
            if (peek() != std::uint8_t(*c))
                throw Error(Kind::unexpectedCharacter, m_position);
            ++m_position;
        }
        Value value;
        value.m_type = type;
        value.m_boolean = flag;
        return value;
    }

    // False at the end of the text, so a number cut short, such as "-" or "1e", is reported as
    // invalidNumber and not as unexpectedEnd.
    bool digitAhead() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }

    // number = [ "-" ] int [ frac ] [ exp ]; int = "0" / digit1-9 *digit; frac = "." 1*digit;
    // exp = ("e" / "E") [ "-" / "+" ] 1*digit
    Value readNumber()
    {
        // Only the form is checked and nothing is converted, so no number is too large or too
        // precise: "1e999" is accepted as text. "01" is refused at byte 1 and "1." at byte 2. The
        // number ends at the first byte that cannot continue it, which the caller then has to
        // accept or refuse.
        const qsizetype start = m_position;
        if (peek() == '-')
            ++m_position;
        if (!digitAhead())
            throw Error(Kind::invalidNumber, m_position);
        if (peek() == '0') {
            ++m_position;
            if (digitAhead())
                throw Error(Kind::invalidNumber, m_position);  // no leading zeros
        } else {
            while (digitAhead())
                ++m_position;
        }
        if (!atEnd() && peek() == '.') {
            ++m_position;
            if (!digitAhead())
                throw Error(Kind::invalidNumber, m_position);
            while (digitAhead())
                ++m_position;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_position;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++m_position;
            if (!digitAhead())
                throw Error(Kind::invalidNumber, m_position);
            while (digitAhead())
                ++m_position;
        }
        Value value;
        value.m_type = Value::Type::number;
        // Copies the characters, so the value stays valid after the input buffer is gone.
        value.m_text = m_text.sliced(start, m_position - start).toByteArray();
        return value;
    }

    int hexDigit()
    {
        // Taken before next() moves on, so the error points at the bad digit itself.
        const qsizetype at = m_position;
        const int value = Hex::digitValue(char(next()));
        if (value < 0)
            throw Error(Kind::invalidEscape, at);
        return value;
    }

    // The four hex digits after "\u".
    char16_t unicodeEscape()
    {
        int value = 0;
        // Four digits give at most 0xFFFF, so the cast loses nothing. For "20ac" the value runs 2,
        // 32, 522, 8364, which is U+20AC.
        for (int i = 0; i < 4; ++i)
            value = value * 16 + hexDigit();
        return char16_t(value);
    }

    // Reads one byte after a lead byte and returns its low six bits. Callers narrow the range for
    // a second byte where the lead demands it. A byte out of range is not consumed, and the error
    // gives its own offset; text that stops here is unexpectedEnd, not invalidUtf8.
    std::uint8_t continuation(std::uint8_t low = 0x80, std::uint8_t high = 0xbf)
    {
        if (atEnd())
            throw Error(Kind::unexpectedEnd, m_position);
        const std::uint8_t c = peek();
        if (c < low || c > high)
            throw Error(Kind::invalidUtf8, m_position);
        ++m_position;
        return c & 0x3f;
    }

    // One well-formed UTF-8 sequence (Unicode table 3-7) whose lead byte `lead` was just read.
    char32_t multiByte(std::uint8_t lead, qsizetype at)
    {
        // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII; they
        // fall through to the throw at the end.
        if (lead >= 0xc2 && lead <= 0xdf)
            return (char32_t(lead & 0x1f) << 6) | continuation();
        if (lead >= 0xe0 && lead <= 0xef) {
            const std::uint8_t low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
            const std::uint8_t high = lead == 0xed ? 0x9f : 0xbf;  // no encoded surrogates
            // Read in a statement of its own because the operands of | have no fixed order, and
            // two calls in one expression could take the bytes in the wrong order. For E2 82 AC
            // the parts are 8192, 128 and 44, which make 8364, or U+20AC.
            const char32_t second = continuation(low, high);
            return (char32_t(lead & 0x0f) << 12) | (second << 6) | continuation();
        }
        if (lead >= 0xf0 && lead <= 0xf4) {
            const std::uint8_t low = lead == 0xf0 ? 0x90 : 0x80;   // no overlong forms
            const std::uint8_t high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing above U+10FFFF
            const char32_t second = continuation(low, high);
            const char32_t third = continuation();
            return (char32_t(lead & 0x07) << 18) | (second << 12) | (third << 6) | continuation();
        }
        // Reached for 0x80 to 0xc1 and for 0xf5 to 0xff, none of which can begin a sequence; the
        // offset is that of the lead byte.
        throw Error(Kind::invalidUtf8, at);
    }

    // Reads object keys as well as string values. The caller must have seen the opening quotation
    // mark, which is skipped unchecked.
    QString readString()
    {
        ++m_position;  // the opening quotation mark
        QString out;
        for (;;) {
            // Start of the current character or escape. Several errors below report this offset,
            // so a bad escape is located at its backslash.
            const qsizetype at = m_position;
            const std::uint8_t c = next();
            if (c == '"')
                return out;
            if (c < 0x20)
                throw Error(Kind::controlCharacter, at);
            if (c < 0x80 && c != '\\') {
                out.append(QChar(char16_t(c)));
                continue;
            }
            if (c >= 0x80) {
                const char32_t codePoint = multiByte(c, at);
                out.append(QChar::fromUcs4(codePoint));
                continue;
            }
            const std::uint8_t escape = next();
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.append(QChar(char16_t(escape)));
                break;
            case 'b':
                out.append(QChar(u'\b'));
                break;
            case 'f':
                out.append(QChar(u'\f'));
                break;
            case 'n':
                out.append(QChar(u'\n'));
                break;
            case 'r':
                out.append(QChar(u'\r'));
                break;
            case 't':
                out.append(QChar(u'\t'));
                break;
            case 'u': {
                const char16_t unit = unicodeEscape();
                // A high half consumes its partner below, so a low half met here has nothing
                // before it to belong to.
                if (QChar::isLowSurrogate(unit))
                    throw Error(Kind::loneSurrogate, at);
                if (QChar::isHighSurrogate(unit)) {
                    // The low half must follow at once as its own escape.
                    if (m_text.size() - m_position < 2 || m_text[m_position] != '\\'
                        || m_text[m_position + 1] != 'u')
                        throw Error(Kind::loneSurrogate, at);
                    m_position += 2;
                    const char16_t low = unicodeEscape();
                    if (!QChar::isLowSurrogate(low))
                        throw Error(Kind::loneSurrogate, at);
                    out.append(QChar(unit));
                    out.append(QChar(low));
                } else {
                    out.append(QChar(unit));
                }
                break;
            }
            default:
                throw Error(Kind::invalidEscape, at);
            }
        }
    }

    void enter(int depth, qsizetype at) const
    {
        if (depth > m_maximumDepth)
            throw Error(Kind::tooDeep, at);
    }

    Value readArray(int depth)
    {
        enter(depth, m_position);
        ++m_position;  // "["
        Value value;
        value.m_type = Value::Type::array;
        skipWhiteSpace();
        // The empty array is settled before the loop, because after a comma a value is required:
        // in "[1,]" the closing bracket reaches readValue() and is refused at byte 3.
        if (!atEnd() && peek() == ']') {
            ++m_position;
            return value;
        }
        for (;;) {
            skipWhiteSpace();
            value.m_elements.push_back(readValue(depth));
            skipWhiteSpace();
            if (atEnd())
                throw Error(Kind::unexpectedEnd, m_position);
            if (peek() == ']') {
                ++m_position;
                return value;
            }
            // Only a comma may follow an element once the closing bracket is ruled out, so "[1 2]"
            // fails here.
            expect(',');
        }
    }

    Value readObject(int depth)
    {
        enter(depth, m_position);
        ++m_position;  // "{"
        Value value;
        value.m_type = Value::Type::object;
        // Holds the unescaped names seen so far, which spares a scan of all earlier keys for each
        // new one.
        QSet<QString> seen;
        skipWhiteSpace();
        if (!atEnd() && peek() == '}') {
            ++m_position;
            return value;
        }
        for (;;) {
            skipWhiteSpace();
            const qsizetype keyAt = m_position;
            if (atEnd())
                throw Error(Kind::unexpectedEnd, m_position);
            // Also refuses a comma before the closing brace, since another key must follow it.
            if (peek() != '"')
                throw Error(Kind::unexpectedCharacter, m_position);
            QString key = readString();
            if (seen.contains(key))
                throw Error(Kind::duplicateKey, keyAt);
            seen.insert(key);
            skipWhiteSpace();
            expect(':');
            skipWhiteSpace();
            // Value and name are added once each per member, so index i means the same member in
            // both lists; member() depends on this.
            value.m_elements.push_back(readValue(depth));
            value.m_keys.append(std::move(key));
            skipWhiteSpace();
            if (atEnd())
                throw Error(Kind::unexpectedEnd, m_position);
            if (peek() == '}') {
                ++m_position;
                return value;
            }
            expect(',');
        }
    }

    // A view, not a copy: the caller's bytes must stay in place while the Reader runs. parse()
    // uses the Reader only within its own call.
    QByteArrayView m_text;
    qsizetype m_position = 0;
    int m_maximumDepth;
};

StrictJson::Value StrictJson::parse(QByteArrayView text)
{
    return parse(text, Limits{});
}

StrictJson::Value StrictJson::parse(QByteArrayView text, const Limits& limits)
{
    // Text of exactly the maximum size passes. The reported offset is the limit itself, the index
    // of the first byte too many, and no byte has been read by then.
    if (text.size() > limits.maximumBytes)
        throw Error(Kind::tooLarge, limits.maximumBytes);
    return Reader(text, limits.maximumDepth).document();
}
