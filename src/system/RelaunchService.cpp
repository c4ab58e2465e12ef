/*
 * Restarts the application by way of a second process. In the running copy, quitAndReopen() builds
 * an argument list, starts the helper with it and only then asks to quit. In the helper,
 * runHelper() parses that list, polls the old process through waitForExit() and
 * processIsRunning(), and finally turns itself into the program with execv. helperArguments() and
 * parseHelperArguments() have to agree on the order of the list, because the request passes
 * between the processes in it.
 */
#include "system/RelaunchService.h"

#include "support/Clock.h"
#include "support/Log.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

RelaunchService::RelaunchService(Dependencies dependencies) : m_dependencies(std::move(dependencies)) {}

bool RelaunchService::quitAndReopen()
{
    const QStringList arguments =
        helperArguments(m_dependencies.processId, m_dependencies.program, m_dependencies.arguments);
    std::optional<qint64> helper;
    if (m_dependencies.startHelper) {
        helper = m_dependencies.startHelper(m_dependencies.helperProgram, arguments);
    } else {
        qint64 processId = 0;
        if (QProcess::startDetached(m_dependencies.helperProgram, arguments, QString(), &processId))
            helper = processId;
    }
    if (!helper) {
        Log::app().error(u"Relaunch helper failed: %1 could not be started", m_dependencies.helperProgram);
        return false;
    }
    // An empty requestQuit counts as a cancelled quit, so the helper is ended in that case too.
    if (m_dependencies.requestQuit && m_dependencies.requestQuit())
        return true;
    // The quit was cancelled: the helper would otherwise open a second copy whenever this one
    // ends, maybe much later.
    Log::app().info(u"Quit was cancelled; the relaunch helper is ended");
    // Identifiers of 1 or less are never signalled here: kill() with 0 would reach this process's
    // own group, and with -1 nearly every process of the user.
    if (m_dependencies.endHelper)
        m_dependencies.endHelper(*helper);
    else if (*helper > 1)
        ::kill(pid_t(*helper), SIGTERM);
    return false;
}

QStringList RelaunchService::helperArguments(qint64 processId, const QString& program, const QStringList& arguments)
{
    return QStringList{QString::fromLatin1(helperArgument), QString::number(processId), u"--"_s, program} + arguments;
}

std::optional<RelaunchService::HelperRequest> RelaunchService::parseHelperArguments(const QStringList& commandLine)
{
    // The shortest valid line has five entries: executable, helperArgument, identifier, "--" and
    // program. With two program arguments the size is 7, and mid(5) below returns just those two.
    if (commandLine.size() < 5 || commandLine.at(1) != QLatin1String(helperArgument) || commandLine.at(3) != u"--")
        return std::nullopt;
    const QString& number = commandLine.at(2);
    // Ten digits at most keep toLongLong() from overflowing. The digit loop also turns away signs
    // and spaces, which toLongLong() would accept.
    if (number.isEmpty() || number.size() > 10)
        return std::nullopt;
    for (const QChar c : number) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    HelperRequest request;
    request.processId = number.toLongLong();
    request.program = commandLine.at(4);
    request.arguments = commandLine.mid(5);
    if (request.processId <= 1 || request.program.isEmpty())
        return std::nullopt;
    return request;
}

bool RelaunchService::waitForExit(const std::function<bool()>& isRunning, Clock& clock,
                                  std::chrono::milliseconds limit, std::chrono::milliseconds interval)
{
    const Clock::Instant deadline = clock.monotonicNow() + limit;
    // The process is asked before the clock, so one that ends during the last sleep still counts
    // as ended, even when the deadline has passed by then.
    while (isRunning()) {
        if (clock.monotonicNow() >= deadline)
            return false;
        clock.sleepFor(interval);
    }
    return true;
}

bool RelaunchService::processIsRunning(qint64 processId)
{
    if (processId <= 1)
        return false;
    // Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists
    // but may not be signalled, so it counts as running.
    if (::kill(pid_t(processId), 0) != 0 && errno != EPERM)
        return false;
    // An ended process that its parent has not collected yet still answers signal 0; its state in
    // /proc is "Z" (or "X" while it is being removed).
    QFile stat(u"/proc/%1/stat"_s.arg(processId));
    // When the state cannot be read, the answer stays "running", so the helper keeps waiting
    // instead of opening a second copy.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.read(4096);
    // The state follows the command name, which is in parentheses and may itself hold ")".
    const qsizetype close = text.lastIndexOf(')');
    // In "42 (a) b) S 1" the last ")" is at 8 and the state "S" at 10, past one space.
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X';
}

int RelaunchService::runHelper(int argc, char* argv[])
{
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine.append(QString::fromLocal8Bit(argv[i]));
    const std::optional<HelperRequest> request = parseHelperArguments(commandLine);
    if (!request) {
        std::fputs("relaunch helper: malformed arguments\n", stderr);
        return 2;
    }
    const qint64 processId = request->processId;
    if (!waitForExit([processId] { return processIsRunning(processId); }, Clock::system(), helperWaitLimit,
                     helperPollInterval)) {
        std::fputs("relaunch helper: the application did not end in time; not reopening it\n", stderr);
        return 3;
    }
    // The program replaces the helper, with the arguments exactly as given.
    std::vector<std::string> strings{argv[4]};
    // Parsing succeeded, so argv[4] exists. The raw bytes of argv are passed on, not the decoded
    // strings, so no text conversion can alter them.
    for (int i = 5; i < argc; ++i)
        strings.emplace_back(argv[i]);
    // Pointers are taken only once `strings` is complete, since growing it could move the strings
    // and leave earlier pointers dangling.
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    ::execv(pointers.front(), pointers.data());
    // execv returns only when it fails.
    std::fprintf(stderr, "relaunch helper: could not start %s\n", argv[4]);
    return 127;
}
