// The runtime as a program of this computer: finding its executable, probing its HTTP interface,
// checking it and starting it as a child process in a process group of its own, keeping its output
// in the runtime log and copying the telling lines of its error stream to the setup log, and ending
// it.

#include "localai/LocalModelService.h"

#include "app/ProviderError.h"
#include "localai/LocalSetupError.h"
#include "localai/RuntimeListener.h"
#include "localai/RuntimeLog.h"
#include "network/EgressSession.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "support/ProcessHandle.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringDecoder>
#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A probe of the model list: any answer within this idle time means a server is up.
constexpr std::chrono::milliseconds probeTimeout = 2s;
// The pause after a failed probe of the wait.
constexpr std::chrono::milliseconds probePause = 500ms;
// How long a killed runtime may take to be seen ending: the kill cannot be ignored, so this bound
// is only reached by a process the kernel holds (a stuck disk, a debugger).
constexpr std::chrono::seconds killedEndWait = 5s;

// The error stream: how much of one chunk is looked at, which of its lines, and how much of the
// line is kept.
constexpr qsizetype stderrChunkLimit = 64 * 1024;
constexpr int stderrLinesLooked = 20;
constexpr qsizetype stderrCharactersKept = 300;

QString launchCheckFailedText()
{
    return u"The local AI runtime on this computer was not the one Lumaret installed, so it was removed. Set up local "
           u"AI again to reinstall it."_s;
}

QString noVerifiedRuntimeText()
{
    return u"This build of Lumaret has no verified local AI runtime configured, so it won't start the copy it "
           u"finds. Set up a runtime yourself, or add your own AI service in Settings → AI."_s;
}

// The first `limit` characters (grapheme clusters) of `text`, never cut inside one.
QString firstCharacters(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    qsizetype end = 0;
    while (characters < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++characters;
    }
    return text.left(end);
}

// `chunk` cut to at most `stderrChunkLimit` bytes: at its last line feed within the limit, or else
// before the character that the limit would split.
QByteArray cappedChunk(QByteArray chunk)
{
    if (chunk.size() <= stderrChunkLimit)
        return chunk;
    chunk.truncate(stderrChunkLimit);
    const qsizetype lastLineFeed = chunk.lastIndexOf('\n');
    if (lastLineFeed >= 0) {
        chunk.truncate(lastLineFeed + 1);
        return chunk;
    }
    qsizetype end = chunk.size();
    while (end > 0 && (uchar(chunk.at(end - 1)) & 0xC0) == 0x80)
        --end;  // continuation bytes of the last character
    if (end > 0 && uchar(chunk.at(end - 1)) >= 0xC0)
        --end;  // its lead byte
    chunk.truncate(end);
    return chunk;
}

// Sends `signal` to the process group the child leads, or to the child alone when it has none.
void signalProcessGroup(qint64 pid, int signal)
{
    if (pid <= 0)
        return;
    if (::kill(-pid_t(pid), signal) != 0)
        ::kill(pid_t(pid), signal);
}

// Once the wait for the runtime child's end has run out: kills its process group unless it has
// ended meanwhile (`handle`, opened before it was asked to end, tells that however late its end
// reaches the main thread; `endedAlready`: no handle could be had because it had ended), and the
// log says which it was. `killSent`, when given, is set before the kill goes out.
void killUnlessEnded(qint64 pid, const ProcessHandle& handle, bool endedAlready, std::atomic<bool>* killSent)
{
    if (endedAlready || handle.hasEnded()) {
        Log::aiProvider().info(u"The local AI runtime ended when asked, as the wait for its end ran out"_s);
        return;
    }
    Log::aiProvider().info(u"The local AI runtime did not end when asked; killing it"_s);
    if (killSent)
        killSent->store(true);
    signalProcessGroup(pid, SIGKILL);
}

}  // namespace

