/*
 * Cuts each piece at its line feeds and carries the unfinished tail over to the next call. Length
 * is checked before bytes are copied, so an overlong line is refused without being stored. Once
 * the body has ended, the caller collects the remaining tail with finish().
 */
#include "network/LineSplitter.h"

#include "network/NetworkError.h"

#include <algorithm>
#include <cstring>
#include <utility>

LineSplitter::LineSplitter(qsizetype maximumLineLength) : m_maximumLineLength(maximumLineLength) {}

void LineSplitter::checkLength(qsizetype held, bool endsWithCarriageReturn) const
{
    // With a maximum of 10, 11 held bytes ending in a carriage return count as 10 and pass.
    const qsizetype length = endsWithCarriageReturn ? held - 1 : held;
    if (length > m_maximumLineLength)
        throw NetworkError::make(NetworkError::Kind::lineTooLong);
}

void LineSplitter::hold(QByteArrayView bytes)
{
    // The held line grows by doubling, so that a line that arrives in many small pieces is copied
    // a bounded number of times in all.
    const qsizetype needed = m_pending.size() + bytes.size();
    // The cap leaves one byte beyond the maximum for that carriage return; checkLength() has run
    // first, so `needed` never exceeds it.
    if (needed > m_pending.capacity())
        m_pending.reserve(std::min(std::max(needed, 2 * m_pending.capacity()), m_maximumLineLength + 1));
    m_pending.append(bytes);
}

QList<QByteArray> LineSplitter::push(QByteArrayView piece)
{
    if (m_refused)
        throw NetworkError::make(NetworkError::Kind::lineTooLong);
    QList<QByteArray> lines;
    const char* const data = piece.data();
    const qsizetype size = piece.size();
    qsizetype start = 0;
    try {
        while (start < size) {
            const void* found = std::memchr(data + start, '\n', std::size_t(size - start));
            if (!found) {
                // The line goes on in a later piece: hold its bytes, if it may still grow that long.
                const qsizetype rest = size - start;
                checkLength(m_pending.size() + rest, data[size - 1] == '\r');
                hold(QByteArrayView(data + start, rest));
                break;
            }
            const qsizetype feed = static_cast<const char*>(found) - data;
            qsizetype end = feed;
            QByteArray line;
            if (m_pending.isEmpty()) {
                if (end > start && data[end - 1] == '\r')
                    --end;
                checkLength(end - start, false);
                line = QByteArray(data + start, end - start);
            } else {
                // When the line feed opens the piece, the carriage return before it is the last
                // held byte: "ab\r" then "\n" counts as 2.
                checkLength(m_pending.size() + (end - start), end > start ? data[end - 1] == '\r'
                                                                         : m_pending.endsWith('\r'));
                // Emptying the held line here lets the next line of the same piece start afresh.
                line = std::exchange(m_pending, {});
                line.append(data + start, end - start);
                if (line.endsWith('\r'))
                    line.chop(1);
            }
            lines.append(std::move(line));
            start = feed + 1;
        }
    } catch (...) {
        // The refusal is permanent: finish() does not reset it, and with the held bytes gone it
        // returns nothing.
        m_refused = true;
        m_pending.clear();
        throw;
    }
    return lines;
}

std::optional<QByteArray> LineSplitter::finish()
{
    QByteArray last = std::exchange(m_pending, {});
    if (last.endsWith('\r'))
        last.chop(1);
    // A tail of just a carriage return also yields no line.
    if (last.isEmpty())
        return std::nullopt;
    return last;
}
