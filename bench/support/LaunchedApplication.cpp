/*
 * Runs the application as a child process inside a private home folder and times it by what it
 * logs. The constructor prepares the folders and the settings file, start launches the program
 * with its environment pointed there, and waitForLine and keepReading collect output into one log.
 * That log is cleared by each start and survives stop, so it can still be read after the process
 * has ended.
 */
#include "LaunchedApplication.h"

#include "support/Constants.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>

#include <csignal>

using namespace Qt::StringLiterals;

namespace Bench {

LaunchedApplication::LaunchedApplication(QString program, const QByteArray& settingLines) : m_program(std::move(program))
{
    // Each early return leaves m_ready unset, and start and firstStart then refuse to run.
    if (!m_home.isValid())
        return;
    const QDir home(m_home.path());
    for (const QString& folder : {u"config"_s, u"data"_s, u"cache"_s, u"state"_s, u"runtime"_s, u"tmp"_s}) {
        if (!home.mkpath(folder))
            return;
    }
    // The XDG specification wants the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(home.filePath(u"runtime"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The application's settings file, as a finished onboarding leaves it.
    const QString settingsFolder = home.filePath(u"config/"_s + QString::fromUtf16(Constants::productWord));
    if (!QDir().mkpath(settingsFolder))
        return;
    QFile settings(settingsFolder + u'/' + QString::fromUtf16(Constants::displayName) + u".conf"_s);
    // The extra lines follow the [General] header, so they belong to that group unless they open
    // another.
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[General]\nonboardingComplete=true\n" + settingLines) < 0)
        return;
    m_ready = true;
}

LaunchedApplication::~LaunchedApplication() { stop(); }

bool LaunchedApplication::start()
{
    if (!m_ready || m_process.state() != QProcess::NotRunning)
        return false;
    const QDir home(m_home.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    // The single-instance socket lives in the temporary folder: this copy's own.
    environment.insert(u"TMPDIR"_s, home.filePath(u"tmp"_s));
    // A platform already chosen in the caller's environment wins over offscreen.
    if (!environment.contains(u"QT_QPA_PLATFORM"_s))
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // The log on the standard error stream, wherever the desktop would send it otherwise.
    environment.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    environment.insert(u"QT_LOGGING_TO_CONSOLE"_s, u"1"_s);
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(home.path());
    // Error output joins standard output, so readAll returns the log messages too.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_log.clear();
    m_matchedLine.clear();
    // Taken just before the launch, so measured times include creating the process.
    m_started = std::chrono::steady_clock::now();
    m_process.start(m_program, {});
    return m_process.waitForStarted(10'000);
}

std::chrono::nanoseconds LaunchedApplication::sinceStart() const { return std::chrono::steady_clock::now() - m_started; }

// Appends new output to the log and looks for text from position from, which moves forward so that
// finished lines are not searched again. It succeeds only once the matching line is complete.
bool LaunchedApplication::scan(QStringView text, qsizetype& from)
{
    m_log += QString::fromLocal8Bit(m_process.readAll());
    const qsizetype found = m_log.indexOf(text, from);
    if (found < 0) {
        // A line may still be arriving: the next search starts where this one's last line began.
        from = std::max<qsizetype>(from, m_log.lastIndexOf(u'\n') + 1);
        return false;
    }
    const qsizetype lineEnd = m_log.indexOf(u'\n', found);
    if (lineEnd < 0)
        return false;  // the rest of the line is still on its way
    // In "ab\ncde\n" a match on "d" at 4 gives start 3 and end 6: the line is "cde" and from
    // becomes 7.
    const qsizetype lineStart = m_log.lastIndexOf(u'\n', found) + 1;
    m_matchedLine = m_log.sliced(lineStart, lineEnd - lineStart);
    from = lineEnd + 1;
    return true;
}

std::optional<std::chrono::nanoseconds> LaunchedApplication::waitForLine(QStringView text,
                                                                         std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // Each call searches the log from its beginning, so a line read earlier matches at once and
    // the time returned is that of this call.
    qsizetype from = 0;
    while (true) {
        // Scanning comes before the exit check, so the last output of a process that has just
        // ended still counts.
        if (scan(text, from))
            return sinceStart();
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return std::nullopt;
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

bool LaunchedApplication::keepReading(std::chrono::milliseconds duration)
{
    const QDeadlineTimer deadline(duration);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Reading on keeps the pipe from filling up, which would block the application on its next
        // write.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        m_log += QString::fromLocal8Bit(m_process.readAll());
    }
    return m_process.state() != QProcess::NotRunning;
}

std::optional<std::string> LaunchedApplication::firstStart(std::chrono::milliseconds limit)
{
    if (!m_ready)
        return "no home folder for the application";
    // On failure a process that did start keeps running until stop or the destructor ends it.
    if (!start() || !waitForLine(mainWindowShownLine, limit))
        return "the first start showed no main window:\n" + m_log.toStdString();
    stop();
    return std::nullopt;
}

void LaunchedApplication::stop()
{
    // This check also protects the caller: a process that is not running has id 0, and kill with 0
    // signals the caller's whole process group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // SIGTERM gets three seconds to work before the process is killed outright.
    if (!m_process.waitForFinished(3'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
    m_log += QString::fromLocal8Bit(m_process.readAll());
}

}  // namespace Bench
