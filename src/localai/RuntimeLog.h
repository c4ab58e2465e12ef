#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <mutex>

// The runtime's own words: everything a runtime child writes to its output and error streams, kept
// in a file of its own ("local-ai-runtime.log" beside the setup log, mode 0600), started afresh
// with each runtime started. The file never grows past its limit: once a chunk would take it
// there, only its newest lines are kept, so the runtime's last line is always in it. The chunks
// reach the file in order on one background thread; the last line is also kept in memory, for
// the sentence that reports a runtime that ended.
class RuntimeLog {
public:
    static constexpr qint64 defaultMaximumBytes = 1 << 20;

    // Starts the log at `path` afresh (emptied, or made with mode 0600); an empty path keeps
    // nothing on disk, only the last line. The file is written on the background thread.
    explicit RuntimeLog(QString path, qint64 maximumBytes = defaultMaximumBytes);
    ~RuntimeLog();
    RuntimeLog(const RuntimeLog&) = delete;
    RuntimeLog& operator=(const RuntimeLog&) = delete;

    const QString& path() const { return m_path; }

    // Adds a chunk of the runtime's output; returns at once. The chunks of one log must come from
    // one thread at a time (the main thread, which owns the child).
    void append(const QByteArray& chunk);

    // Writes nothing more of this runtime to disk: its file is closed, and isForgotten() tells the
    // setup log to take none of its lines or its end either. For a runtime that goes on after its
    // logs were deleted. The last line is still kept in memory.
    void forget();
    bool isForgotten() const { return m_forgotten.load(); }

    // The runtime's last line that holds more than blanks (a line still without its line feed
    // counts), as it can be quoted to the user; empty when it wrote none. Any thread.
    QString lastLine() const;

    // `text` as a sentence may quote it: without control and formatting characters or terminal
    // colour sequences, its blanks run together, trimmed, and cut to `limit` characters with an
    // ellipsis.
    static QString quotable(const QString& text, qsizetype limit = quotedCharactersKept);
    static constexpr qsizetype quotedCharactersKept = 160;

    // Waits until every chunk handed over so far, of every log, is on disk (tests).
    static void flush();

private:
    struct File;
    QString m_path;
    std::shared_ptr<File> m_file;
    std::atomic<bool> m_forgotten = false;

    mutable std::mutex m_mutex;  // guards the two lines below
    QByteArray m_lastLine;       // the last complete line that held more than blanks
    QByteArray m_openLine;       // the line still arriving (its first bytes only, up to a limit)
};
