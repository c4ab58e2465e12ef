#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

// The progress row of one assistant reply while it is on its way: dots while nothing has arrived,
// "Thinking…" while the model reasons, then nothing once text streams or the reply has ended.
// A pure value: next() gives the state that follows a signal, label() the row's text for the time
// elapsed since `since`. It holds no timer.
class ReplyIndicator {
public:
    enum class Kind { dots, thinking, streaming, done, cancelled };

    // What the chat session tells an indicator about its reply.
    class Signal {
    public:
        enum class Kind { emptiedAgain, thinking, text, finished, cancelled, failed };

        // A retraction left the reply empty again; `since` is the turn's start.
        static Signal emptiedAgain(QDateTime since) { return Signal(Kind::emptiedAgain, std::move(since)); }
        static Signal thinking() { return Signal(Kind::thinking); }
        static Signal text() { return Signal(Kind::text); }
        static Signal finished() { return Signal(Kind::finished); }
        static Signal cancelled() { return Signal(Kind::cancelled); }
        static Signal failed() { return Signal(Kind::failed); }

        Kind kind() const { return m_kind; }
        // The instant of emptiedAgain; null for the other signals.
        const QDateTime& since() const { return m_since; }

        friend bool operator==(const Signal&, const Signal&) = default;

    private:
        explicit Signal(Kind kind, QDateTime since = {}) : m_kind(kind), m_since(std::move(since)) {}
        Kind m_kind;
        QDateTime m_since;
    };

    // The row's text and, when present, the whole seconds shown after it with "s".
    struct Label {
        std::optional<QString> text;
        std::optional<qint64> seconds;
        friend bool operator==(const Label&, const Label&) = default;
    };

    static ReplyIndicator dots(QDateTime since) { return ReplyIndicator(Kind::dots, std::move(since)); }
    static ReplyIndicator thinking(QDateTime since) { return ReplyIndicator(Kind::thinking, std::move(since)); }
    static ReplyIndicator streaming() { return ReplyIndicator(Kind::streaming); }
    static ReplyIndicator done() { return ReplyIndicator(Kind::done); }
    static ReplyIndicator cancelled() { return ReplyIndicator(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    // Where the wait is counted from (dots and thinking); null for the other states.
    const QDateTime& since() const { return m_since; }

    // The state after `signal`. done and cancelled are final; text always streams; thinking only
    // changes dots and keeps its instant; emptiedAgain only turns streaming back into dots.
    ReplyIndicator next(const Signal& signal) const;

    // The row for `elapsedSeconds` since `since` (negative or not a number counts as 0): nothing
    // for streaming, done and cancelled; "Thinking…" (seconds from 1 on) while thinking; for dots
    // nothing below 5 seconds, then a text that changes at 5, 14, 24 and 40 seconds.
    std::optional<Label> label(double elapsedSeconds) const;

    friend bool operator==(const ReplyIndicator&, const ReplyIndicator&) = default;

private:
    explicit ReplyIndicator(Kind kind, QDateTime since = {}) : m_kind(kind), m_since(std::move(since)) {}
    Kind m_kind;
    QDateTime m_since;
};
