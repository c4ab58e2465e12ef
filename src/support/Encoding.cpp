/*
 * Converts bytes to and from base64 and hexadecimal text. The byte overloads do the work: the
 * string encoders widen their result, and the QStringView decoders first narrow the text through
 * asciiBytes. Base64 decoding looks characters up in tables inverted at compile time from the
 * alphabets the encoder uses, so both directions agree. A decoder that meets bad input returns
 * nullopt and drops what it had written, while empty text decodes to an empty array.
 */
#include "support/Encoding.h"

#include <array>

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: the entry for a character holds its six-bit value ('A' gives 0), and -1
// marks everything else, including '='. With 256 entries, an unsigned char index needs no range
// check.
constexpr std::array<std::int8_t, 256> reverseTable(const char* alphabet)
{
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kStandardReverse = reverseTable(kStandard);
constexpr auto kUrlReverse = reverseTable(kUrl);

// Narrows UTF-16 text to bytes; any character above 0x7f cannot belong to either codec.
std::optional<QByteArray> asciiBytes(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Must come before the narrowing below: U+0141 cut to eight bits would become 0x41, an
        // 'A', and pass as valid.
        if (c > 0x7f)
            return std::nullopt;
        out[i] = char(c);
    }
    return out;
}

}  // namespace

namespace Base64 {

QByteArray encode(QByteArrayView bytes, Alphabet alphabet)
{
    const char* table = alphabet == Alphabet::standard ? kStandard : kUrl;
    const bool pad = alphabet == Alphabet::standard;
    const qsizetype whole = bytes.size() / 3;
    const qsizetype rest = bytes.size() - whole * 3;
    // One or two left-over bytes fill a whole group of four when padded, or two or three
    // characters when not. Five bytes give 4 + 4 = 8 characters in standard form and 4 + 3 = 7 in
    // url form.
    const qsizetype tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
    // Written into a buffer of the final size: this runs for every sealed string.
    QByteArray out(whole * 4 + tail, Qt::Uninitialized);
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Three bytes are packed into 24 bits and read back as four six-bit indexes, highest first:
    // "Man" (4d 61 6e) gives 19, 22, 5, 46, which is "TWFu".
    for (qsizetype i = 0; i < whole; ++i, p += 3) {
        const unsigned v = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
        *o++ = table[(v >> 18) & 63];
        *o++ = table[(v >> 12) & 63];
        *o++ = table[(v >> 6) & 63];
        *o++ = table[v & 63];
    }
    if (rest == 1) {
        // The single byte sits at the top of the 24 bits, so the second character ends in four
        // zero bits, which decode checks for. 0x4d gives 19 and 16, "TQ==" or unpadded "TQ".
        const unsigned v = unsigned(p[0]) << 16;
        *o++ = table[(v >> 18) & 63];
        *o++ = table[(v >> 12) & 63];
        if (pad) {
            *o++ = '=';
            *o++ = '=';
        }
    } else if (rest == 2) {
        const unsigned v = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8);
        *o++ = table[(v >> 18) & 63];
        *o++ = table[(v >> 12) & 63];
        *o++ = table[(v >> 6) & 63];
        if (pad)
            *o++ = '=';
    }
    return out;
}

QString encodeToString(QByteArrayView bytes, Alphabet alphabet)
{
    return QString::fromLatin1(encode(bytes, alphabet));
}

std::optional<QByteArray> decode(QByteArrayView text, Alphabet alphabet)
{
    const auto& reverse = alphabet == Alphabet::standard ? kStandardReverse : kUrlReverse;
    qsizetype length = text.size();
    qsizetype padding = 0;
    if (alphabet == Alphabet::standard) {
        if (length % 4 != 0)
            return std::nullopt;
        while (padding < 2 && length > 0 && text[length - 1] == '=') {
            --length;
            ++padding;
        }
    } else if (length % 4 == 1) {
        // One character beyond the groups of four carries six bits, less than a byte, so no input
        // encodes to such a length.
        return std::nullopt;
    }
    const qsizetype tail = length % 4;
    if (alphabet == Alphabet::standard && tail != 0 && tail + padding != 4)
        return std::nullopt;

    // Rounding down gives exactly the number of bytes the loop writes: two characters (12 bits)
    // hold one byte, three (18 bits) hold two.
    QByteArray out(length * 6 / 8, Qt::Uninitialized);
    char* o = out.data();
    unsigned buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const std::int8_t v = reverse[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return std::nullopt;  // also catches '=' inside the text and a third '='
        // Bits already written out are not cleared; they move up and fall off the top of the
        // unsigned value, while `bits` counts the low ones still waiting. Over four characters
        // that count goes 6, 12 less 8, 10 less 8, 8 less 8, ending at zero.
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char((buffer >> bits) & 0xff);
        }
    }
    // Leftover bits must be zero: otherwise the text is not the canonical form of its bytes.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> decode(QStringView text, Alphabet alphabet)
{
    const auto bytes = asciiBytes(text);
    return bytes ? decode(QByteArrayView(*bytes), alphabet) : std::nullopt;
}

}  // namespace Base64

namespace Hex {

QByteArray encode(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QByteArray out(bytes.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Made unsigned first, since a negative char would give a negative index into `digits`.
        // 0xaf becomes 'a' and 'f'.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

QString encodeToString(QByteArrayView bytes) { return QString::fromLatin1(encode(bytes)); }

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QByteArray> decode(QByteArrayView text)
{
    // With odd lengths gone, index 2 * i + 1 below stays inside the text.
    if (text.size() % 2 != 0)
        return std::nullopt;
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = digitValue(text[2 * i]);
        const int lo = digitValue(text[2 * i + 1]);
        // Checked before the two are joined, because -1 would otherwise spread its set bits over
        // the byte. "4F" gives 4 and 15, so 0x4f.
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = char((hi << 4) | lo);
    }
    return out;
}

std::optional<QByteArray> decode(QStringView text)
{
    const auto bytes = asciiBytes(text);
    return bytes ? decode(QByteArrayView(*bytes)) : std::nullopt;
}

}  // namespace Hex