bool LocalModelService::isServerUp(std::stop_token stop)
{
    throwIfStopRequested(stop);
    HttpRequest request;
    request.url = runtimeUrl(u"/api/tags"_s);
    if (!request.url.isValid())
        return false;
    request.timeout = probeTimeout;
    try {
        // Only the head is awaited: the body, whatever its size, is never read (dropping the lines
        // ends the transfer).
        const StreamedResponse response = m_session->stream(request, stop);
        return response.statusCode > 0;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // Refused, timed out or anything else: no server is up.
        throwIfStopRequested(stop);
        return false;
    }
}

void LocalModelService::waitForServer(int attempts, std::stop_token stop)
{
    // The runtime started last: once it has ended, a probe that fails is the last one.
    const std::shared_ptr<ServeWatch> watch = serveWatch();
    const std::stop_token ended = watch ? watch->ended.get_token() : std::stop_token();
    const auto throwIfEnded = [&] {
        if (!ended.stop_requested())
            return;
        breadcrumb(u"the runtime ended before its server answered"_s);
        // Its end reached the main thread after the last of its output: its last line is known.
        const QString lastLine = watch->log ? watch->log->lastLine() : QString();
        const QString logPath = watch->log && !watch->log->path().isEmpty() ? watch->log->path()
                                                                            : m_environment.setupLogPath;
        throw LocalSetupError(runtimeEndedMessage(watch->program, lastLine, logPath));
    };
    // The pause between probes ends early when the user cancels or the runtime ends.
    std::stop_source pause;
    const std::stop_callback onCancel(stop, [&pause] { pause.request_stop(); });
    const std::stop_callback onEnd(ended, [&pause] { pause.request_stop(); });
    for (int attempt = 0; attempt < attempts; ++attempt) {
        throwIfStopRequested(stop);
        // A server that answers is used even when our runtime has ended: a launcher may have left
        // it running. The listener checks that follow decide whether it may be used.
        if (isServerUp(stop))
            return;
        throwIfEnded();
        // An interrupted pause is ignored: the checks before the next probe end the wait.
        clock().sleepFor(probePause, pause.get_token());
    }
    // A cancel during the last pause is still a cancel, not a timeout.
    throwIfStopRequested(stop);
    throwIfEnded();
    throw ProviderError::networkTimeout();
}

bool LocalModelService::waitForIdentityKey(std::stop_token stop)
{
    constexpr std::chrono::milliseconds step = 250ms;
    for (std::chrono::milliseconds waited{0}; !hasIdentityKey(m_environment.homeFolder); waited += step) {
        throwIfStopRequested(stop);
        if (waited >= identityKeyWait)
            return false;
        clock().sleepFor(step, stop);
    }
    return true;
}

QString LocalModelService::runtimeNotRecordedMessage(const QString& recordPath,
                                                    const RuntimeProcessRecord::WriteFailure& failure)
{
    // A file size limit stops the file from growing just as a full disk does.
    const int number = failure.errorNumber;
    if (number == ENOSPC || number == EDQUOT || number == EFBIG)
        return u"Lumaret didn't start the local AI runtime because the disk is full: it couldn't note in "_s
            + recordPath + u" which runtime it started, and without that note it couldn't end the runtime later. "
                           u"Free some space on this computer, then press Retry."_s;
    return u"Lumaret didn't start the local AI runtime because it couldn't write "_s + recordPath + u" ("_s
        + failure.reason + u"): without that note of which runtime it started, it couldn't end the runtime later. "
                           u"Check that you can write to "_s
        + QFileInfo(recordPath).absolutePath() + u", then press Retry."_s;
}

QString LocalModelService::runtimeEndedMessage(const QString& program, const QString& lastLine,
                                              const QString& logPath)
{
    QString text = u"The local AI runtime at "_s + program + u" ended right after it started"_s;
    text += lastLine.isEmpty() ? u"."_s : u": \u201c"_s + RuntimeLog::quotable(lastLine) + u"\u201d."_s;
    if (!logPath.isEmpty())
        text += u" Its log is "_s + logPath + u"."_s;
    return text;
}

