#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>

#include <optional>

// Cuts a body that arrives in pieces into lines (server-sent events, newline-delimited JSON). A line
// ends at a line feed; a carriage return just before it is dropped; empty lines count. The lines do
// not depend on where the body was cut.
//
// Each byte is looked at once, however the body is cut: only the bytes of a new piece are searched
// for a line feed, since the held bytes of the unfinished line hold none. A line may grow to a
// maximum length; a longer one is refused as it arrives (NetworkError::lineTooLong), so the bytes
// held never exceed that length.
class LineSplitter {
public:
    // The longest line a streamed body may send unless a request says otherwise.
    static constexpr qsizetype defaultMaximumLineLength = 4 * 1024 * 1024;

    explicit LineSplitter(qsizetype maximumLineLength = defaultMaximumLineLength);

    // Takes the next piece of the body and returns the lines it completes, in order. Throws
    // NetworkError (lineTooLong) once the unfinished line is longer than the maximum; the splitter
    // then takes nothing more.
    QList<QByteArray> push(QByteArrayView piece);

    // The body has ended: its last line when that had no line feed (without a final carriage
    // return), nothing when the body ended with a line feed. The splitter is empty afterwards.
    std::optional<QByteArray> finish();

    // The bytes held for the line not yet ended.
    qsizetype pendingSize() const { return m_pending.size(); }
    qsizetype maximumLineLength() const { return m_maximumLineLength; }

private:
    // Throws when the unfinished line, `held` bytes long, can no longer be a line of allowed length
    // (a carriage return that may still be followed by a line feed does not count).
    void checkLength(qsizetype held, bool endsWithCarriageReturn) const;
    // Adds bytes of the unfinished line.
    void hold(QByteArrayView bytes);

    qsizetype m_maximumLineLength;
    QByteArray m_pending;  // the unfinished line: never holds a line feed
    bool m_refused = false;
};
