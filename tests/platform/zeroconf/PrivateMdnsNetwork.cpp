#include "PrivateMdnsNetwork.h"

#include "support/EventLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int commandLimitMs = 10'000;
constexpr std::chrono::seconds startLimit{10};

// The prefix of the names of what the networks make: their namespaces, and each program's folder of
// files. It may be set, so that whoever runs the tests can tell theirs from others' on a shared
// machine.
QString namePrefix()
{
    static const QRegularExpression plain(u"^[A-Za-z0-9-]{1,20}$"_s);
    const QString prefix = qEnvironmentVariable("LUMARET_TEST_NAMESPACE_PREFIX");
    return plain.match(prefix).hasMatch() ? prefix : u"lumaret-zc"_s;
}

// The folder of this program's network files in the temporary folder: the private bus's socket and
// each network's configuration files, "<prefix>-<pid>", so that one left by a program that ended is
// found by its process id as its namespaces are.
QString programFolder()
{
    return QDir::tempPath() + u'/' + namePrefix() + u'-' + QString::number(QCoreApplication::applicationPid());
}

// The socket of the private bus; the same for every network of this test program.
QString busSocketPath()
{
    return programFolder() + u"/bus"_s;
}

QString busAddress()
{
    return u"unix:path="_s + busSocketPath();
}

bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

// Inside the namespace only: one end of the pair carries the daemon, the other is its silent peer.
const QString daemonInterface = u"lzc0"_s;
const QString peerInterface = u"lzc1"_s;

const QString namespaceFolder = u"/run/netns"_s;