bool LocalModelService::isListenerTrusted() const
{
    // The owner of the listening socket decides whenever it is known: a socket owned by this user,
    // by root or by a system account (the runtime's installer runs it as a service under one) is
    // trusted, another regular user's (or one shared by several users) is not, even while a child of
    // ours runs (it may have ended and another program taken the port). When no owner can be found
    // (the kernel's tables could not be read, or the server answered from somewhere they do not
    // show), only our own child is trusted.
    const std::optional<uint> owner = m_environment.listenerOwner ? m_environment.listenerOwner() : std::nullopt;
    if (!owner)
        return m_hasServeProcess.load();
    if (*owner == m_environment.currentUser)
        return true;
    return RuntimeListener::isTrustedOwner(*owner, m_environment.currentUser,
                                           RuntimeListener::firstRegularUser(m_environment.loginDefinitionsPath));
}

std::optional<QString> LocalModelService::findRuntime() const
{
    QStringList places = m_environment.runtimePlaces;
    places.append(managedRuntimePath());
    for (const QString& folder : m_environment.searchPath) {
        // A relative folder ("", ".", "bin") would name a place under whatever folder this
        // program happens to run in, never a runtime the user installed.
        if (QDir::isAbsolutePath(folder))
            places.append(QDir(folder).filePath(u"ollama"_s));
    }
    for (const QString& place : places) {
        // A regular file, or a link to one, that this user may run; a folder is never a program.
        const QFileInfo info(place);
        if (info.isFile() && ::access(QFile::encodeName(place).constData(), X_OK) == 0)
            return place;
    }
    return std::nullopt;
}

LocalModelService::RuntimeOffer LocalModelService::runtimeOffer() const
{
    // The managed copy is started only after its pinned digest is checked, so without a pin it is
    // of no use.
    const bool checksManagedCopy = !m_environment.release.executableSha256.isEmpty();
    if (const std::optional<QString> found = findRuntime();
        found && (checksManagedCopy || *found != managedRuntimePath()))
        return RuntimeOffer::installed;
    return m_environment.release.isConfigured() ? RuntimeOffer::download : RuntimeOffer::none;
}

void LocalModelService::verifyRuntimeAtLaunch(const QString& executable, std::stop_token stop)
{
    const QString pinned = m_environment.release.executableSha256.toLower();
    if (executable == managedRuntimePath()) {
        if (pinned.isEmpty()) {
            // Without a pinned digest the copy cannot be checked: it is neither started nor deleted.
            Log::aiProvider().error(u"Not starting the managed runtime at %1: no runtime digest is configured"_s,
                                    Log::pub(executable));
            throw ProviderError::localSetupFailed(noVerifiedRuntimeText());
        }
        const std::optional<QString> digest = sha256OfFile(executable, stop);
        throwIfStopRequested(stop);  // an interrupted digest proves nothing either way
        if (digest && digest->toLower() == pinned)
            return;
        QFile::remove(executable);
        const QString text = launchCheckFailedText();
        onMain([this, text] { setIntegrityWarning(text); });
        Log::aiProvider().error(u"Managed runtime failed verification at launch; deleted"_s);
        breadcrumb(u"managed runtime failed verification at launch; deleted"_s);
        throw ProviderError::localSetupFailed(text);
    }

    // A runtime this computer already had is never refused; its description only tells the log
    // whether it is the runtime maker's pinned build.
    const std::optional<QString> digest = sha256OfFile(executable, stop);
    throwIfStopRequested(stop);
    const QString description = !pinned.isEmpty() && digest && digest->toLower() == pinned
                                    ? u"signed by Ollama"_s
                                    : u"not signed by a known developer"_s;
    Log::aiProvider().info(u"Starting a runtime this computer already had (%1)"_s, Log::pub(description));
}

