#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <optional>
#include <string>

namespace Bench {

// The application's own executable, started as a user starts it but in a home folder of its own
// under the temporary folder: settings, data, cache, runtime and temporary folders all live there,
// so nothing of the user's is read or written and no other running copy answers its single-instance
// check. The settings say onboarding is done, so a start opens the main window. The platform is the
// one of the benchmark's environment (QT_QPA_PLATFORM, DISPLAY), offscreen when none is given; the
// log goes to a pipe the benchmark reads.
//
// The home folder lives as long as the object, so a second start finds what the first one made
// (the data key, the store), as a user's second start does.
class LaunchedApplication {
public:
    // The log line the main window's first showing writes.
    static constexpr char16_t mainWindowShownLine[] = u"Main window shown";

    // `settings`: more lines of the settings file's [General] group ("reduceAnimation=true\n").
    explicit LaunchedApplication(QString program, const QByteArray& settings = {});
    ~LaunchedApplication();
    LaunchedApplication(const LaunchedApplication&) = delete;
    LaunchedApplication& operator=(const LaunchedApplication&) = delete;

    // Whether the home folder could be made and prepared.
    bool isReady() const { return m_ready; }

    // Starts the program; false when it could not be started. The time of the start is kept.
    bool start();
    // Reads the log until a line contains `text`; the time from the start to that line, or nothing
    // when the program ended or `limit` passed first.
    std::optional<std::chrono::nanoseconds> waitForLine(QStringView text, std::chrono::milliseconds limit);
    // Goes on reading the log (so the program never waits on a full pipe) for `duration`; whether
    // the program still runs.
    bool keepReading(std::chrono::milliseconds duration);
    // The whole line that contained the text last waited for.
    const QString& matchedLine() const { return m_matchedLine; }
    // The time since the start.
    std::chrono::nanoseconds sinceStart() const;
    // Starts the program for the first time (which makes the data key and the store), waits for
    // its main window and stops it again; the reason, with the log, when that failed.
    std::optional<std::string> firstStart(std::chrono::milliseconds limit);
    // Asks the program to quit (a termination signal, which saves and ends as Quit does) and waits
    // for it; ends it by force when it does not go.
    void stop();

    qint64 processId() const { return m_process.processId(); }
    // Everything the program logged so far.
    const QString& log() const { return m_log; }
    QString homeFolder() const { return m_home.path(); }

private:
    // Reads what the program logged since the last call into the log; returns whether a line with
    // `text` was found at or after `from` in it.
    bool scan(QStringView text, qsizetype& from);

    QString m_program;
    QTemporaryDir m_home;
    bool m_ready = false;
    QProcess m_process;
    std::chrono::steady_clock::time_point m_started;
    QString m_log;
    QString m_matchedLine;
};

}  // namespace Bench