// What this program made and has not removed yet: the namespaces (their paths under /run/netns),
// the helper processes, the files of its networks (the bus socket, the configuration files) and
// their folder. A termination signal (ctest's SIGTERM, Ctrl+C) ends the program before any
// destructor runs: its handler removes them with async-signal-safe calls only, from these fixed
// slots, then ends the program as the signal would have (a signal the program handles itself goes
// on to its handler). A program killed outright leaves its namespaces and its folder behind; the
// next network made on this machine removes them (staleNamespaces(), staleFolders()).
struct Registry {
    struct Path {
        std::atomic<bool> used{false};
        char text[PATH_MAX] = {};
    };
    std::array<Path, 16> namespaces;
    std::array<Path, 64> files;
    Path folder;
    std::array<std::atomic<pid_t>, 64> processes{};
    std::mutex lock;  // for the threads that add and remove, never taken by the handler
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

template <std::size_t count>
void addPath(std::array<Registry::Path, count>& slots, const QString& path)
{
    const QByteArray text = QFile::encodeName(path);
    const std::scoped_lock hold(registry().lock);
    for (Registry::Path& slot : slots) {
        if (slot.used.load() && text == slot.text)
            return;
    }
    for (Registry::Path& slot : slots) {
        if (slot.used.load() || std::size_t(text.size()) >= sizeof slot.text)
            continue;
        std::memcpy(slot.text, text.constData(), std::size_t(text.size()) + 1);
        slot.used.store(true);
        return;
    }
}

template <std::size_t count>
void removePath(std::array<Registry::Path, count>& slots, const QString& path)
{
    const QByteArray text = QFile::encodeName(path);
    const std::scoped_lock hold(registry().lock);
    for (Registry::Path& slot : slots) {
        if (slot.used.load() && text == slot.text)
            slot.used.store(false);
    }
}

void addNamespace(const QString& name)
{
    addPath(registry().namespaces, namespaceFolder + u'/' + name);
}

void removeNamespace(const QString& name)
{
    removePath(registry().namespaces, namespaceFolder + u'/' + name);
}

bool madeHere(const QString& name)
{
    Registry& r = registry();
    const std::scoped_lock hold(r.lock);
    const QByteArray path = QFile::encodeName(namespaceFolder + u'/' + name);
    return std::any_of(r.namespaces.begin(), r.namespaces.end(),
                       [&](const Registry::Path& slot) { return slot.used.load() && path == slot.text; });
}

// Writes a file of this program's folder, noted for the termination handler.
bool writeNetworkFile(const QString& path, const QString& text)
{
    addPath(registry().files, path);
    return writeFile(path, text);
}

// Removes a file of this program's folder, which the dbus-daemon made or writeNetworkFile() wrote.
void removeNetworkFile(const QString& path)
{
    QFile::remove(path);
    removePath(registry().files, path);
}

// A folder in the temporary folder that this user made: a real folder, not a link to one elsewhere,
// so that removing what it holds removes nothing else.
bool ownRealFolder(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid();
}

// Makes this program's folder (only this user may enter it) when it does not exist yet. One of an
// earlier program that had this process id, killed outright, goes first.
QString makeProgramFolder()
{
    const QString path = programFolder();
    Registry& r = registry();
    if (r.folder.used.load())
        return {};
    if (QFileInfo(path).isSymLink() || (QFileInfo::exists(path) && !ownRealFolder(path)))
        return path + u" exists and is not this user's folder"_s;
    if (QFileInfo::exists(path))
        QDir(path).removeRecursively();
    if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return u"cannot make "_s + path;
    const QByteArray text = QFile::encodeName(path);
    const std::scoped_lock hold(r.lock);
    if (std::size_t(text.size()) < sizeof r.folder.text) {
        std::memcpy(r.folder.text, text.constData(), std::size_t(text.size()) + 1);
        r.folder.used.store(true);
    }
    return {};
}

// Removes this program's folder once no network has a file in it.
void removeProgramFolderWhenEmpty()
{
    Registry& r = registry();
    if (r.folder.used.load() && QDir().rmdir(programFolder()))
        r.folder.used.store(false);
}

void addProcess(pid_t pid)
{
    Registry& r = registry();
    const std::scoped_lock hold(r.lock);
    for (std::atomic<pid_t>& slot : r.processes) {
        if (slot.load() == 0) {
            slot.store(pid);
            return;
        }
    }
}

void removeProcess(pid_t pid)
{
    Registry& r = registry();
    const std::scoped_lock hold(r.lock);
    for (std::atomic<pid_t>& slot : r.processes) {
        if (slot.load() == pid)
            slot.store(0);
    }
}

// SIGPIPE as well: a test whose ctest was ended dies of it at its next line of output.
constexpr std::array<int, 4> terminationSignals{SIGTERM, SIGINT, SIGHUP, SIGPIPE};
std::array<struct sigaction, terminationSignals.size()> earlierActions{};

extern "C" void removeOnTermination(int signalNumber)
{
    Registry& r = registry();
    for (std::atomic<pid_t>& slot : r.processes) {
        if (const pid_t pid = slot.load(); pid > 0)
            ::kill(pid, SIGKILL);
    }
    // What `ip netns delete` does: the namespace's file is unmounted and removed.
    for (Registry::Path& slot : r.namespaces) {
        if (!slot.used.load())
            continue;
        ::umount2(slot.text, MNT_DETACH);
        ::unlink(slot.text);
    }
    for (Registry::Path& slot : r.files) {
        if (slot.used.load())
            ::unlink(slot.text);
    }
    if (r.folder.used.load())
        ::rmdir(r.folder.text);
    for (std::size_t i = 0; i < terminationSignals.size(); ++i) {
        if (terminationSignals[i] == signalNumber)
            ::sigaction(signalNumber, &earlierActions[i], nullptr);
    }
    ::raise(signalNumber);
}

void removeOnTerminationOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < terminationSignals.size(); ++i) {
            // A signal the program ignores ends nothing and stays ignored.
            if (::sigaction(terminationSignals[i], nullptr, &earlierActions[i]) != 0
                || earlierActions[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = &removeOnTermination;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(terminationSignals[i], &action, nullptr);
        }
    });
}

}  // namespace