void LocalModelService::startRuntime(const QString& executable, std::stop_token stop)
{
    verifyRuntimeAtLaunch(executable, stop);
    throwIfStopRequested(stop);

    const QString listenAddress = m_environment.runtimeListenAddress;
    const QString logPath = m_environment.runtimeLogPath;
    const std::function<void(const QString&)> writeBreadcrumb = m_environment.breadcrumb;
    QPointer<LocalModelService> self(this);

    // The process is made, started and kept on the main thread; this worker waits for its start.
    // The main thread forks it: the kernel ties the end of a child to the thread that forked it,
    // and the main thread lives as long as this process, while this worker may end any time.
    const qint64 pid = MainThread::await<qint64>(
        [self, executable, listenAddress, logPath, writeBreadcrumb](MainThread::Reply<qint64> reply) {
            auto* process = new QProcess();
            process->setProgram(executable);
            process->setArguments({u"serve"_s});
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"OLLAMA_HOST"_s, listenAddress);
            process->setProcessEnvironment(environment);
            process->setStandardInputFile(QProcess::nullDevice());
            // A group of its own, so that ending it also ends whatever it started. The runtime
            // ends with this program however this program ends (a crash or a kill included): the
            // kernel sends it SIGTERM, on which it ends its model runners and itself, once the
            // thread that forked it is gone. A parent that ended before that request was made is
            // seen as another parent, and the child ends at once.
            const pid_t parent = ::getpid();
            process->setChildProcessModifier([parent] {
                ::setpgid(0, 0);
                if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
                    ::_exit(127);
            });

            // Both streams go to the runtime's own log, started afresh for this runtime and read
            // as they arrive, so that it stays within its limit. The handlers use nothing of the
            // service: only the two logs.
            auto log = std::make_shared<RuntimeLog>(logPath);
            QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                             [process, log] { log->append(process->readAllStandardOutput()); });
            QObject::connect(process, &QProcess::readyReadStandardError, process, [process, log, writeBreadcrumb] {
                const QByteArray output = process->readAllStandardError();
                log->append(output);
                const QByteArray chunk = cappedChunk(output);
                if (const std::optional<QString> line = runtimeStderrLine(chunk);
                    line && writeBreadcrumb && !log->isForgotten())
                    writeBreadcrumb(*line);
            });

            auto settled = std::make_shared<bool>(false);
            QObject::connect(process, &QProcess::started, process, [self, process, reply, settled, log] {
                if (*settled)
                    return;
                *settled = true;
                if (!self || reply.waiterGone().stop_requested()) {
                    // Nobody waits for this runtime any more (the work was cancelled): end it.
                    signalProcessGroup(process->processId(), SIGKILL);
                    process->deleteLater();
                    reply.fail(std::make_exception_ptr(CancelledError()));
                    return;
                }
                const qint64 started = process->processId();
                self->setServeProcess(std::unique_ptr<QProcess>(process), log);
                Log::aiProvider().info(u"Started managed local AI runtime"_s);
                reply.resolve(started);
            });
            QObject::connect(process, &QProcess::errorOccurred, process,
                             [process, reply, settled](QProcess::ProcessError error) {
                                 if (*settled || error != QProcess::FailedToStart)
                                     return;
                                 *settled = true;
                                 const QString description = process->errorString();
                                 Log::aiProvider().error(u"The local AI runtime could not be started: %1"_s,
                                                         description);
                                 process->deleteLater();
                                 reply.fail(std::make_exception_ptr(std::runtime_error(
                                     "The local AI runtime could not be started: " + description.toStdString())));
                             });
            process->start();
        },
        stop);
    recordStartedRuntime(pid);
}

void LocalModelService::recordStartedRuntime(qint64 pid)
{
    // Read once the program has replaced the fork, so the record names the program started (for a
    // script, its interpreter, until the script hands over to the runtime by exec): the record
    // finds the process again by its number, start time and boot, which that hand-over keeps.
    const std::optional<RuntimeProcessRecord::Record> record = RuntimeProcessRecord::describe(pid);
    if (!record) {
        // Ended already: there is nothing left to find again.
        return;
    }
    const QString path = runtimeRecordFilePath();
    std::optional<RuntimeProcessRecord::WriteFailure> failure;
    {
        const std::lock_guard lock(m_recordMutex);
        failure = RuntimeProcessRecord::write(path, *record);
    }
    if (!failure)
        return;
    // A runtime left without its record could outlive this program unnoticed, and a later run would
    // take it for one the user started: it is ended before anything relies on it, whatever the
    // caller's stop says, and the user is told why.
    Log::aiProvider().error(u"Could not record the local AI runtime that was started (%1); ending it"_s,
                            Log::pub(failure->reason));
    breadcrumb(u"runtime record not written: "_s + failure->reason);
    endRuntime(std::stop_token(), 0ms);
    throw LocalSetupError(runtimeNotRecordedMessage(path, *failure));
}

