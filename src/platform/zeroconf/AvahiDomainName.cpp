/*
 * Converts between the escaped text form of domain names and plain strings. labels() does the
 * parsing in one pass over the bytes, hostName() joins its result for display, and escaped() goes
 * the other way. Work is done on bytes until a label is complete, because one letter may be spread
 * over several escapes.
 */
#include "platform/zeroconf/AvahiDomainName.h"

namespace AvahiDomainName {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether `bytes` is UTF-8 as the daemon checks it: Qt replaces every invalid, overlong or surrogate
// sequence on reading, so only valid text reads back as the same bytes.
bool isValidUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

std::optional<QStringList> labels(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > maximumTextBytes)
        return std::nullopt;
    QStringList result;
    QByteArray label;
    qsizetype i = 0;
    const qsizetype end = text.size();
    auto finishLabel = [&]() -> bool {
        // The empty check rejects a leading dot and two dots in a row, as in "a..b".
        if (label.isEmpty() || !isValidUtf8(label))
            return false;
        result.append(QString::fromUtf8(label));
        label.clear();
        return true;
    };
    while (i < end) {
        const char c = text[i];
        if (c == '.') {
            if (!finishLabel())
                return std::nullopt;
            ++i;
            continue;
        }
        char byte = c;
        if (c == '\\') {
            if (i + 1 >= end)
                return std::nullopt;
            const char next = text[i + 1];
            if (next == '.' || next == '\\') {
                // An escaped dot joins the label instead of ending it.
                byte = next;
                i += 2;
            } else if (i + 3 < end && isDigit(next) && isDigit(text[i + 2]) && isDigit(text[i + 3])) {
                // "\195" gives 1*100 + 9*10 + 5 = 195, one byte; with "\188" after it the label
                // holds the two bytes of "ü".
                const int value = (next - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
                if (value == 0 || value > 255)
                    return std::nullopt;
                byte = char(value);
                i += 4;
            } else {
                return std::nullopt;
            }
        } else {
            if (c == '\0')
                return std::nullopt;
            ++i;
        }
        // Checked before the append, so 63 bytes fit and one more fails. An escape counts as the
        // single byte it stands for.
        if (label.size() == maximumLabelBytes)
            return std::nullopt;
        label.append(byte);
    }
    // A name that ends in a dot (the root) has finished its last label already.
    if (!label.isEmpty() && !finishLabel())
        return std::nullopt;
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<QString> hostName(QByteArrayView text)
{
    const std::optional<QStringList> parts = labels(text);
    if (!parts)
        return std::nullopt;
    // "a\.b.local" has the labels "a.b" and "local"; joined, it would read as three labels.
    for (const QString& part : *parts) {
        if (part.contains(u'.'))
            return std::nullopt;
    }
    return parts->join(u'.');
}

QByteArray escaped(const QString& hostName)
{
    QByteArray text;
    const QStringList parts = hostName.split(u'.');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text.append('.');
        // Every byte of a multi-byte UTF-8 letter is above 127, so this comparison cannot hit the
        // middle of a letter.
        for (const char byte : parts.at(i).toUtf8()) {
            if (byte == '\\' || byte == '.')
                text.append('\\');
            text.append(byte);
        }
    }
    return text;
}

}  // namespace AvahiDomainName