QStringList PrivateMdnsNetwork::staleNamespaces(const QString& prefix, const QStringList& names, qint64 ownPid,
                                                const std::function<bool(qint64 pid)>& alive,
                                                const std::function<bool(const QString& name)>& ownLive)
{
    const QRegularExpression ours(u"^"_s + QRegularExpression::escape(prefix) + u"-([0-9]{1,10})-[0-9]{1,10}$"_s);
    QStringList stale;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch())
            continue;
        bool number = false;
        const qint64 pid = match.captured(1).toLongLong(&number);
        if (!number || pid <= 0)
            continue;
        // A program that still runs owns its namespace, whatever it is doing; this program's
        // own pid names an earlier program's namespace only when this one did not make it.
        if (pid == ownPid ? !ownLive(name) : !alive(pid))
            stale.append(name);
    }
    return stale;
}

void PrivateMdnsNetwork::removeStaleNamespaces()
{
    const QStringList names = QDir(namespaceFolder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    const QStringList stale = staleNamespaces(
        namePrefix(), names, QCoreApplication::applicationPid(),
        [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }, &madeHere);
    for (const QString& name : stale) {
        // What still runs inside (a daemon whose program was killed) goes first, so the namespace
        // itself goes with its file.
        TestSupport::ChildProcess pids;
        pids.start(u"ip"_s, {u"netns"_s, u"pids"_s, name});
        if (pids.waitForFinished(commandLimitMs)) {
            for (const QByteArray& line : pids.readAllStandardOutput().split('\n')) {
                bool number = false;
                const int pid = line.trimmed().toInt(&number);
                if (number && pid > 1)
                    ::kill(pid, SIGKILL);
            }
        }
        run({u"ip"_s, u"netns"_s, u"delete"_s, name});
    }
}

QStringList PrivateMdnsNetwork::staleFolders(const QString& prefix, const QStringList& names, qint64 ownPid,
                                             const std::function<bool(qint64 pid)>& alive)
{
    const QRegularExpression ours(u"^"_s + QRegularExpression::escape(prefix) + u"-([0-9]{1,10})$"_s);
    QStringList stale;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = ours.match(name);
        if (!match.hasMatch())
            continue;
        bool number = false;
        const qint64 pid = match.captured(1).toLongLong(&number);
        // This program's own folder, or an earlier program's of the same pid, is for
        // makeProgramFolder() to keep or replace.
        if (number && pid > 0 && pid != ownPid && !alive(pid))
            stale.append(name);
    }
    return stale;
}

void PrivateMdnsNetwork::removeStaleFolders()
{
    const QDir temporary(QDir::tempPath());
    const QStringList names = temporary.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden);
    const QStringList stale = staleFolders(namePrefix(), names, QCoreApplication::applicationPid(),
                                           [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; });
    for (const QString& name : stale) {
        const QString path = temporary.filePath(name);
        if (ownRealFolder(path))
            QDir(path).removeRecursively();
    }
}

PrivateMdnsNetwork::PrivateMdnsNetwork()
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress().toUtf8());
    static int counter = 0;
    m_number = ++counter;
    m_namespace = u"%1-%2-%3"_s.arg(namePrefix()).arg(QCoreApplication::applicationPid()).arg(m_number);
}

PrivateMdnsNetwork::~PrivateMdnsNetwork()
{
    withdrawAll();
    end(m_daemon);
    end(m_bus);
    if (m_namespaceMade) {
        run({u"ip"_s, u"netns"_s, u"delete"_s, m_namespace});
        removeNamespace(m_namespace);
    }
    for (const QString& file : std::as_const(m_files))
        removeNetworkFile(file);
    removeNetworkFile(busSocketPath());
    removeProgramFolderWhenEmpty();
}

QString PrivateMdnsNetwork::namespaceName() const
{
    return m_namespace;
}

QString PrivateMdnsNetwork::filesFolder()
{
    return programFolder();
}