bool LocalModelService::adoptLeftRuntime(std::stop_token stop)
{
    const QString path = runtimeRecordFilePath();
    std::optional<RuntimeProcessRecord::Record> record;
    {
        const std::lock_guard lock(m_recordMutex);
        if (!QFile::exists(path))
            return false;
        record = RuntimeProcessRecord::read(path);
        using RuntimeProcessRecord::Standing;
        const Standing standing = record ? RuntimeProcessRecord::standing(*record) : Standing::ended;
        if (standing == Standing::unknown) {
            // Nothing can be told now: the record stays for a later look, and nothing is ended.
            Log::aiProvider().error(u"Could not tell whether the local AI runtime an earlier run started still runs "
                                    u"(process %1): %2; its record is kept"_s,
                                    record->pid, Log::pub(RuntimeProcessRecord::standingText(standing)));
            return false;
        }
        // A record that no longer names a runtime of this user's goes, and the log says why; the
        // process that has its number now, if any, is left alone.
        QString why;
        if (!record)
            why = u"it could not be read"_s;
        else if (standing != Standing::running)
            why = u"process "_s + QString::number(record->pid) + u": "_s + RuntimeProcessRecord::standingText(standing);
        else if (RuntimeProcessRecord::ownerOf(record->pid) != m_environment.currentUser)
            why = u"process "_s + QString::number(record->pid) + u": it runs as another user now"_s;
        if (!why.isEmpty()) {
            Log::aiProvider().info(u"Removed the record of the local AI runtime an earlier run started (%1)"_s,
                                   Log::pub(why));
            QFile::remove(path);
            return false;
        }
    }
    const quint16 port = quint16(m_environment.runtimeBaseUrl.port(11434));
    if (!RuntimeProcessRecord::holdsSocket(record->pid, RuntimeListener::listenerInodes(port))) {
        // Still starting or stuck: not the server that answers there, so not taken.
        Log::aiProvider().info(u"The local AI runtime an earlier run started is not the one on its port"_s);
        return false;
    }
    throwIfStopRequested(stop);
    const std::lock_guard lock(m_recordMutex);
    // A runtime of this run's own was started meanwhile: that one is the runtime it ends.
    if (m_hasServeProcess.load())
        return false;
    m_adoptedRuntime = record;
    Log::aiProvider().info(u"Took over the local AI runtime an earlier run started (process %1)"_s, record->pid);
    return true;
}

void LocalModelService::endAdoptedRuntime(std::chrono::milliseconds grace)
{
    std::optional<RuntimeProcessRecord::Record> record;
    {
        const std::lock_guard lock(m_recordMutex);
        record = std::exchange(m_adoptedRuntime, std::nullopt);
    }
    if (!record)
        return;
    // The handle keeps naming this process even if it ends and its number is taken again; it is
    // checked to be the recorded runtime once it is held.
    const ProcessHandle runtime(pid_t(record->pid));
    if (!runtime.isValid())
        return;
    if (RuntimeProcessRecord::isRunning(*record)) {
        const pid_t pid = pid_t(record->pid);
        // It leads its own group when a Lumaret started it; whatever it started goes with it.
        const auto signal = [&](int number) {
            if (::getpgid(pid) != pid || ::kill(-pid, number) != 0)
                runtime.signal(number);
        };
        signal(SIGTERM);
        // This runs at quit: a bounded wait is acceptable there, as for the runtime started here.
        if (!runtime.waitForEnd(grace)) {
            Log::aiProvider().info(u"The local AI runtime did not end when asked; killing it"_s);
            signal(SIGKILL);
            runtime.waitForEnd(killedEndWait);
        }
        Log::aiProvider().info(u"Ended the local AI runtime an earlier run started"_s);
    }
}

