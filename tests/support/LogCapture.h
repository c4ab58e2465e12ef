#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The lines written to one log category (matched by the end of its name, "ai-provider" by
// default) while the capture lives. Lines from worker threads are welcome: a line that arrives
// while a capture is set up or torn down waits, so it never reaches a capture that is gone.
class LogCapture {
public:
    explicit LogCapture(QByteArray categorySuffix = QByteArrayLiteral("ai-provider"))
        : m_categorySuffix(std::move(categorySuffix))
    {
        const std::lock_guard lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        const std::lock_guard lock(mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        const std::lock_guard lock(mutex());
        return m_lines;
    }
    // Whether a line contains `text`.
    bool contains(const QString& text) const
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); });
    }

    // Blocks the calling thread until a line matches, for at most `limit`; whether one did. For
    // lines written on another thread while this one holds back its events.
    bool waitForLine(const std::function<bool(const QString&)>& matches, std::chrono::milliseconds limit) const
    {
        std::unique_lock lock(mutex());
        return added().wait_for(lock, limit,
                                [&] { return std::any_of(m_lines.begin(), m_lines.end(), matches); });
    }

private:
    static std::condition_variable& added()
    {
        static std::condition_variable condition;
        return condition;
    }
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        const std::lock_guard lock(mutex());
        LogCapture* self = current();
        if (self && context.category && QByteArray(context.category).endsWith(self->m_categorySuffix)) {
            self->m_lines.append(message);
            added().notify_all();
        }
    }

    QByteArray m_categorySuffix;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