QString PrivateMdnsNetwork::writeConfiguration(const QString& name, const QString& text, QString& path)
{
    removeStaleFolders();
    removeOnTerminationOnce();
    if (QString problem = makeProgramFolder(); !problem.isEmpty())
        return problem;
    path = programFolder() + u'/' + QString::number(m_number) + u'-' + name;
    if (!m_files.contains(path))
        m_files.append(path);
    if (!writeNetworkFile(path, text))
        return u"cannot write "_s + path;
    return {};
}

TestSupport::ChildProcess* PrivateMdnsNetwork::startProcess(const QString& program, const QStringList& arguments)
{
    auto* process = new TestSupport::ChildProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, busAddress());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setEndsWithParent(true);
    removeOnTerminationOnce();
    if (process->start(program, arguments))
        addProcess(pid_t(process->processId()));
    return process;
}

QString PrivateMdnsNetwork::run(const QStringList& command)
{
    TestSupport::ChildProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(commandLimitMs)) {
        process.kill();
        process.waitForFinished(commandLimitMs);
        return command.join(u' ') + u": did not finish"_s;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return command.join(u' ') + u": "_s + QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return {};
}

void PrivateMdnsNetwork::end(TestSupport::ChildProcess* process)
{
    if (!process)
        return;
    removeProcess(pid_t(process->processId()));
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(commandLimitMs)) {
            process->kill();
            process->waitForFinished(commandLimitMs);
        }
    }
    delete process;
}