std::optional<QString> LocalModelService::runtimeStderrLine(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(chunk);
    if (decoder.hasError())
        return std::nullopt;

    static const QLatin1StringView markers[] = {"level=ERROR"_L1, "level=WARN"_L1, "key"_L1};
    int looked = 0;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (looked++ == stderrLinesLooked)
            break;
        for (const QLatin1StringView marker : markers) {
            if (line.contains(marker, Qt::CaseSensitive))
                return u"runtime: "_s + firstCharacters(line.toString(), stderrCharactersKept);
        }
    }
    return std::nullopt;
}

void LocalModelService::endRuntime(std::stop_token stop, std::chrono::milliseconds grace)
{
    // The child belongs to the main thread: the terminate request goes out there, the waits are here.
    struct Ending {
        qint64 pid = 0;
        std::shared_ptr<ServeWatch> watch;
        // The kernel's handle on the child, opened before its end can have been dealt with here:
        // it tells the worker whether the child has ended, however late that end reaches the main
        // thread (which is told of it only when it next runs its events).
        std::shared_ptr<const ProcessHandle> handle;
        // No handle could be had because the child had ended already.
        bool endedAlready = false;
    };
    const Ending ending = MainThread::call(
        [this] {
            if (!m_serveProcess || m_serveProcess->state() == QProcess::NotRunning)
                return Ending{};
            const qint64 pid = m_serveProcess->processId();
            errno = 0;
            auto handle = std::make_shared<const ProcessHandle>(pid_t(pid));
            const bool endedAlready = !handle->isValid() && errno == ESRCH;
            const Ending running{pid, serveWatch(), std::move(handle), endedAlready};
            signalProcessGroup(running.pid, SIGTERM);
            return running;
        },
        stop);
    if (!ending.watch)
        return;
    const std::stop_token ended = ending.watch->ended.get_token();
    std::stop_source pause;
    {
        const std::stop_callback onCancel(stop, [&pause] { pause.request_stop(); });
        const std::stop_callback onEnd(ended, [&pause] { pause.request_stop(); });
        if (!ended.stop_requested())
            clock().sleepFor(grace, pause.get_token());
    }
    if (!ended.stop_requested()) {
        // The kill goes out only to a runtime that is still there, and the log says which it was.
        killUnlessEnded(ending.pid, *ending.handle, ending.endedAlready, &ending.watch->killSent);
        // A wait for the event itself: the runtime has ended, or the kill leaves it no choice.
        std::mutex mutex;
        std::condition_variable_any changed;
        std::unique_lock lock(mutex);
        (void)changed.wait_for(lock, ended, killedEndWait, [] { return false; });
    }
    if (!ended.stop_requested())
        throw std::runtime_error("The local AI runtime did not end when it was killed");
    throwIfStopRequested(stop);
}

void LocalModelService::stopRuntime(std::chrono::milliseconds grace)
{
    const bool ours = m_serveProcess || hasAdoptedRuntime();
    if (m_serveProcess && m_serveProcess->state() != QProcess::NotRunning) {
        const qint64 pid = m_serveProcess->processId();
        // Opened before the request to end, as endRuntime does: it tells whether the child ended.
        errno = 0;
        const ProcessHandle handle{pid_t(pid)};
        const bool endedAlready = !handle.isValid() && errno == ESRCH;
        signalProcessGroup(pid, SIGTERM);
        // This runs at quit and on a restart of the runtime: a bounded wait is acceptable there.
        if (!m_serveProcess->waitForFinished(int(grace.count()))) {
            const std::shared_ptr<ServeWatch> watch = serveWatch();
            killUnlessEnded(pid, handle, endedAlready, watch ? &watch->killSent : nullptr);
            m_serveProcess->waitForFinished(1000);
        }
    }
    setServeProcess(nullptr);
    endAdoptedRuntime(grace);
    // The runtime the record names has been ended: no later run is to look for it.
    if (ours) {
        const std::lock_guard lock(m_recordMutex);
        QFile::remove(runtimeRecordFilePath());
    }
}