QString PrivateMdnsNetwork::startBus()
{
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        return u"dbus-daemon is not installed"_s;
    const QString text =
        u"<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        u"\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        u"<busconfig><type>system</type><listen>%1</listen><auth>EXTERNAL</auth>"
        u"<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
        u"<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n"_s.arg(busAddress());
    QString config;
    if (QString problem = writeConfiguration(u"bus.conf"_s, text, config); !problem.isEmpty())
        return problem;
    removeNetworkFile(busSocketPath());
    addPath(registry().files, busSocketPath());
    m_bus = startProcess(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--nopidfile"_s});
    const bool listening = TestSupport::processEventsUntil(
        [&] { return QFile::exists(busSocketPath()) || m_bus->state() == QProcess::NotRunning; }, startLimit);
    if (!listening || !QFile::exists(busSocketPath()))
        return u"the private bus did not start: "_s + QString::fromLocal8Bit(m_bus->readAllStandardOutput());
    return {};
}

QString PrivateMdnsNetwork::startNamespace()
{
    if (geteuid() != 0)
        return u"network namespaces need root"_s;
    if (QStandardPaths::findExecutable(u"ip"_s).isEmpty())
        return u"ip (iproute2) is not installed"_s;
    removeStaleNamespaces();
    removeStaleFolders();
    removeOnTerminationOnce();
    if (QString error = run({u"ip"_s, u"netns"_s, u"add"_s, m_namespace}); !error.isEmpty())
        return error;
    m_namespaceMade = true;
    addNamespace(m_namespace);
    const QStringList inside = {u"ip"_s, u"netns"_s, u"exec"_s, m_namespace, u"ip"_s};
    const QList<QStringList> steps = {
        {u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
        {u"link"_s, u"add"_s, daemonInterface, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, peerInterface},
        {u"addr"_s, u"add"_s, u"10.213.0.1/24"_s, u"dev"_s, daemonInterface},
        {u"addr"_s, u"add"_s, u"10.213.0.2/24"_s, u"dev"_s, peerInterface},
        {u"link"_s, u"set"_s, daemonInterface, u"up"_s},
        {u"link"_s, u"set"_s, peerInterface, u"up"_s},
    };
    for (const QStringList& step : steps) {
        if (QString error = run(inside + step); !error.isEmpty())
            return error;
    }
    return {};
}

QString PrivateMdnsNetwork::startDaemon()
{
    if (QStandardPaths::findExecutable(u"avahi-daemon"_s, {u"/usr/sbin"_s, u"/sbin"_s}).isEmpty()
        && QStandardPaths::findExecutable(u"avahi-daemon"_s).isEmpty())
        return u"avahi-daemon is not installed"_s;
    const QString text = u"[server]\nhost-name=%1\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%2\n"
                         u"enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                         u"[publish]\npublish-workstation=no\npublish-hinfo=no\n"_s.arg(daemonHostName(), daemonInterface);
    QString config;
    if (QString problem = writeConfiguration(u"avahi-daemon.conf"_s, text, config); !problem.isEmpty())
        return problem;
    // A mount namespace of its own gives the daemon an empty /run for its pid file and socket.
    const QString script = u"mount -t tmpfs tmpfs /run && exec avahi-daemon -f '%1' --no-drop-root --no-chroot "
                           u"--no-rlimits --no-proc-title"_s.arg(config);
    end(m_daemon);
    m_daemon = startProcess(u"ip"_s, {u"netns"_s, u"exec"_s, m_namespace, u"unshare"_s, u"-m"_s,
                                      u"--propagation"_s, u"private"_s, u"sh"_s, u"-c"_s, script});
    QByteArray output;
    const bool started = TestSupport::processEventsUntil(
        [&] {
            output += m_daemon->readAllStandardOutput();
            return output.contains("Server startup complete") || m_daemon->state() == QProcess::NotRunning;
        },
        startLimit);
    if (!started || !output.contains("Server startup complete"))
        return u"avahi-daemon did not start: "_s + QString::fromLocal8Bit(output);
    return {};
}

void PrivateMdnsNetwork::stopDaemon()
{
    withdrawAll();
    end(m_daemon);
    m_daemon = nullptr;
}

QString PrivateMdnsNetwork::publish(const QString& name, const QString& type, int port, const QString& host)
{
    QStringList arguments = {u"-s"_s};
    if (!host.isEmpty())
        arguments += {u"-H"_s, host};
    return startPublisher(arguments + QStringList{name, type, QString::number(port)});
}

QString PrivateMdnsNetwork::publishAddress(const QString& host, const QString& address)
{
    return startPublisher({u"-a"_s, u"-R"_s, host, address});
}

QString PrivateMdnsNetwork::startPublisher(const QStringList& arguments)
{
    TestSupport::ChildProcess* publisher =
        startProcess(u"ip"_s, QStringList{u"netns"_s, u"exec"_s, m_namespace, u"avahi-publish"_s} + arguments);
    m_publishers.push_back(publisher);
    QByteArray output;
    const bool established = TestSupport::processEventsUntil(
        [&] {
            output += publisher->readAllStandardOutput();
            return output.contains("Established") || publisher->state() == QProcess::NotRunning;
        },
        startLimit);
    if (!established || !output.contains("Established"))
        return u"avahi-publish failed: "_s + QString::fromLocal8Bit(output);
    return {};
}

void PrivateMdnsNetwork::withdrawAll()
{
    for (TestSupport::ChildProcess* publisher : m_publishers)
        end(publisher);
    m_publishers.clear();
}

QString PrivateMdnsNetwork::addPeerAddress(const QString& address)
{
    return run({u"ip"_s, u"-n"_s, m_namespace, u"addr"_s, u"add"_s, address, u"dev"_s, peerInterface, u"nodad"_s});
}

QString PrivateMdnsNetwork::addDaemonAddress(const QString& address)
{
    return run({u"ip"_s, u"-n"_s, m_namespace, u"addr"_s, u"add"_s, address, u"dev"_s, daemonInterface, u"nodad"_s});
}

bool PrivateMdnsNetwork::enterOnThisThread() const
{
    const int fd = open((u"/run/netns/"_s + m_namespace).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

bool PrivateMdnsNetwork::runInside(const std::function<void()>& work) const
{
    bool entered = false;
    std::thread inside([&] {
        entered = enterOnThisThread();
        if (entered)
            work();
    });
    inside.join();
    return entered;
}
